/*
 * Plays the server side of SMTP over blocking sockets on one background thread, so an e-mail
 * client can be tested against canned replies. The constructor binds and listens before it starts
 * the thread, so clients can connect as soon as it returns. serve() hands each accepted connection
 * to session(), which records the command lines and answers them until the exchange ends. Waits
 * for input are cut into 100 ms polls, which is how the destructor's stop flag gets noticed.
 */
#include "net/support/fake_smtp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace quorvel::net::testing {

namespace {

bool write_all(int fd, std::string text) {
  text += "\r\n";
  std::size_t off = 0;
  while (off < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a peer that has gone
    // into an error return instead of a SIGPIPE that would kill the test process.
    const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one line (without CRLF) into `line`; false at the end of the
// connection or when the server stops.
bool read_line(int fd, std::string& buffer, std::string& line, const std::atomic<bool>& stopping) {
  for (;;) {
    if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
      line = buffer.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Bytes past the newline stay for the next call, since one recv can bring several lines.
      buffer.erase(0, nl + 1);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (stopping.load()) return false;
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

FakeSmtpServer::FakeSmtpServer(std::vector<std::string> data_replies, Mode mode)
    : data_replies_(std::move(data_replies)), mode_(mode) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port stays 0, so bind picks a free port and getsockname then tells which one.
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake SMTP server could not listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeSmtpServer::~FakeSmtpServer() {
  stopping_.store(true);
  // Joined before the listening socket is closed, so serve() never polls a closed or reused
  // descriptor.
  thread_.join();
  ::close(listen_fd_);
}

int FakeSmtpServer::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

std::vector<std::string> FakeSmtpServer::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<std::vector<std::string>> FakeSmtpServer::sessions() const {
  std::lock_guard lock(mu_);
  return sessions_;
}

void FakeSmtpServer::serve() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mu_);
      ++connections_;
      // session() notes its lines in the last entry, so the entry must exist before the call.
      sessions_.emplace_back();
    }
    session(fd);
    ::close(fd);
  }
}

void FakeSmtpServer::session(int fd) {
  std::string buffer;
  std::string line;
  auto note = [this](const std::string& l) {
    std::lock_guard lock(mu_);
    sessions_.back().push_back(l);
  };
  if (!write_all(fd, "220 fake.test ESMTP")) return;
  while (read_line(fd, buffer, line, stopping_)) {
    note(line);
    std::string verb = line.substr(0, line.find(' '));
    std::transform(verb.begin(), verb.end(), verb.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    bool ok = true;
    if (verb == "EHLO" || verb == "HELO") {
      // Keeps reading without answering, so the client sees an open but mute connection rather
      // than a close.
      if (mode_ == Mode::SilentAfterEhlo) {
        while (read_line(fd, buffer, line, stopping_)) note(line);
        return;
      }
      ok = write_all(fd, "250-fake.test") && write_all(fd, "250-AUTH PLAIN LOGIN") && write_all(fd, "250 8BITMIME");
    } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
      ok = write_all(fd, "250 2.1.0 Ok");
    } else if (verb == "DATA") {
      if (!write_all(fd, "354 go ahead")) return;
      std::string data;
      while (read_line(fd, buffer, line, stopping_)) {
        if (line == ".") break;
        data += line + "\r\n";
      }
      std::size_t n = 0;
      {
        std::lock_guard lock(mu_);
        messages_.push_back(data);
        n = messages_.size() - 1;
      }
      if (mode_ == Mode::CloseAfterData) return;
      // The index counts messages over all connections, not per session: with two replies the
      // third message has n = 2, and min(2, 1) picks the second reply again. data_replies_ must
      // not be empty.
      ok = write_all(fd, data_replies_[std::min(n, data_replies_.size() - 1)]);
    } else if (verb == "QUIT") {
      write_all(fd, "221 2.0.0 Bye");
      return;
    } else {
      ok = write_all(fd, "502 5.5.2 not recognised");
    }
    if (!ok) return;
  }
}

}  // namespace quorvel::net::testing
