/*
 * Gives network tests a local HTTP or HTTPS server with prepared answers, throwaway certificates,
 * and ports that refuse or hang. The server listens on a thread of its own. For a request, its
 * handler records what came in, picks a reply by route or script, waits if told to, and fills in
 * the response. Records, replies and the stop flag are shared with the test thread under one
 * mutex, while the in-flight counters are atomic. The destructor must wake waiting handlers before
 * it joins the thread.
 */
#include "net/support/fake_http_server.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace quorvel::net::testing {
namespace {

// The cast to unsigned char matters because std::tolower is undefined for negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Sockets here are bound to port 0, so the kernel picks the port and getsockname is the way to
// learn it.
std::uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Binds without listening, and the caller must close the descriptor. When bind fails the test is
// marked failed, but the descriptor is still returned.
int loopback_socket_bound() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot bind a loopback socket";
  }
  return fd;
}

}  // namespace

// Names are compared without case, as HTTP requires. With repeated headers the first recorded one
// wins.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return std::nullopt;
}

// Holds the base class pointer, so the plain and the TLS server are used alike.
struct FakeHttpServer::Server {
  std::unique_ptr<httplib::Server> http;
};

FakeHttpServer::FakeHttpServer(std::optional<TlsFiles> tls) : server_(std::make_unique<Server>()) {
  tls_ = tls.has_value();
  if (tls) {
    server_->http = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
  } else {
    server_->http = std::make_unique<httplib::Server>();
  }
  auto& svr = *server_->http;
  // High enough that the request count does not make the server close a connection during a test.
  svr.set_keep_alive_max_count(1000000);
  svr.set_keep_alive_timeout(5);
  svr.set_tcp_nodelay(true);  // else Nagle holds the body behind the headers for 40 ms
  svr.set_payload_max_length(std::size_t{256} << 20);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    const int now = ++in_flight_;
    int seen = max_in_flight_.load();
    // Raises the maximum without a lock. If another thread changes it first, the failed exchange
    // reloads seen and the test is repeated: with now 3 and seen 2, a rival storing 3 ends the
    // loop.
    while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
    }
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    for (const auto& [name, file] : req.files) {
      rec.parts.push_back({file.name, file.filename, file.content_type, file.content});
    }
    rec.remote_port = req.remote_port;
    Reply reply;
    {
      // The request is recorded before any wait, so a test can see one that is still unanswered.
      // The lock ends with this block because next_reply takes the same mutex.
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(rec));
    }
    reply = next_reply(req.path);
    {
      std::unique_lock lock(mu_);
      if (reply.silent) {
        // A silent reply holds the request until the server is destroyed. A delay, below, also
        // ends early then.
        stopping_cv_.wait(lock, [this] { return stopping_; });
      } else if (reply.delay.count() > 0) {
        stopping_cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
      }
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.location) res.set_header("Location", *reply.location);
    if (!reply.chunks.empty()) {
      // The provider runs after this handler has returned, when reply is gone, so it shares
      // ownership of a copy.
      auto chunks = std::make_shared<std::vector<std::string>>(reply.chunks);
      const auto pause = reply.chunk_delay;
      auto before = reply.before_chunk;
      res.set_chunked_content_provider(
          reply.content_type,
          [chunks, pause, before, i = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            // One chunk goes out per call, with the position kept in the lambda. The pause is
            // skipped before the first chunk, and before_chunk can cut the stream by returning
            // false.
            if (i < chunks->size()) {
              if (pause.count() > 0 && i > 0) std::this_thread::sleep_for(pause);
              if (before && !before(i)) return false;
              const auto& c = (*chunks)[i++];
              return sink.write(c.data(), c.size());
            }
            sink.done();
            return true;
          },
          [this](bool success) {
            if (!success) ++streams_cut_;
          });
    } else if (req.method != "HEAD" || !reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
    // Chunked bodies are sent after the handler returns, so their streaming time does not count as
    // in flight.
    --in_flight_;
  };
  // httplib also sends HEAD requests to the Get handlers.
  svr.Get(".*", handler);
  svr.Post(".*", handler);
  svr.Put(".*", handler);
  svr.Patch(".*", handler);
  svr.Delete(".*", handler);
  svr.Options(".*", handler);
  // Binding is separate from listening so that the port is known before the thread starts. The
  // constructor then waits until the server runs, so callers can connect at once.
  const int port = svr.bind_to_any_port("127.0.0.1");
  EXPECT_GT(port, 0) << "the fake server cannot bind";
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->http->listen_after_bind(); });
  while (!server_->http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  {
    // Setting the flag under the mutex keeps a handler from missing the wake-up between checking
    // it and going to sleep. Without the wake-up, a silent handler would keep the join below from
    // returning.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->http->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Restarts the script from its first reply. Recorded requests are kept.
void FakeHttpServer::script(std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  script_ = std::move(replies);
  next_ = 0;
}

void FakeHttpServer::route(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(reply);
}

// Routes win and do not advance the script. The last scripted reply repeats: with two replies,
// three requests get 0, 1 and 1. Without a script a default Reply is given.
Reply FakeHttpServer::next_reply(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto it = routes_.find(path); it != routes_.end()) return it->second;
  if (script_.empty()) return Reply{};
  const std::size_t i = std::min(next_, script_.size() - 1);
  ++next_;
  return script_[i];
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

// Makes a CA, then a server key with its signing request, then signs that request, each step using
// files from the one before. More hosts extend the certificate's names: "a.test" adds
// ",DNS:a.test".
TestCertificates make_test_certificates(const std::string& dir, const std::vector<std::string>& more_hosts) {
  TestCertificates out{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  const std::string ext = dir + "/server.ext";
  std::string names = "IP:127.0.0.1,DNS:localhost";
  for (const auto& h : more_hosts) names += ",DNS:" + h;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(ext) << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands[] = {
      "openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + out.ca_file +
          " -days 2 -subj /CN=quorvel-test-ca -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign",
      "openssl req" + ec + " -keyout " + out.key_file + " -out " + dir + "/server.csr -subj /CN=localhost",
      "openssl x509 -req -in " + dir + "/server.csr -CA " + out.ca_file + " -CAkey " + dir +
          "/ca.key -CAcreateserial -out " + out.cert_file + " -days 2 -extfile " + ext,
  };
  for (const auto& c : commands) {
    const int rc = std::system((c + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(rc, 0) << "failed: " << c;
  }
  return out;
}

// The port stays bound but never listens, so connections are refused and no other process can be
// given it meanwhile.
ClosedPort::ClosedPort() {
  fd_ = loopback_socket_bound();
  port_ = bound_port(fd_);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

// Nothing ever accepts, so completed connections stay in the queue and fill it.
FullBacklogListener::FullBacklogListener() {
  listen_fd_ = loopback_socket_bound();
  port_ = bound_port(listen_fd_);
  ::listen(listen_fd_, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  // Connect until one attempt stays pending: the queue is then full and
  // later SYNs are dropped, so a connect hangs.
  for (int i = 0; i < 64 && !full_; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Fillers stay open until the destructor so that they keep their places in the queue.
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
    if (errno != EINPROGRESS) break;
    pollfd p{fd, POLLOUT, 0};
    // No answer within 300 ms counts as pending. If poll reports an event instead, the loop tries
    // again, up to 64 sockets, and full_ stays false if none hangs.
    if (::poll(&p, 1, 300) == 0) full_ = true;
  }
}

FullBacklogListener::~FullBacklogListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

}  // namespace quorvel::net::testing
