// RawHttpPeer: a loopback listener that answers every connection with fixed
// bytes and then closes it, keeping each request as it arrived (head and a
// Content-Length body). For what the scriptable fake cannot send (a body
// cut short) or keep (a multipart body's own bytes).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::vorda::testing {

// One background thread accepts and answers connections one after another, so requests_ holds them
// in the order they were served. mu_ guards that list between the serving thread and the test,
// which reads a copy through requests().
class RawHttpPeer {
 public:
  explicit RawHttpPeer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    // The address was bound with port 0, so the kernel chose a free port; getsockname reads it
    // back for port().
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag goes up before the socket is shut down, so a thread woken from accept4 finds either
  // an error or stopping_ set and leaves serve(). The join comes last and waits for a connection
  // still being served, so clients must have finished or closed by then.
  ~RawHttpPeer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string in;
      char buf[65536];
      std::size_t want = std::string::npos;
      while (want == std::string::npos || in.size() < want) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // A peer that closes early or a failed read ends the request; what arrived so far is still
        // recorded and answered.
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        const auto head_end = in.find("\r\n\r\n");
        if (want == std::string::npos && head_end != std::string::npos) {
          std::size_t length = 0;
          std::string lower;
          for (char ch : in.substr(0, head_end)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            // 17 is the length of "\r\ncontent-length:", and strtoull skips the blanks before the
            // digits. Without the header the length stays 0.
            length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
          }
          // With the blank line found at offset 50 and a length of 5, the request is whole at 50 +
          // 4 + 5 = 59 bytes.
          want = head_end + 4 + length;
        }
      }
      {
        // Recorded before the reply goes out, so a client that has its answer finds the request in
        // requests().
        std::lock_guard lock(mu_);
        requests_.push_back(in);
      }
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }

  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace quorvel::vorda::testing
