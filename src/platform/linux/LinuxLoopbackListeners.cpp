#include "platform/linux/LinuxLoopbackListeners.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillory::lnx {

namespace {

class Listener final : public LoopbackListener {
 public:
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ~Listener() override { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::uint16_t port() const override { return port_; }
  int descriptor() const override { return fd_; }

 private:
  int fd_;
  std::uint16_t port_;
};

// Node's own default; the editor serves one person.
constexpr int backlog = 511;

}  // namespace

Result<std::shared_ptr<LoopbackListener>> LinuxLoopbackListeners::listen(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("Couldn't make a socket: ") + std::strerror(errno));
  // A port whose last connections are still in TIME_WAIT can be taken again at once; it
  // does not let anyone share a port that is listening.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return fail("Couldn't listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error));
  }
  return std::make_shared<Listener>(fd, ntohs(addr.sin_port));
}

}  // namespace quillory::lnx
