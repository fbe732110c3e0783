// FakeHttpServer: a scriptable HTTP(S) server on a loopback port chosen by
// the system, for the network layer's tests and benchmark. It records every
// request (method, raw target, headers, body bytes, multipart parts) and
// answers from a script: a sequence of replies (the last one repeats), or a
// reply fixed per path. Replies can be delayed, silent (never answered until
// the server goes), redirects, streamed in chunks, or carry any bytes.
//
// Thread-safe: the server answers on its own threads; the accessors lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::net::testing {

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty for multipart bodies, which are in `parts`
  std::vector<RecordedPart> parts;
  int remote_port = 0;  // tells connections apart

  // The first value of `name` (case-insensitive), or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> location;  // a redirect target
  std::chrono::milliseconds delay{0};   // before answering
  bool silent = false;                  // never answer
  std::vector<std::string> chunks;      // streamed one by one when not empty
  std::chrono::milliseconds chunk_delay{0};
  // Called on the server's thread before chunk i is sent (after the
  // delay), so a test can hold the body back until it has seen a piece;
  // false drops the connection there, cutting the body short.
  std::function<bool(std::size_t)> before_chunk;
};

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

class FakeHttpServer {
 public:
  explicit FakeHttpServer(std::optional<TlsFiles> tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http(s)://127.0.0.1:<port><path>".
  std::string url(const std::string& path = "/") const;

  // Replies given in order; once used up the last one repeats.
  void script(std::vector<Reply> replies);
  // A reply for one path (without query), ahead of the sequence.
  void route(const std::string& path, Reply reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  int in_flight() const { return in_flight_.load(); }
  // Chunked replies that ended before their last chunk was sent (the
  // client went away).
  int streams_cut() const { return streams_cut_.load(); }
  int max_in_flight() const { return max_in_flight_.load(); }

 private:
  struct Server;
  Reply next_reply(const std::string& path);

  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<Reply> script_;
  std::size_t next_ = 0;
  std::map<std::string, Reply> routes_;
  std::vector<RecordedRequest> requests_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::atomic<int> streams_cut_{0};
};

// A test CA and a server certificate for 127.0.0.1, localhost and
// `more_hosts`, made with the openssl command in `dir`. Fails the calling
// test when openssl fails.
struct TestCertificates {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};
TestCertificates make_test_certificates(const std::string& dir, const std::vector<std::string>& more_hosts = {});

// A loopback port where nothing listens (bound, not listening, so no one
// else takes it while the object lives): connecting is refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback listener that never accepts and whose accept queue is full, so
// a new connection attempt hangs until the client's connect timeout.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  std::uint16_t port() const { return port_; }
  // False when the queue could not be filled (the test cannot show a hang).
  bool full() const { return full_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
  bool full_ = false;
};

}  // namespace quorvel::net::testing
