// The forwarder must relay bytes unchanged both ways, and its faults must be
// the ones it promises: a dropped link is a reset at the client, a refused
// connection never reaches the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tcp_forwarder.hpp"

namespace quorvel::testing {
namespace {

// A blocking echo server on 127.0.0.1, one thread per connection; counts
// the connections it accepted.
class EchoServer {
 public:
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;  // shut down
        ++accepted_;
        std::lock_guard lock(mu_);
        echoes_.emplace_back([fd] {
          char buf[4096];
          for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0 || ::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
          }
          ::close(fd);
        });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mu_);
    for (auto& t : echoes_) t.join();
  }

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> echoes_;
};

// A client socket connected to 127.0.0.1:port, reads bounded by a generous
// timeout so a relay that swallows bytes fails instead of hanging.
int dial(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Sends `text` (from a thread of its own, so a long text cannot fill every
// buffer on the way and stall) and reads back as many bytes; gives what came
// back, "error N" with the errno of a failed read or send, or "closed".
std::string round_trip(int fd, const std::string& text) {
  std::atomic<int> send_error{0};
  std::thread sender([&] {
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) send_error = errno;
  });
  std::string got;
  std::string outcome;
  char buf[65536];
  while (got.size() < text.size()) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) {
      outcome = "closed";
      break;
    }
    if (n < 0) {
      outcome = "error " + std::to_string(errno);
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  if (!outcome.empty()) ::shutdown(fd, SHUT_RDWR);  // lets a stalled send end
  sender.join();
  if (send_error != 0) return "error " + std::to_string(send_error.load());
  return outcome.empty() ? got : outcome;
}

TEST(TcpForwarder, RelaysBothWaysUnchanged) {
  EchoServer server;
  TcpForwarder fwd("127.0.0.1", server.port());
  ASSERT_NE(fwd.port(), 0);
  ASSERT_NE(fwd.port(), server.port());
  const int a = dial(fwd.port());
  const int b = dial(fwd.port());
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 % 256);
  EXPECT_EQ(round_trip(a, "hello"), "hello");
  EXPECT_EQ(round_trip(b, big), big);
  EXPECT_EQ(round_trip(a, std::string("\0\x01\xff", 3)), std::string("\0\x01\xff", 3));
  EXPECT_EQ(server.accepted(), 2);
  EXPECT_EQ(fwd.links_made(), 2u);
  ::close(a);
  ::close(b);
}

TEST(TcpForwarder, DroppedLinksAreResetAndNewOnesWork) {
  EchoServer server;
  TcpForwarder fwd("127.0.0.1", server.port());
  const int a = dial(fwd.port());
  ASSERT_EQ(round_trip(a, "before"), "before");
  EXPECT_EQ(fwd.open_links(), 1u);
  fwd.drop_links();
  EXPECT_EQ(fwd.open_links(), 0u);
  char buf[16];
  EXPECT_EQ(::read(a, buf, sizeof buf), -1);
  EXPECT_EQ(errno, ECONNRESET);
  ::close(a);

  const int b = dial(fwd.port());
  EXPECT_EQ(round_trip(b, "after"), "after");
  ::close(b);
}

TEST(TcpForwarder, RefusedConnectionsNeverReachTheServer) {
  EchoServer server;
  TcpForwarder fwd("127.0.0.1", server.port());
  const int kept = dial(fwd.port());
  ASSERT_EQ(round_trip(kept, "x"), "x");

  fwd.refuse();
  const int turned_away = dial(fwd.port());
  const std::string outcome = round_trip(turned_away, "y");
  EXPECT_TRUE(outcome == "error " + std::to_string(ECONNRESET) || outcome == "error " + std::to_string(EPIPE) ||
              outcome == "closed")
      << outcome;
  ::close(turned_away);
  EXPECT_EQ(server.accepted(), 1);
  // A link made before the refusal stays.
  EXPECT_EQ(round_trip(kept, "still"), "still");

  fwd.accept();
  const int let_in = dial(fwd.port());
  EXPECT_EQ(round_trip(let_in, "z"), "z");
  EXPECT_EQ(server.accepted(), 2);
  ::close(kept);
  ::close(let_in);
}

TEST(TcpForwarder, UnreachableServerResetsTheClient) {
  // A port nobody listens on: bind one, take its number, close it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(probe);
  TcpForwarder fwd("127.0.0.1", ntohs(addr.sin_port));
  const int fd = dial(fwd.port());
  const std::string outcome = round_trip(fd, "anyone?");
  EXPECT_NE(outcome, "anyone?");
  ::close(fd);
  EXPECT_EQ(fwd.links_made(), 0u);
}

}  // namespace
}  // namespace quorvel::testing
