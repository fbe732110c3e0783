/*
 * Relays TCP connections from a loopback port to an upstream address, and can cut or refuse them
 * on request. One background thread owns the sockets of the links and runs a poll loop; the public
 * methods reach it through state guarded by mu_. Commands are posted with a ticket and a write to
 * an eventfd, and the sender waits until the loop reports that ticket done. Refusing is a flag,
 * read as each connection is accepted.
 */
#include "support/tcp_forwarder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::testing {

namespace {

// Closes with SO_LINGER 0, so the peer gets a reset instead of an orderly end.
void reset(int fd) {
  linger off{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::close(fd);
}

void no_delay(int fd) {
  // Without this, small pieces could be held back by Nagle's algorithm and the relay would add
  // delays of its own.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connect_to(const std::string& host, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Takes a dotted IPv4 address only; a host name such as localhost is not resolved and gives -1.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket is still blocking here, so the outcome is known on return; it turns non-blocking
  // afterwards, before the poll loop uses it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  no_delay(fd);
  return fd;
}

// One relayed connection: bytes read from one end wait in the other end's
// buffer until written; an end is read only once its bytes are all out.
struct Link {
  int client = -1;
  int server = -1;
  std::string to_server;
  std::string to_client;
};

// Ok also covers a call that moved nothing because the socket was not ready or a signal came in.
// Ended is an orderly end of input.
enum class Moved { Ok, Ended, Failed };

Moved pull(int from, std::string& into) {
  char buf[65536];
  const ssize_t n = ::read(from, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
    return Moved::Ok;
  }
  if (n == 0) return Moved::Ended;
  return errno == EAGAIN || errno == EINTR ? Moved::Ok : Moved::Failed;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process. A short send keeps the unsent tail: 10 bytes with 4 taken leaves the last 6.
Moved push(int to, std::string& from) {
  const ssize_t n = ::send(to, from.data(), from.size(), MSG_NOSIGNAL);
  if (n >= 0) {
    from.erase(0, static_cast<std::size_t>(n));
    return Moved::Ok;
  }
  return errno == EAGAIN || errno == EINTR ? Moved::Ok : Moved::Failed;
}

}  // namespace

TcpForwarder::TcpForwarder(std::string host, std::uint16_t port) : host_(std::move(host)), upstream_port_(port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "TcpForwarder cannot listen on 127.0.0.1: errno " << errno;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Made before the thread starts, because the loop polls it from its first round.
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { loop(); });
}

TcpForwarder::~TcpForwarder() {
  // No thread runs if listening failed, and then there is nobody to answer a Stop. The descriptors
  // are closed after the join, since the loop polls them until it returns.
  if (thread_.joinable()) {
    send(Command::Stop);
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  if (listener_ >= 0) ::close(listener_);
}

void TcpForwarder::send(Command command) {
  std::unique_lock lock(mu_);
  // A waiting Stop is not replaced by a later Drop, otherwise the thread would go on and the
  // destructor's join would hang.
  pending_ = pending_ == Command::Stop ? Command::Stop : command;
  const std::uint64_t ticket = ++commands_sent_;
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  // The wait releases mu_, which the loop needs to take the command. Tickets let one round answer
  // several senders: with 4 and 5 waiting, commands_done_ at 5 frees both.
  done_.wait(lock, [&] { return commands_done_ >= ticket; });
}

void TcpForwarder::drop_links() {
  if (thread_.joinable()) send(Command::Drop);
}

void TcpForwarder::refuse() {
  std::lock_guard lock(mu_);
  // Links already open go on relaying. The kernel still completes a new client's handshake, so it
  // sees a connection that is then reset.
  refusing_ = true;
}

void TcpForwarder::accept() {
  std::lock_guard lock(mu_);
  refusing_ = false;
}

std::size_t TcpForwarder::open_links() const {
  std::lock_guard lock(mu_);
  return open_links_;
}

std::size_t TcpForwarder::links_made() const {
  // Counts links whose upstream connect succeeded, and does not go down when they close.
  std::lock_guard lock(mu_);
  return links_made_;
}

void TcpForwarder::loop() {
  std::vector<Link> links;
  std::vector<pollfd> fds;
  auto close_link = [&](std::size_t i, bool failed) {
    Link& link = links[i];
    if (failed) {
      reset(link.client);
      reset(link.server);
    } else {
      ::close(link.client);
      ::close(link.server);
    }
    links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
  };
  auto publish = [&] {
    std::lock_guard lock(mu_);
    open_links_ = links.size();
  };

  for (;;) {
    fds.clear();
    fds.push_back({wake_, POLLIN, 0});
    fds.push_back({listener_, POLLIN, 0});
    // Each direction holds one buffer: an end is polled for input while the buffer it fills is
    // empty, and for output while bytes wait for it. A slow reader thus holds back the other side
    // instead of growing the buffer.
    for (const Link& link : links) {
      fds.push_back({link.client, static_cast<short>((link.to_server.empty() ? POLLIN : 0) |
                                                     (link.to_client.empty() ? 0 : POLLOUT)),
                     0});
      fds.push_back({link.server, static_cast<short>((link.to_client.empty() ? POLLIN : 0) |
                                                     (link.to_server.empty() ? 0 : POLLOUT)),
                     0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "TcpForwarder: poll failed, errno " << errno;
      return;
    }

    // Commands come before any relaying, so no further bytes pass once a Drop is picked up.
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)::read(wake_, &count, sizeof count);
      Command command;
      std::uint64_t served;
      {
        std::lock_guard lock(mu_);
        command = pending_;
        pending_ = Command::None;
        // Taken under the same lock as the command, so a command sent after this point keeps a
        // higher ticket and waits for the next round.
        served = commands_sent_;
      }
      if (command == Command::Drop || command == Command::Stop) {
        for (Link& link : links) {
          reset(link.client);
          reset(link.server);
        }
        links.clear();
      }
      {
        std::lock_guard lock(mu_);
        // Stored before the senders are released, so drop_links returns with the cut links already
        // gone from open_links.
        open_links_ = links.size();
        commands_done_ = served;
      }
      done_.notify_all();
      if (command == Command::Stop) return;
      continue;  // the descriptors polled may be gone
    }

    // Links first, by their place in `fds`, last to first so erasing one
    // leaves the places of those not yet seen alone.
    for (std::size_t i = links.size(); i-- > 0;) {
      // Two descriptors precede the links, so link 0 sits at places 2 and 3 and link 1 at 4 and 5.
      const pollfd& c = fds[2 + 2 * i];
      const pollfd& s = fds[3 + 2 * i];
      Link& link = links[i];
      Moved moved = Moved::Ok;
      // poll reports hang-ups and errors without being asked; the read turns them into Ended or
      // Failed. The buffer must be empty, as it may hold bytes still waiting to go out.
      if ((c.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && link.to_server.empty()) {
        moved = pull(link.client, link.to_server);
      }
      if (moved == Moved::Ok && (s.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && link.to_client.empty()) {
        moved = pull(link.server, link.to_client);
      }
      // Tries at once with what was just read; whatever the socket does not take waits for
      // POLLOUT.
      if (moved == Moved::Ok && !link.to_server.empty()) moved = push(link.server, link.to_server);
      if (moved == Moved::Ok && !link.to_client.empty()) moved = push(link.client, link.to_client);
      // Either end finishing closes both: an orderly end closes them normally, an error resets
      // both peers.
      if (moved != Moved::Ok) close_link(i, moved == Moved::Failed);
    }

    if ((fds[1].revents & POLLIN) != 0) {
      // Takes every waiting connection, until the non-blocking accept has none left. This comes
      // after the pass over the links because new ones have no entry in fds this round.
      for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) break;
        bool refusing;
        {
          std::lock_guard lock(mu_);
          refusing = refusing_;
        }
        const int server = refusing ? -1 : connect_to(host_, upstream_port_);
        if (server < 0) {
          reset(client);
          continue;
        }
        no_delay(client);
        links.push_back(Link{client, server, {}, {}});
        std::lock_guard lock(mu_);
        ++links_made_;
      }
    }
    publish();
  }
}

}  // namespace quorvel::testing
