#include "net/http_client.hpp"

#include <curl/curl.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/process/fork_generation.hpp"
#include "common/redact/url_mask.hpp"
#include "common/utf8.hpp"
#include "net/test_routes.hpp"
#include "net/url.hpp"

namespace quorvel::net {

namespace asio = boost::asio;
using Kind = NetError::Kind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "net.http";

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using common::iequals;

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string masked(std::string_view url) { return common::redact::mask_url_secrets(url); }

// What a log line says of a URL: scheme, host and port. Paths and queries
// stay out, since services put secrets there (webhook tokens, signed links)
// in shapes no masking rule can know.
std::string log_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "(unparsed URL)";
  const auto host_begin = scheme_end + 3;
  auto authority = url.substr(host_begin, url.find_first_of("/?#", host_begin) - host_begin);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(url.substr(0, host_begin)) + std::string(authority);
}

// The header names that carry credentials whatever the request says.
bool is_credential_header(std::string_view name, const std::vector<std::string>& extra) {
  if (iequals(name, "authorization") || iequals(name, "cookie") || iequals(name, "proxy-authorization")) {
    return true;
  }
  return std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return iequals(e, name); });
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

bool is_ipv4(const std::string& text) {
  in_addr out{};
  return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

bool is_ipv6(const std::string& text) {
  in6_addr out{};
  return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

// A pin's host is a DNS name: letters, digits, '-', '_' and '.'. Anything
// else (a literal address needs no pin) could split curl's entry format.
bool is_pinnable_host(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '.';
  });
}

// A pin of a bracketed IPv6 literal to that one address: nothing to look
// up, but like every pin it keeps the request off a proxy from the
// environment, for a caller that checked the address. (An IPv4 literal is
// pinnable as it stands.)
bool is_literal_pin(const HostPin& pin) {
  const std::string_view host = pin.host;
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string inner(host.substr(1, host.size() - 2));
  return is_ipv6(inner) && pin.addresses.size() == 1 && pin.addresses[0] == inner;
}

// Why the pins cannot be used, or nothing.
std::optional<std::string> pin_fault(const std::vector<HostPin>& pins) {
  for (const auto& pin : pins) {
    if (!is_pinnable_host(pin.host) && !is_literal_pin(pin)) return "a pinned host is not a DNS name";
    if (pin.port == 0) return "pin for " + pin.host + " has no port";
    if (pin.addresses.empty()) {
      return "pin for " + pin.host + " has no address";
    }
    for (const auto& a : pin.addresses) {
      if (!is_ipv4(a) && !is_ipv6(a)) {
        return "pin for " + pin.host + " holds a non-IP address";
      }
    }
  }
  return std::nullopt;
}

