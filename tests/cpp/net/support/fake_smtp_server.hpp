// FakeSmtpServer: a plain-text SMTP peer on a loopback port chosen by the
// system, for the e-mail tests. It offers AUTH PLAIN LOGIN, answers every
// message from a script (the last reply repeats), and can misbehave: close
// the connection once the data is in, or go silent after EHLO.
//
// Connections are served one at a time on the server's own thread; the
// accessors lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::net::testing {

class FakeSmtpServer {
 public:
  enum class Mode : std::uint8_t { Normal, CloseAfterData, SilentAfterEhlo };

  explicit FakeSmtpServer(std::vector<std::string> data_replies = {"250 2.0.0 Ok: queued as Q1"},
                          Mode mode = Mode::Normal);
  ~FakeSmtpServer();
  FakeSmtpServer(const FakeSmtpServer&) = delete;
  FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  int connections() const;
  // The whole data of every message received (up to the ending dot line).
  std::vector<std::string> messages() const;
  // The command lines of every connection, in order.
  std::vector<std::vector<std::string>> sessions() const;

 private:
  void serve();
  void session(int fd);

  std::vector<std::string> data_replies_;
  Mode mode_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  int connections_ = 0;
  std::vector<std::string> messages_;
  std::vector<std::vector<std::string>> sessions_;
  std::thread thread_;
};

}  // namespace quorvel::net::testing
