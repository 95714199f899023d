/*
 * Runs a listening socket on its own thread until Stop wakes it through a non-blocking pipe.
 * Execute opens one IPv6 socket with IPV6_V6ONLY off, so it also takes IPv4, and binds all
 * addresses on port_. It then polls both the socket and the pipe's read end, and any event on the
 * pipe ends the loop. active_ is true only between a successful listen and the end of the loop.
 */
#include "service/server_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumora {

TServerThread::TServerThread(int port) : port_(port) {
  // If the pipe cannot be made, both ends are marked -1 so Stop and the destructor skip them.
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
}

TServerThread::~TServerThread() {
  // Stops and joins first, so the thread no longer polls the pipe when its ends are closed.
  Stop();
  if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
  if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
}

void TServerThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void TServerThread::Stop() {
  stopping_ = true;
  if (wake_pipe_[1] >= 0) {
    char b = 1;
    (void)!::write(wake_pipe_[1], &b, 1);
  }
  // The joinable check lets Stop run twice, or before Start.
  if (thread_.joinable()) thread_.join();
}

void TServerThread::Execute() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket, bind or listen failure ends the thread with active_ still false.
  if (fd < 0) return;
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<uint16_t>(port_));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return;
  }
  active_ = true;
  while (!stopping_) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    // A signal interruption (EINTR) just polls again.
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) ::close(c);
    }
  }
  active_ = false;
  ::close(fd);
}

}  // namespace lumora