// curl's "host:port:addr[,addr]" form; IPv6 addresses go in brackets.
std::string resolve_entry(const HostPin& pin) {
  std::string entry = common::to_lower(pin.host);
  entry += ':' + std::to_string(pin.port) + ':';
  for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
    if (i > 0) entry.push_back(',');
    const auto& a = pin.addresses[i];
    entry += is_ipv6(a) ? "[" + a + "]" : a;
  }
  return entry;
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Response::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : headers) {
    if (iequals(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

Result<std::string_view, NetError> Response::text() const {
  if (!common::is_valid_utf8(body)) return Err(NetError::make(Kind::InvalidText, "valid UTF-8"));
  return std::string_view(body);
}

Result<std::string_view, NetError> Response::json_text() const {
  std::string type(header("content-type").value_or(""));
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  type = common::to_lower(type);
  if (type != "application/json" && !type.ends_with("+json")) {
    return Err(NetError::make(Kind::InvalidText, "JSON (media type '" + type + "')"));
  }
  return text();
}

// One hop of a request: one easy handle, from setup to its result.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  curl_slist* resolve = nullptr;
  // A DNS cache of this transfer's own, holding its pins: the multi
  // handle's cache is shared by every transfer, and a pin must not outlive
  // the request it was given for.
  CURLSH* dns = nullptr;
  curl_mime* mime = nullptr;
  std::string post_body;
  bool no_content_type = false;  // the body goes without any Content-Type
  std::string masked_url;
  std::string method;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Response being read.
  Response response;
  std::uint64_t cap = 0;
  bool over_cap = false;
  const BodySink* sink = nullptr;
  std::uint64_t stream_cap = 0;
  std::uint64_t streamed = 0;
  bool over_stream_cap = false;
  std::optional<NetError> sink_error;
  bool headers_done = false;

  // Outcome, set on the strand before the handler runs.
  bool done = false;
  CURLcode code = CURLE_OK;
  bool connected = false;
  bool cancelled = false;
  // Hands the finished transfer to its waiter on the waiter's executor.
  std::function<void(std::shared_ptr<Transfer>)> complete;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (mime != nullptr) curl_mime_free(mime);
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (connect_to != nullptr) curl_slist_free_all(connect_to);
    if (resolve != nullptr) curl_slist_free_all(resolve);
    // After the easy handle, which holds the share while it lives.
    if (dns != nullptr) curl_share_cleanup(dns);
  }
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 1xx, say) starts the headers over.
    t->response.headers.clear();
    t->response.reason.clear();
    t->headers_done = false;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int status = 0;
      std::size_t i = 0;
      while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') status = status * 10 + (rest[i++] - '0');
      t->response.status = status;
      if (i < rest.size() && rest[i] == ' ') t->response.reason = std::string(rest.substr(i + 1));
    }
    return size * n;
  }
  if (line.empty()) {
    t->headers_done = true;
    return size * n;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !t->response.headers.empty()) {
    // An obsolete folded line continues the previous value.
    std::size_t b = line.find_first_not_of(" \t");
    t->response.headers.back().value += ' ';
    t->response.headers.back().value += line.substr(b == std::string_view::npos ? line.size() : b);
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->sink != nullptr && t->response.status >= 200 && t->response.status < 300) {
    if (len > t->stream_cap - t->streamed) {
      t->over_stream_cap = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->streamed += len;
    auto r = (*t->sink)(std::string_view(data, len));
    if (!r) {
      t->sink_error = std::move(r).error();
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  if (t->response.body.size() + len > t->cap) {
    t->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->response.body.append(data, len);
  return len;
}

}  // namespace

// One curl multi handle and the connections it keeps alive. While a client
// has requests running it holds the set (`bound`), and every curl call on
// the set is made on that client's strand; given back, the set sits in its
// pool with no descriptor registered anywhere (curl watches no idle
// connection), so any client may take it next.
struct ConnectionSet {
  CURLM* multi = nullptr;
  HttpClient::Impl* bound = nullptr;
  // The sockets curl opened through open_socket and has not closed: the
  // connections' own descriptors, as against a resolver's wake-up pipe.
  std::unordered_set<int> opened;
  std::uint64_t fork_generation = 0;

  ConnectionSet(const ClientOptions& options);
  ~ConnectionSet() {
    // Closes the kept connections through close_socket, unbound: plain closes.
    bound = nullptr;
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;
};

class ConnectionPool {
 public:
  explicit ConnectionPool(std::size_t kept_sets) : kept_sets_(kept_sets) {}
  ~ConnectionPool() {
    // A set made before a fork holds the parent's connections: left alone.
    for (auto& set : idle_) {
      if (set->fork_generation != common::fork_generation()) static_cast<void>(set.release());
    }
  }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The set given back last (its connections the warmest), or a new one.
  std::unique_ptr<ConnectionSet> take(const ClientOptions& options) {
    const std::uint64_t generation = common::fork_generation();
    {
      std::lock_guard lock(mutex_);
      while (!idle_.empty()) {
        std::unique_ptr<ConnectionSet> set = std::move(idle_.back());
        idle_.pop_back();
        if (set->fork_generation == generation) return set;
        static_cast<void>(set.release());
      }
    }
    auto set = std::make_unique<ConnectionSet>(options);
    if (set->multi == nullptr) return nullptr;
    return set;
  }

  void give_back(std::unique_ptr<ConnectionSet> set) {
    if (set->fork_generation != common::fork_generation()) {
      static_cast<void>(set.release());
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kept_sets_) {
        idle_.push_back(std::move(set));
        return;
      }
    }
    set.reset();  // closed outside the lock
  }

 private:
  const std::size_t kept_sets_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ConnectionSet>> idle_;
};

std::shared_ptr<ConnectionPool> make_connection_pool(std::size_t kept_sets) {
  return std::make_shared<ConnectionPool>(std::max<std::size_t>(1, kept_sets));
}

struct HttpClient::Impl : std::enable_shared_from_this<Impl> {
  struct Socket {
    explicit Socket(asio::strand<asio::io_context::executor_type>& s, int fd, bool own)
        : descriptor(s, fd), owned(own) {}
    asio::posix::stream_descriptor descriptor;
    bool owned;
    int want = 0;
    bool reading = false;
    bool writing = false;
  };

  Impl(asio::io_context& io, const ClientOptions& options)
      : strand(asio::make_strand(io)),
        timer(strand),
        options(options),
        pool(options.connections ? options.connections : make_connection_pool(1)) {
    curl_global_once();
  }

  ~Impl() {
    if (!held) return;
    // Transfers still in the set (their waiters gone with the io_context)
    // leave it first; curl closes their half-used connections.
    for (auto& [easy, t] : active) curl_multi_remove_handle(held->multi, easy);
    active.clear();
    give_back();
  }

  // --- curl's callbacks; all run inside curl_multi_* calls on the strand of
  // the client holding the set, or unbound inside the set's cleanup.

  static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* set = static_cast<ConnectionSet*>(user);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    set->opened.insert(fd);
    if (Impl* self = set->bound) {
      self->forget(fd);
      self->sockets[fd] = std::make_shared<Socket>(self->strand, fd, true);
    }
    return fd;
  }

  static int close_socket(void* user, curl_socket_t fd) {
    auto* set = static_cast<ConnectionSet*>(user);
    set->opened.erase(fd);
    Impl* self = set->bound;
    if (self == nullptr) return ::close(fd);
    auto it = self->sockets.find(fd);
    if (it == self->sockets.end()) return ::close(fd);
    auto s = std::move(it->second);
    self->sockets.erase(it);
    boost::system::error_code ec;
    s->descriptor.close(ec);  // cancels its waits
    return 0;
  }

  // A descriptor we do not own (a resolver's wake-up pipe) closed behind our
  // back leaves a stale entry; drop it before the number is reused.
  void forget(int fd) {
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    if (it->second->owned) {
      boost::system::error_code ec;
      it->second->descriptor.close(ec);
    } else {
      it->second->descriptor.release();
    }
    sockets.erase(it);
  }

  static int socket_callback(CURL*, curl_socket_t fd, int what, void* user, void*) {
    Impl* self = static_cast<ConnectionSet*>(user)->bound;
    if (self == nullptr) return 0;
    auto it = self->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it == self->sockets.end()) return 0;
      if (!it->second->owned) {
        it->second->descriptor.release();
        self->sockets.erase(it);
      } else {
        it->second->want = 0;
        boost::system::error_code ec;
        it->second->descriptor.cancel(ec);
      }
      return 0;
    }
    if (it == self->sockets.end()) {
      // A kept connection made under another client is owned all the same.
      const bool owned = self->held->opened.contains(fd);
      it = self->sockets.emplace(fd, std::make_shared<Socket>(self->strand, fd, owned)).first;
    }
    it->second->want = what;
    self->arm(fd, it->second);
    return 0;
  }

  void arm(int fd, const std::shared_ptr<Socket>& s) {
    if ((s->want & CURL_POLL_IN) != 0 && !s->reading) {
      s->reading = true;
      s->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                               [self = shared_from_this(), fd, s](boost::system::error_code ec) {
                                 s->reading = false;
                                 self->on_ready(fd, s, ec, CURL_CSELECT_IN);
                               });
    }
    if ((s->want & CURL_POLL_OUT) != 0 && !s->writing) {
      s->writing = true;
      s->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                               [self = shared_from_this(), fd, s](boost::system::error_code ec) {
                                 s->writing = false;
                                 self->on_ready(fd, s, ec, CURL_CSELECT_OUT);
                               });
    }
  }

  void on_ready(int fd, const std::shared_ptr<Socket>& s, boost::system::error_code ec, int direction) {
    if (ec || !held) return;
    auto it = sockets.find(fd);
    if (it == sockets.end() || it->second != s) return;
    const int wanted = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if ((s->want & wanted) == 0) return;
    int running = 0;
    curl_multi_socket_action(held->multi, fd, direction, &running);
    collect_done();
    it = sockets.find(fd);
    if (it != sockets.end() && it->second == s) arm(fd, s);
    settle();
  }

  static int timer_callback(CURLM*, long timeout_ms, void* user) {
    Impl* self = static_cast<ConnectionSet*>(user)->bound;
    if (self == nullptr) return 0;
    self->timer.cancel();
    if (timeout_ms < 0) return 0;
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self || !self->held) return;
      int running = 0;
      curl_multi_socket_action(self->held->multi, CURL_SOCKET_TIMEOUT, 0, &running);
      self->collect_done();
      self->settle();
    });
    return 0;
  }

  // --- the connection set

  // Takes a set from the pool for the transfers about to run.
  bool hold() {
    if (held) return true;
    held = pool->take(options);
    if (!held) return false;
    held->bound = this;
    return true;
  }

  // After each round of curl calls: once no transfer runs, the set goes
  // back to the pool (every descriptor let go of this io_context; kept
  // connections stay open, curl owns them; the timer stopped). Only then are
  // the finished transfers handed to their waiters, so a waiter's next
  // request, on whatever io_context, finds the connection it just used.
  void settle() {
    if (held && active.empty()) give_back();
    std::vector<std::shared_ptr<Transfer>> done;
    done.swap(finished);
    for (auto& t : done) {
      auto complete = std::move(t->complete);
      t->complete = nullptr;
      if (complete) complete(t);
    }
  }

  void give_back() {
    for (auto& [fd, s] : sockets) s->descriptor.release();
    sockets.clear();
    timer.cancel();
    held->bound = nullptr;
    pool->give_back(std::move(held));
  }

  // --- transfers

  void start(std::shared_ptr<Transfer> t) {
    if (!hold()) {
      t->code = CURLE_FAILED_INIT;
      finish(t);
      settle();
      return;
    }
    curl_easy_setopt(t->easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::open_socket);
    curl_easy_setopt(t->easy, CURLOPT_OPENSOCKETDATA, held.get());
    curl_easy_setopt(t->easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::close_socket);
    curl_easy_setopt(t->easy, CURLOPT_CLOSESOCKETDATA, held.get());
    curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
    active.emplace(t->easy, t);
    if (curl_multi_add_handle(held->multi, t->easy) != CURLM_OK) {
      active.erase(t->easy);
      t->code = CURLE_FAILED_INIT;
      finish(t);
    }
    settle();
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(held->multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active.find(msg->easy_handle);
      if (it == active.end()) continue;
      auto t = it->second;
      t->code = msg->data.result;
      finish(t);
    }
  }

  // Takes the transfer out of the multi handle; settle() hands it to its
  // waiter.
  void finish(const std::shared_ptr<Transfer>& t) {
    if (t->done) return;
    t->done = true;
    if (active.erase(t->easy) > 0) curl_multi_remove_handle(held->multi, t->easy);
    curl_off_t connect_us = 0;
    curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connect_us);
    t->connected = connect_us > 0;
    finished.push_back(t);
  }

  void cancel(const std::shared_ptr<Transfer>& t) {
    if (t->done) return;
    t->cancelled = true;
    t->code = CURLE_ABORTED_BY_CALLBACK;
    finish(t);
    settle();
  }

  void shutdown() {
    auto copy = active;
    for (auto& [easy, t] : copy) cancel(t);
    timer.cancel();
  }

  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  ClientOptions options;
  std::shared_ptr<ConnectionPool> pool;
  // The set this client drives while it has transfers; null between them.
  std::unique_ptr<ConnectionSet> held;
  std::unordered_map<int, std::shared_ptr<Socket>> sockets;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
  // Out of the set, not yet handed to their waiters (see settle()).
  std::vector<std::shared_ptr<Transfer>> finished;
};

