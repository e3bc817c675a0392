#pragma once
// A thread that owns one X connection and hands each of its events to a callback, so a
// backend sees events the moment they arrive, whatever the main thread is doing.
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/x11/X11Connection.hpp"

namespace quillory::lnx {

class EventThread {
 public:
  // Runs on the thread, first: selects the events wanted; false stops the thread.
  using Setup = std::function<bool(X11Connection&)>;
  // Runs on the thread for every event.
  using Handler = std::function<void(X11Connection&, XEvent&)>;

  // Any thread. Opens the connection and starts the thread; null when there is no X
  // server or the setup refused. `name` names the thread (15 characters are kept).
  static std::unique_ptr<EventThread> start(const std::string& name, Setup setup, Handler handler);
  // Any thread but its own: stops the thread and closes the connection.
  ~EventThread();

 private:
  EventThread() = default;
  void loop(const Handler& handler);
  std::unique_ptr<X11Connection> conn_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
};

}  // namespace quillory::lnx
