#include "net/smtp/smtp_client.hpp"

#include <curl/curl.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/hash.hpp"
#include "common/uuid.hpp"
#include "net/test_routes.hpp"

namespace quorvel::net::smtp {

namespace asio = boost::asio;
using Kind = NetError::Kind;

namespace {

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool is_ascii_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 32 && c < 127;
  });
}

Result<void, MailboxError> check_address(std::string_view address) {
  const auto at = address.rfind('@');
  if (at == std::string_view::npos) return Err(MailboxError{MailboxError::Kind::Invalid, "address has no at sign"});
  if (at == 0) return Err(MailboxError{MailboxError::Kind::Invalid, "address has an empty local part"});
  if (at + 1 == address.size()) return Err(MailboxError{MailboxError::Kind::Invalid, "address has an empty domain"});
  const bool bad = std::any_of(address.begin(), address.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 32 || c == 127 || ch == '<' || ch == '>' || ch == ',' || ch == ';' || ch == '"' || ch == '\\';
  });
  if (bad) {
    return Err(MailboxError{MailboxError::Kind::Invalid, "address holds white space, a control byte or one of <>,;\"\\"});
  }
  return {};
}

// "Name" -> Name, with \x escapes undone; other names as they are.
Result<std::string, MailboxError> display_name(std::string_view raw) {
  std::string name;
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      name.push_back(raw[i]);
    }
  } else {
    name.assign(raw);
  }
  const bool control = std::any_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 32 && ch != '\t') || c == 127;
  });
  if (control) return Err(MailboxError{MailboxError::Kind::Invalid, "display name holds a control byte"});
  return name;
}

}  // namespace

Result<Mailbox, MailboxError> parse_mailbox(std::string_view text) {
  if (has_line_break(text)) return Err(MailboxError{MailboxError::Kind::LineBreak, "mailbox holds a CR or LF"});
  text = common::trim(text, " \t");
  if (text.empty()) return Err(MailboxError{MailboxError::Kind::Invalid, "mailbox is empty"});
  Mailbox out;
  if (text.back() == '>') {
    const auto open = text.rfind('<');
    if (open == std::string_view::npos) {
      return Err(MailboxError{MailboxError::Kind::Invalid, "unbalanced angle brackets"});
    }
    auto name = display_name(common::trim(text.substr(0, open), " \t"));
    if (!name) return Err(std::move(name).error());
    out.name = std::move(*name);
    out.address.assign(common::trim(text.substr(open + 1, text.size() - open - 2), " \t"));
  } else {
    out.address.assign(text);
  }
  auto ok = check_address(out.address);
  if (!ok) return Err(std::move(ok).error());
  return out;
}

namespace {

bool is_atext_phrase(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ') return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(ch) != std::string_view::npos;
  });
}

// UTF-8 encoded words of at most 45 input bytes each (60 Base64 characters),
// never splitting a character, joined by folding white space.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::min(text.size(), i + 45);
    while (end < text.size() && end > i + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?";
    out += common::base64_encode(text.substr(i, end - i));
    out += "?=";
    i = end;
  }
  return out;
}

// Header text: as it is when short printable ASCII, else encoded words.
std::string header_text(std::string_view text) {
  if (is_ascii_text(text) && text.size() <= 900 && text.find("=?") == std::string_view::npos) return std::string(text);
  return encoded_words(text);
}

std::string mailbox_text(const Mailbox& m) {
  if (m.name.empty()) return m.address;
  std::string name;
  if (!is_ascii_text(m.name) || m.name.find("=?") != std::string::npos) {
    name = encoded_words(m.name);
  } else if (is_atext_phrase(m.name)) {
    name = m.name;
  } else {
    name.push_back('"');
    for (char c : m.name) {
      if (c == '"' || c == '\\') name.push_back('\\');
      name.push_back(c);
    }
    name.push_back('"');
  }
  return name + " <" + m.address + ">";
}

std::string date_text(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// 7-bit text whose lines fit SMTP's 998-byte limit goes as it is.
bool fits_7bit(std::string_view body) {
  std::size_t line = 0;
  for (char ch : body) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c >= 128) return false;
    if (ch == '\n' || ch == '\r') {
      line = 0;
    } else if (++line > 998) {
      return false;
    }
  }
  return true;
}

