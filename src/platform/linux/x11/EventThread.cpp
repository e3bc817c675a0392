/*
 * Runs one X connection's event loop on its own thread. start() opens the connection and a wake
 * pipe, runs the setup on the new thread and blocks until it answers. The thread then hands each
 * queued event to the handler and sleeps in poll on both the connection and the pipe. The
 * destructor writes a byte to the pipe to end the loop, then joins.
 */
#include "platform/linux/x11/EventThread.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "platform/Log.hpp"

namespace quillory::lnx {

std::unique_ptr<EventThread> EventThread::start(const std::string& name, Setup setup, Handler handler) {
  auto conn = X11Connection::open();
  if (!conn) return nullptr;
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  std::unique_ptr<EventThread> t(new EventThread());
  t->conn_ = std::move(*conn);
  t->wakeRead_ = fds[0];
  t->wakeWrite_ = fds[1];
  std::promise<bool> ready;
  auto readyFuture = ready.get_future();
  t->thread_ = std::thread([self = t.get(), setup = std::move(setup), handler = std::move(handler), &ready] {
    bool ok = setup(*self->conn_);
    XFlush(self->conn_->display());
    ready.set_value(ok);  // `ready` is not touched after this: start() may have returned
    if (ok) self->loop(handler);
  });
  // Linux keeps at most 15 characters of a thread name, so a longer name is cut.
  pthread_setname_np(t->thread_.native_handle(), name.substr(0, 15).c_str());
  if (!readyFuture.get()) return nullptr;  // the destructor joins the finished thread
  return t;
}

EventThread::~EventThread() {
  if (wakeWrite_ >= 0) {
    char byte = 1;
    if (write(wakeWrite_, &byte, 1) != 1)
      log::warning(log::domain::x11, "Could not wake the X event thread to stop: %s", std::strerror(errno));
  }
  if (thread_.joinable()) thread_.join();
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
}

void EventThread::loop(const Handler& handler) {
  Display* d = conn_->display();
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    // Drains everything Xlib has buffered before sleeping; poll alone would not report events
    // already read into Xlib's queue.
    while (!conn_->broken() && XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      handler(*conn_, event);
    }
    if (conn_->broken()) return;  // the server went away
    // A failed poll, such as one interrupted by a signal, just loops again.
    if (poll(fds, 2, -1) < 0) continue;
    // Any activity on the wake pipe means the destructor asked the loop to stop.
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace quillory::lnx