ConnectionSet::ConnectionSet(const ClientOptions& options) : fork_generation(common::fork_generation()) {
  multi = curl_multi_init();
  if (multi == nullptr) return;
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpClient::Impl::socket_callback);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpClient::Impl::timer_callback);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, options.max_idle_connections);
}

namespace {

struct HopPlan {
  std::string method;
  Url url;
  Headers headers;
  const RequestBody* body = nullptr;  // null: no body on this hop
  std::chrono::milliseconds total{};
  std::chrono::milliseconds connect{};
  std::uint64_t cap = 0;
  std::uint64_t stream_cap = 0;
  const BodySink* sink = nullptr;
  const std::vector<HostPin>* pins = nullptr;  // checked already
};

Result<void, NetError> add_body(Transfer& t, const RequestBody& body, Headers& headers) {
  auto set_plain = [&](std::string bytes, std::string_view type) {
    t.post_body = std::move(bytes);
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.post_body.size()));
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, t.post_body.data());
    if (has_header(headers, "content-type")) return;
    if (type.empty()) {
      // curl would label posted bytes as a form otherwise.
      t.no_content_type = true;
    } else {
      headers.push_back({"Content-Type", std::string(type)});
    }
  };
  if (const auto* b = std::get_if<BytesBody>(&body)) {
    if (!is_valid_header_value(b->content_type)) {
      return Err(NetError::make(Kind::InvalidHeader, "Content-Type value holds a control byte"));
    }
    set_plain(b->bytes, b->content_type);
  } else if (const auto* j = std::get_if<JsonBody>(&body)) {
    set_plain(j->text, "application/json");
  } else if (const auto* f = std::get_if<FormBody>(&body)) {
    set_plain(form_urlencode(f->fields), "application/x-www-form-urlencoded");
  } else if (const auto* m = std::get_if<MultipartBody>(&body)) {
    t.mime = curl_mime_init(t.easy);
    for (const auto& part : m->parts) {
      // Named, so it outlives the loop (C++20 ends a range-init temporary early).
      const std::string filename = part.filename.value_or("");
      for (std::string_view text : {std::string_view(part.name), std::string_view(part.content_type),
                                    std::string_view(filename)}) {
        if (!is_valid_header_value(text) || text.find('"') != std::string_view::npos) {
          return Err(NetError::make(Kind::InvalidRequest,
                                    "a multipart name, file name or type holds a control byte or quote"));
        }
      }
      curl_mimepart* p = curl_mime_addpart(t.mime);
      curl_mime_name(p, part.name.c_str());
      const bool is_file = part.file_path.has_value() || part.filename.has_value();
      if (part.file_path) {
        if (::access(part.file_path->c_str(), R_OK) != 0) {
          return Err(NetError::make(Kind::InvalidRequest, "cannot read the file of part '" + part.name + "'"));
        }
        curl_mime_filedata(p, part.file_path->c_str());
      } else {
        curl_mime_data(p, part.value.data(), part.value.size());
      }
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (!part.content_type.empty()) {
        curl_mime_type(p, part.content_type.c_str());
      } else if (is_file) {
        curl_mime_type(p, "application/octet-stream");
      }
    }
    curl_easy_setopt(t.easy, CURLOPT_MIMEPOST, t.mime);
  }
  return {};
}