void append_crlf_lines(std::string& out, std::string_view body) {
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      out += "\r\n";
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (body[i] == '\n') {
      out += "\r\n";
    } else {
      out.push_back(body[i]);
    }
  }
  // The data must end on a line end before the closing dot; an empty body
  // stays empty.
  if (out.size() > start && !out.ends_with("\r\n")) out += "\r\n";
}

}  // namespace

Result<std::string, NetError> format_message(const Message& message, std::chrono::system_clock::time_point date) {
  for (std::string_view part : {std::string_view(message.subject), std::string_view(message.from.name),
                                std::string_view(message.from.address), std::string_view(message.to.name),
                                std::string_view(message.to.address)}) {
    if (has_line_break(part)) return Err(NetError::make(Kind::InvalidRequest, "a header text holds a CR or LF"));
  }
  const auto at = message.from.address.rfind('@');
  const std::string domain = at == std::string::npos ? "localhost" : message.from.address.substr(at + 1);
  std::string out;
  out += "Date: " + date_text(date) + "\r\n";
  out += "From: " + mailbox_text(message.from) + "\r\n";
  out += "To: " + mailbox_text(message.to) + "\r\n";
  out += "Subject: " + header_text(message.subject) + "\r\n";
  out += "Message-ID: <" + common::uuid_v4() + "@" + domain + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  if (fits_7bit(message.body)) {
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    append_crlf_lines(out, message.body);
  } else {
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string b64 = common::base64_encode(message.body);
    for (std::size_t i = 0; i < b64.size(); i += 76) {
      out.append(b64, i, 76);
      out += "\r\n";
    }
  }
  return out;
}

Result<void, NetError> check_send_options(const SendOptions& options) {
  const std::string_view host = options.host;
  if (host.empty()) return Err(NetError::make(Kind::InvalidRequest, "empty SMTP host"));
  const bool ipv6 = host.find(':') != std::string_view::npos;
  const bool bad_host = std::any_of(host.begin(), host.end(), [ipv6](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    const bool hex = (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F') || (ch >= '0' && ch <= '9');
    // An IPv6 literal, bracketed or not: hex digits, colons, dots (an IPv4
    // tail) and nothing else, so "host:port" is not mistaken for one.
    if (ipv6) return !(hex || ch == ':' || ch == '.' || ch == '[' || ch == ']');
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return false;
    if (ch == '.' || ch == '-' || ch == '_') return false;
    return c < 128;  // non-ASCII names are left to the resolver
  });
  if (bad_host) return Err(NetError::make(Kind::InvalidRequest, "SMTP host is not a host name or address"));
  const bool bad_greeting = options.greeting_name.empty() ||
                            std::any_of(options.greeting_name.begin(), options.greeting_name.end(), [](char ch) {
                              const auto c = static_cast<unsigned char>(ch);
                              return c <= 32 || c >= 127;
                            });
  if (bad_greeting) return Err(NetError::make(Kind::InvalidRequest, "greeting name must be printable ASCII"));
  return {};
}

namespace {

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string percent_encoded(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' ||
        ch == '_') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Reads the replies out of curl's protocol trace. Command lines are looked
// at only for their verb, and nothing between AUTH and the end of the AUTH
// exchange is looked at all: no credential is ever copied out of the trace.
struct Trace {
  std::string verb;            // of the last command outside AUTH
  bool in_auth = false;        // from AUTH until a reply other than 334
  bool needs_auth = false;     // credentials were given
  bool authenticated = false;  // an AUTH exchange was started
  // MAIL went out without any AUTH although credentials were given: curl
  // does that when the server offers no AUTH at all. The exchange is cut
  // there, before any recipient or message data.
  bool refused_unauthenticated = false;
  // The exchange's sockets curl holds open (curl tells of each it opens and
  // closes), so the cut can reach the connection in use.
  std::vector<curl_socket_t> sockets;
  bool after_data = false;     // DATA was answered 354: the next reply is the message's
  std::string pending;         // an incoming line not ended yet
  int code = 0;                // of the reply being read
  std::vector<std::string> lines;
  std::optional<Reply> message_reply;

  void command(std::string_view line) {
    if (in_auth) return;
    std::string v;
    for (char c : line) {
      if (c == ' ' || c == '\r' || c == '\n') break;
      v.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (v == "AUTH") {
      in_auth = true;
      authenticated = true;
      verb.clear();
      return;
    }
    if (v == "MAIL" && needs_auth && !authenticated) refused_unauthenticated = true;
    verb = std::move(v);
  }

  void incoming(std::string_view data) {
    pending.append(data);
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      reply_line(line);
    }
  }

  void reply_line(std::string_view line) {
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
      return;
    }
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    const bool more = line.size() > 3 && line[3] == '-';
    if (!in_auth) lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    if (more) return;
    if (in_auth) {
      if (code != 334) in_auth = false;
    } else if (after_data) {
      std::string text;
      for (const auto& l : lines) {
        if (!text.empty()) text.push_back(' ');
        text += l;
      }
      message_reply = Reply{code, std::move(text)};
      after_data = false;
    } else if (verb == "DATA" && code == 354) {
      after_data = true;
    }
    lines.clear();
  }
};

int on_socket_open(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<Trace*>(user)->sockets.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int on_socket_close(void* user, curl_socket_t socket) {
  std::erase(static_cast<Trace*>(user)->sockets, socket);
  return ::close(socket);
}

int on_trace(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* trace = static_cast<Trace*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    const bool refused = trace->refused_unauthenticated;
    trace->command(std::string_view(data, size));
    if (!refused && trace->refused_unauthenticated) {
      // The trace sees a command once it is written; shutting the sockets
      // makes curl's next write (RCPT) and read fail, so nothing more goes.
      for (const curl_socket_t s : trace->sockets) ::shutdown(s, SHUT_RDWR);
    }
  }
  if (type == CURLINFO_HEADER_IN) trace->incoming(std::string_view(data, size));
  return 0;
}

struct Upload {
  std::string_view rest;
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t len = std::min(size * n, up->rest.size());
  std::copy_n(up->rest.data(), len, buffer);
  up->rest.remove_prefix(len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 1 : 0;
}

Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return Kind::Tls;
    case CURLE_ABORTED_BY_CALLBACK:
      return Kind::Cancelled;
    default:
      return Kind::Transport;
  }
}

