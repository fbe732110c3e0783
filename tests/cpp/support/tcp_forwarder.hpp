// TcpForwarder: a loopback TCP relay in front of a server, for tests of
// what clients do when the server goes away, flaps or loses a link.
//
//   testing::TcpForwarder fwd("127.0.0.1", server_port);
//   connect to 127.0.0.1:fwd.port() instead of the server ...
//   fwd.drop_links();  // every open link is reset (RST to both ends)
//   fwd.refuse();      // new connections are reset as soon as they arrive
//   fwd.accept();      // ... and let through again
//
// It listens on 127.0.0.1, port 0 (the system picks), and relays bytes both
// ways on one thread of its own with plain sockets. Each accepted client
// gets its own connection to the server; when the server cannot be reached
// the client is reset. An end that closes or fails closes the whole link.
//
// Thread safety: every member may be called from any thread; drop_links(),
// refuse() and accept() take effect before they return.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::testing {

class TcpForwarder {
 public:
  // Starts listening and relaying to `host`:`port` (a numeric IPv4 address).
  // A forwarder that cannot listen fails the running test and has port 0.
  TcpForwarder(std::string host, std::uint16_t port);
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // Resets every open link, both the client's side and the server's.
  void drop_links();
  // Resets each new connection on arrival, until accept().
  void refuse();
  // Relays new connections again.
  void accept();

  // Links open right now; links relayed since the start.
  std::size_t open_links() const;
  std::size_t links_made() const;

 private:
  enum class Command { None, Drop, Stop };
  void loop();
  void send(Command command);

  std::string host_;
  std::uint16_t upstream_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_ = -1;  // eventfd: a command is waiting

  mutable std::mutex mu_;
  std::condition_variable done_;
  Command pending_ = Command::None;
  std::uint64_t commands_sent_ = 0;
  std::uint64_t commands_done_ = 0;
  bool refusing_ = false;
  std::size_t open_links_ = 0;
  std::size_t links_made_ = 0;

  std::thread thread_;
};

}  // namespace quorvel::testing