Result<std::shared_ptr<Transfer>, NetError> make_transfer(const HopPlan& plan, const ClientOptions& options) {
  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return Err(NetError::make(Kind::Transport, "cannot create a transfer"));
  t->method = plan.method;
  t->cap = plan.cap;
  t->stream_cap = plan.stream_cap;
  t->sink = plan.sink;
  const std::string url = plan.url.serialize();
  t->masked_url = masked(url);
  t->response.url = plan.url.request_target_url();
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, plan.url.request_target_url().c_str());
  if (plan.url.has_credentials()) {
    // Given apart from the URL, so the request line never carries them.
    curl_easy_setopt(e, CURLOPT_USERNAME, percent_decode(plan.url.user).c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, percent_decode(plan.url.password).c_str());
  }
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, plan.total.count())));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, std::min(plan.connect, plan.total).count())));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_limit.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  const auto route = find_test_route(plan.url.host);
  if (route && route->ca_file) {
    // curl takes one CA bundle besides the hashed system directory, so the
    // client's extra CA and the routes' CA go in together.
    std::string bundle;
    for (const auto* file : {options.extra_ca_file ? &*options.extra_ca_file : nullptr, &*route->ca_file}) {
      if (file == nullptr) continue;
      std::ifstream in(*file, std::ios::binary);
      if (!in) return Err(NetError::make(Kind::Tls, "cannot read the CA file " + *file));
      bundle.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      bundle.push_back('\n');
    }
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  } else if (options.extra_ca_file) {
    // The extra file and the system roots (the hashed directory) both count.
    curl_easy_setopt(e, CURLOPT_CAINFO, options.extra_ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if (route) {
    // The URL keeps its host, so Host, SNI and the certificate check still
    // name it; only the connection goes to the loopback port. An empty port
    // field matches every port of the host.
    const std::string entry = plan.url.host + "::127.0.0.1:" + std::to_string(route->port);
    t->connect_to = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to);
  }
  if (plan.pins != nullptr && !plan.pins->empty()) {
    // Apart from the test routes' CONNECT_TO: a routed host connects to its
    // loopback port by address, so its pin is never looked at.
    t->dns = curl_share_init();
    if (t->dns == nullptr || curl_share_setopt(t->dns, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
      return Err(NetError::make(Kind::Transport, "cannot create a transfer"));
    }
    curl_easy_setopt(e, CURLOPT_SHARE, t->dns);
    for (const auto& pin : *plan.pins) {
      if (!is_literal_pin(pin)) t->resolve = curl_slist_append(t->resolve, resolve_entry(pin).c_str());
    }
    curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve);
    // A proxy (curl takes one from http_proxy, https_proxy, all_proxy)
    // would look the name up itself and dial what it finds, not the pin.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (plan.sink == nullptr) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(plan.cap));

  Headers headers = plan.headers;
  if (plan.body != nullptr && !std::holds_alternative<std::monostate>(*plan.body)) {
    if (auto r = add_body(*t, *plan.body, headers); !r) return Err(std::move(r).error());
  }
  if (plan.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (plan.method != "GET" || (plan.body != nullptr && !std::holds_alternative<std::monostate>(*plan.body))) {
    if (plan.method == "POST" && (plan.body == nullptr || std::holds_alternative<std::monostate>(*plan.body))) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      // A POST without a body has no type: curl would claim a form.
      if (!has_header(headers, "content-type")) t->no_content_type = true;
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, plan.method.c_str());
  }
  for (const auto& h : headers) {
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // "Name:" with nothing after the colon removes a header curl adds itself
  // ("Name;" would send it empty). No "Expect: 100-continue" round trip, and
  // no empty Expect either, which servers holding the expectation rules
  // refuse with 417.
  if (t->no_content_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  if (!has_header(headers, "expect")) t->header_list = curl_slist_append(t->header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

NetError error_of(const Transfer& t, const HopPlan& plan) {
  const std::string where = t.method + " " + t.masked_url + ": ";
  std::string why = t.error_buffer[0] != '\0' ? std::string(t.error_buffer) : curl_easy_strerror(t.code);
  switch (t.code) {
    case CURLE_OPERATION_TIMEDOUT:
      if (!t.connected && plan.connect < plan.total) return NetError::make(Kind::ConnectTimeout, where + why);
      return NetError::make(Kind::Timeout, where + why);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetError::make(Kind::Connect, where + why);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
      return NetError::make(Kind::Tls, where + why);
    case CURLE_FILESIZE_EXCEEDED:
      return NetError::body_too_large(plan.cap);
    case CURLE_WRITE_ERROR:
      if (t.sink_error) return *t.sink_error;
      if (t.over_cap) return NetError::body_too_large(plan.cap);
      if (t.over_stream_cap) return NetError::body_too_large(plan.stream_cap);
      return NetError::make(Kind::Transport, where + why);
    // Schemes are checked before any I/O, so curl reports this only for a
    // reply it cannot read as HTTP (HTTP/0.9 and worse): a transport fault.
    default:
      return NetError::make(Kind::Transport, where + why);
  }
}

auto async_hop(std::shared_ptr<HttpClient::Impl> impl, std::shared_ptr<Transfer> t) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::shared_ptr<Transfer>)>(
      [impl, t](auto handler) mutable {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([impl, weak = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
            asio::post(impl->strand, [impl, weak] {
              if (auto t = weak.lock()) impl->cancel(t);
            });
          });
        }
        auto ex = asio::get_associated_executor(handler, impl->strand);
        auto shared = std::make_shared<Handler>(std::move(handler));
        t->complete = [shared, ex, slot](std::shared_ptr<Transfer> done) mutable {
          asio::post(ex, [shared, slot, done = std::move(done)]() mutable {
            // The slot is cleared on the waiter's side, where it is emitted.
            if (slot.is_connected()) slot.clear();
            std::move(*shared)(std::move(done));
          });
        };
        asio::post(impl->strand, [impl, t] { impl->start(t); });
      },
      asio::use_awaitable);
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpClient::HttpClient(asio::io_context& io, ClientOptions options)
    : impl_(std::make_shared<Impl>(io, options)) {}

HttpClient::~HttpClient() {
  asio::post(impl_->strand, [impl = impl_] { impl->shutdown(); });
}

asio::awaitable<Result<Response, NetError>> HttpClient::send(Request request) {
  co_return co_await send_streaming(std::move(request), nullptr);
}

asio::awaitable<Result<Response, NetError>> HttpClient::send_streaming(Request request, BodySink sink) {
  // The coroutine keeps what it uses, so a client destroyed meanwhile
  // leaves it a Cancelled result rather than freed memory.
  const std::shared_ptr<Impl> impl = impl_;
  const ClientOptions& options_ = impl->options;
  const auto total = request.timeout.value_or(options_.timeout);
  const auto connect = request.connect_timeout.value_or(options_.connect_timeout);
  const auto deadline = Clock::now() + total;
  auto parsed = parse_url(request.url);
  if (!parsed) co_return Err(std::move(parsed).error());
  const auto fail = [&](Kind kind, std::string_view what) -> Result<Response, NetError> {
    auto e = NetError::make(kind, what);
    common::log::debug(kLogTarget, "request refused",
                       {{"method", request.method}, {"url", log_origin(request.url)}, {"error", std::string(e.kind_name())}});
    return Err(std::move(e));
  };
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    co_return fail(Kind::UnsupportedScheme, parsed->scheme + " in " + request.url);
  }
  if (!is_valid_header_name(request.method)) co_return fail(Kind::InvalidRequest, "method is not a token");
  for (const auto& h : request.headers) {
    if (!is_valid_header_name(h.name)) co_return fail(Kind::InvalidHeader, "name is not a token");
    if (!is_valid_header_value(h.value)) {
      co_return fail(Kind::InvalidHeader, "value of '" + h.name + "' holds a control byte");
    }
  }
  if (auto fault = pin_fault(request.pins)) co_return fail(Kind::InvalidRequest, *fault);
  if (total.count() <= 0) co_return fail(Kind::Timeout, request.method + " " + request.url + ": zero time limit");
  if (connect.count() <= 0) {
    co_return fail(Kind::ConnectTimeout, request.method + " " + request.url + ": zero connect time limit");
  }

  HopPlan plan;
  plan.method = request.method;
  plan.url = std::move(*parsed);
  plan.headers = request.headers;
  plan.body = &request.body;
  plan.connect = connect;
  plan.cap = request.max_body_bytes.value_or(options_.max_body_bytes);
  plan.stream_cap = request.max_streamed_bytes.value_or(plan.cap);
  plan.sink = sink ? &sink : nullptr;
  plan.pins = &request.pins;
  int hops = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) co_return fail(Kind::Timeout, plan.method + " " + plan.url.serialize());
    plan.total = left;
    auto made = make_transfer(plan, options_);
    if (!made) co_return Err(std::move(made).error());
    auto t = co_await async_hop(impl, *made);
    if (t->cancelled) {
      common::log::debug(kLogTarget, "request cancelled", {{"method", t->method}, {"url", log_origin(t->masked_url)}});
      co_return Err(NetError::make(Kind::Cancelled, t->method + " " + t->masked_url));
    }
    if (t->code != CURLE_OK) {
      auto e = error_of(*t, plan);
      common::log::debug(kLogTarget, "request failed",
                         {{"method", t->method}, {"url", log_origin(t->masked_url)}, {"error", std::string(e.kind_name())},
                          {"reason", t->error_buffer[0] != '\0' ? std::string(t->error_buffer)
                                                                 : std::string(curl_easy_strerror(t->code))}});
      co_return Err(std::move(e));
    }
    common::log::debug(kLogTarget, "response",
                       {{"method", t->method}, {"url", log_origin(t->masked_url)},
                        {"status", std::to_string(t->response.status)}});
    const auto location = t->response.header("location");
    if (request.max_redirects <= 0 || !is_redirect(t->response.status) || !location) {
      co_return std::move(t->response);
    }
    if (hops >= request.max_redirects) {
      co_return fail(Kind::Redirect, "more than " + std::to_string(request.max_redirects) + " redirects, last from " +
                                         t->masked_url);
    }
    ++hops;
    auto next = resolve_url(plan.url, *location);
    if (!next) co_return fail(Kind::Redirect, "Location is not a URL: " + std::string(*location));
    if (next->scheme != "http" && next->scheme != "https") {
      co_return fail(Kind::UnsupportedScheme, next->scheme + " in a redirect to " + next->serialize());
    }
    if (next->origin() != plan.url.origin()) {
      // Credentials stay with the origin they were given for, and once
      // dropped stay dropped for the rest of the chain.
      next->user.clear();
      next->password.clear();
      std::erase_if(plan.headers,
                    [&](const Header& h) { return is_credential_header(h.name, request.credential_headers); });
    }
    const int status = t->response.status;
    if ((status == 303 && plan.method != "HEAD") || ((status == 301 || status == 302) && plan.method == "POST")) {
      plan.method = "GET";
      plan.body = nullptr;
      std::erase_if(plan.headers, [](const Header& h) {
        return iequals(h.name, "content-type") || iequals(h.name, "content-length");
      });
    }
    next->fragment.reset();
    plan.url = std::move(*next);
  }
}

}  // namespace quorvel::net