// Every form in which the password could travel, cut out of `text`.
std::string scrubbed(std::string text, const std::optional<Credentials>& credentials) {
  if (!credentials || credentials->password.empty()) return text;
  const auto& c = *credentials;
  std::string plain;
  plain.push_back('\0');
  plain += c.username;
  plain.push_back('\0');
  plain += c.password;
  for (const std::string& secret :
       {common::base64_encode(plain), common::base64_encode(c.password), c.password}) {
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "***");
  }
  return text;
}

struct Job {
  SendOptions options;
  std::string from;
  std::string to;
  std::string message;
  std::atomic<bool> abort{false};
};

// One exchange on the calling (worker) thread. The easy handle, and with it
// the connection's QUIT, outlives the result: `done` gets the result as soon
// as the message is answered.
template <class Done>
void run_exchange(Job& job, Done&& done) {
  curl_global_once();
  const SendOptions& o = job.options;
  CURL* e = curl_easy_init();
  if (e == nullptr) {
    done(Result<Reply, NetError>(Err(NetError::make(Kind::Transport, "could not create a curl handle"))));
    return;
  }
  Trace trace;
  trace.needs_auth = o.credentials.has_value();
  Upload upload{job.message};
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* rcpt = curl_slist_append(nullptr, job.to.c_str());
  curl_slist* connect_to = nullptr;
  std::string ca_bundle;

  const std::string host = o.host.find(':') != std::string::npos && !o.host.starts_with("[") ? "[" + o.host + "]" : o.host;
  const std::string url = std::string(o.security == Security::ImplicitTls ? "smtps://" : "smtp://") + host + ":" +
                          std::to_string(o.port) + "/" + percent_encoded(o.greeting_name);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  const long limit = static_cast<long>(std::max<std::int64_t>(1, o.timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limit);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limit);
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(o.security == Security::StartTls ? CURLUSESSL_ALL
                                                                                         : CURLUSESSL_NONE));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, job.from.c_str());
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
  curl_easy_setopt(e, CURLOPT_READDATA, &upload);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.message.size()));
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &on_trace);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &trace);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_socket_open);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &trace);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &on_socket_close);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &trace);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &job.abort);
  if (o.credentials) {
    curl_easy_setopt(e, CURLOPT_USERNAME, o.credentials->username.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, o.credentials->password.c_str());
    // Both mechanisms allowed; curl ranks PLAIN before LOGIN among those
    // the server offers.
    curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  }
  const auto route = find_test_route(o.host);
  std::optional<NetError> setup_error;
  if (route && route->ca_file) {
    for (const auto* file : {o.extra_ca_file ? &*o.extra_ca_file : nullptr, &*route->ca_file}) {
      if (file == nullptr) continue;
      std::ifstream in(*file, std::ios::binary);
      if (!in) setup_error = NetError::make(Kind::Tls, "cannot read the CA file " + *file);
      ca_bundle.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      ca_bundle.push_back('\n');
    }
    curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  } else if (o.extra_ca_file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, o.extra_ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if (route) {
    const std::string entry = o.host + "::127.0.0.1:" + std::to_string(route->port);
    connect_to = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to);
  }

  if (setup_error) {
    done(Result<Reply, NetError>(Err(std::move(*setup_error))));
  } else {
    const CURLcode code = curl_easy_perform(e);
    if (trace.refused_unauthenticated) {
      done(Result<Reply, NetError>(Err(NetError::make(
          Kind::AuthUnavailable, "the server offers no AUTH, so the given credentials cannot be used"))));
    } else if (trace.message_reply) {
      done(Result<Reply, NetError>(std::move(*trace.message_reply)));
    } else if (code == CURLE_OK) {
      done(Result<Reply, NetError>(Err(NetError::make(Kind::Transport, "the server gave no reply to the message"))));
    } else {
      std::string detail = curl_easy_strerror(code);
      if (error_buffer[0] != '\0') detail += std::string(": ") + error_buffer;
      done(Result<Reply, NetError>(Err(NetError::make(kind_of(code), scrubbed(std::move(detail), o.credentials)))));
    }
  }
  // Sends QUIT on a connection still open.
  curl_easy_cleanup(e);
  curl_slist_free_all(rcpt);
  if (connect_to != nullptr) curl_slist_free_all(connect_to);
}

// The worker thread of one send: runs the exchange and hands the result to
// the waiting coroutine through its executor. Everything it touches it owns.
template <class Handler>
struct Worker {
  using Work = asio::executor_work_guard<asio::associated_executor_t<Handler>>;
  std::shared_ptr<Job> job;
  Handler handler;
  Work work;

  void operator()() {
    run_exchange(*job, [this](Result<Reply, NetError> result) {
      // The work guard goes with the wake-up, released on the waiter's
      // thread: once posted, the waiter may finish and drop its io_context.
      auto ex = work.get_executor();
      asio::post(ex, [h = std::move(handler), r = std::move(result), w = std::move(work)]() mutable {
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(std::move(r));
      });
    });
  }
};

struct InitiateSend {
  template <class Handler>
  void operator()(Handler&& handler, std::shared_ptr<Job> job) const {
    using H = std::decay_t<Handler>;
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      std::shared_ptr<Job> target = job;
      slot.assign([target](asio::cancellation_type) { target->abort.store(true, std::memory_order_relaxed); });
    }
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    std::thread(Worker<H>{std::move(job), std::forward<Handler>(handler), std::move(work)}).detach();
  }
};

}  // namespace

asio::awaitable<Result<Reply, NetError>> send(SendOptions options, std::string from, std::string to,
                                              std::string message_text) {
  if (auto ok = check_send_options(options); !ok) co_return Err(std::move(ok).error());
  auto job = std::make_shared<Job>();
  job->options = std::move(options);
  job->from = std::move(from);
  job->to = std::move(to);
  job->message = std::move(message_text);
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result<Reply, NetError>)>(
      InitiateSend{}, asio::use_awaitable, std::move(job));
}

}  // namespace quorvel::net::smtp
