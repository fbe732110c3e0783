/*
 * Carries one token request from the HTTP send to a MintedToken, and holds the helpers the minting
 * code shares. request_token() drives the main path: send_token_request() sends under fixed
 * limits, classify() sorts a failed send, read_token_answer() parses the body, and the token is
 * copied into a secret buffer with its expiry. Received text moves into a SecretText before the
 * checks that can fail, so early returns zero it as well. The credential file reader, Unicode
 * trimming and MintLog events stand apart from that path and share no global state.
 */
#include "tamrix/llm/deployment/auth/token_request.hpp"

#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "common/async/io_context_of.hpp"
#include "common/utf8.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::tamrix::deployment {

namespace asio = boost::asio;
namespace log = common::log;

asio::awaitable<Result<net::Response, net::NetError>> send_token_request(
    net::Request request, const std::shared_ptr<net::ConnectionPool>& pool) {
  // HttpClient needs the io_context itself, not just an executor, so it is looked up from the
  // executor this coroutine runs on.
  asio::io_context* io = common::async::io_context_of(co_await asio::this_coro::executor);
  if (io == nullptr) {
    co_return Err(net::NetError::make(net::NetError::Kind::Transport, "the calling executor runs on no io_context"));
  }
  net::ClientOptions options;
  options.timeout = kTokenRequestTimeout;
  options.max_body_bytes = kTokenBodyCap;
  options.connections = pool;
  net::HttpClient client(*io, std::move(options));
  // The limits go on the request as well as on the client, overwriting whatever the caller had set
  // there.
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTokenRequestTimeout);
  request.max_body_bytes = kTokenBodyCap;
  // Awaiting here, rather than handing back the awaitable, keeps the local client alive in the
  // coroutine frame until the send is over.
  co_return co_await client.send(std::move(request));
}

// Every kind but BodyTooLarge counts as no response, including the Transport error for an executor
// without an io_context.
SendFailure classify(const net::NetError& error) noexcept {
  return error.kind() == net::NetError::Kind::BodyTooLarge ? SendFailure::BodyUnreadable : SendFailure::NoResponse;
}

// Uses the steady clock, so a change of the wall time cannot distort a latency. The cast
// truncates: 1999 microseconds gives "1".
std::string elapsed_ms(common::async::SteadyTime start, const common::async::Clock& clock) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count());
}

std::chrono::seconds capped_lifetime(std::uint64_t seconds) noexcept {
  // INT64_MAX nanoseconds is 9223372036 whole seconds. A larger count is cut to that, so a later
  // conversion to 64-bit nanoseconds cannot overflow, and the cast to a signed integer below keeps
  // its value.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX) / 1000000000;
  return std::chrono::seconds(static_cast<std::int64_t>(seconds > kMax ? kMax : seconds));
}

namespace {

// The Unicode white space at `i` (forwards) or before `i` (backwards): the
// ASCII blanks, NEL, NBSP and the U+1680, U+2000-U+200A, U+2028/9, U+202F,
// U+205F, U+3000 runs.
std::size_t unicode_space_at(std::string_view text, std::size_t i, bool backwards) {
  // Each entry is the whole UTF-8 form of one character, so the length of the match is the number
  // of bytes trim_unicode() has to step over. The result 0 means no space at that place.
  static constexpr std::array<std::string_view, 19> kSpaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (!backwards) {
    if (i < text.size() && ascii(text[i])) return 1;
    for (const auto s : kSpaces) {
      // `i` may equal the text's size; substr() then gives an empty view instead of throwing,
      // which the noexcept caller relies on.
      if (text.substr(i).starts_with(s)) return s.size();
    }
  } else {
    if (i > 0 && ascii(text[i - 1])) return 1;
    for (const auto s : kSpaces) {
      if (text.substr(0, i).ends_with(s)) return s.size();
    }
  }
  return 0;
}

// Only the four blanks JSON allows between tokens, a narrower set than the Unicode one above.
bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The raw JSON text of the value the reader is at, which it then skips.
Result<std::string_view, core::json::Error> raw_value(core::json::Reader& r) {
  // The offset may still lie before blanks that precede the value, so they are cut off after the
  // slice is taken: " 3599" becomes "3599". A string value keeps its quotes. The view points into
  // the reader's text and owns nothing.
  std::size_t start = r.offset();
  QV_TRY(r.skip_value());
  std::string_view text = r.text().substr(start, r.offset() - start);
  while (!text.empty() && json_blank(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) noexcept {
  std::size_t start = 0;
  while (std::size_t n = unicode_space_at(text, start, false)) start += n;
  std::size_t end = text.size();
  // The bound keeps the backward pass from crossing `start`. For "  ab " the forward pass gives
  // start 2 and this loop end 4, so "ab" is left; a text of spaces only has start at its end
  // already and comes back empty.
  while (end > start) {
    const std::size_t n = unicode_space_at(text, end, true);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

std::optional<common::SecretText> read_utf8_file(const std::string& path) {
  auto text = read_utf8_file_reporting(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

namespace {

// The returned texts are literals, so the view stays valid after the error has travelled up to the
// caller.
std::string_view read_failure_kind(int error) noexcept {
  switch (error) {
    case ENOENT: return "entity not found";
    case ENOTDIR: return "not a directory";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case EFBIG: return "file too large";
    default: return "uncategorized error";
  }
}

// Closes the descriptor however the read ends.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<common::SecretText, std::string_view> read_utf8_file_reporting(const std::string& path) {
  // The system would read the name only up to the NUL: another file.
  if (path.find('\0') != std::string::npos) return Err(std::string_view("invalid input parameter"));
  // O_CLOEXEC keeps the descriptor of a credential file from being inherited by a program the
  // process starts.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Err(read_failure_kind(errno));
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file that is read even
  // if the path is replaced meanwhile. Opening a directory read-only can succeed, hence the
  // separate test below.
  if (::fstat(file.fd, &st) != 0) return Err(read_failure_kind(errno));
  if (S_ISDIR(st.st_mode)) return Err(read_failure_kind(EISDIR));
  // Sized from the file and grown by hand, so no unzeroed copy is left
  // behind by a reallocation.
  const bool sized = S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<std::size_t>(st.st_size) < kCredentialFileMax;
  std::string buffer;
  // The extra byte lets a file of the stated size end without growing the buffer: 100 bytes go
  // into 101, and the next read returns 0. Files without a usable size start at 4096 and double.
  buffer.resize(sized ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because wiping the buffer could change errno.
      const int error = errno;
      common::wipe_string(buffer);
      return Err(read_failure_kind(error));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // Tested on the bytes really read, since a device states no useful size and a file can grow
    // after fstat. Exactly 1048576 bytes pass; one more is refused.
    if (used > kCredentialFileMax) {
      common::wipe_string(buffer);
      return Err(read_failure_kind(EFBIG));
    }
    // With room left, read again; a full buffer must grow first, as a read of zero bytes would
    // look like the end of the file.
    if (used < buffer.size()) continue;
    std::string bigger;
    bigger.resize(buffer.size() * 2);
    bigger.replace(0, used, buffer, 0, used);
    common::wipe_string(buffer);
    buffer = std::move(bigger);
  }
  buffer.resize(used);
  common::SecretText text(std::move(buffer));
  if (!common::is_valid_utf8(text.get())) return Err(std::string_view("invalid data"));
  return text;
}

std::optional<TokenAnswer> read_token_answer(std::string_view body, ExpiresIn rule) {
  core::json::Reader r(body);
  TokenAnswer out;
  std::string token;
  bool has_token = false;
  bool has_expiry = false;
  static constexpr std::array<std::string_view, 2> kFields = {"access_token", "expires_in"};
  core::json::RecordForm form;
  // Both members are optional to the record reader, so that a missing one is judged below by
  // has_token and `rule`.
  form.optional_in_object = 0b11;
  form.optional_in_array = 0b11;
  auto read = core::json::read_record(
      r, rule == ExpiresIn::Raw ? "ImdsResp" : "TokenResp", kFields,
      [&](std::size_t i) -> Result<void, core::json::Error> {
        if (i == 0) {
          QV_TRY_ASSIGN(token, r.read_string());
          has_token = true;
          return {};
        }
        has_expiry = true;
        if (rule == ExpiresIn::Raw) {
          QV_TRY_ASSIGN(std::string_view text, raw_value(r));
          // Copies the text, because the view from raw_value() ends with `body`.
          out.expires_raw.emplace(text);
          return {};
        }
        if (rule == ExpiresIn::OptionalOrNull && r.peek() == core::json::Reader::Token::Null) {
          // A null counts as absent here. Under Optional and Required it reaches read_u64()
          // instead, and under Raw it is kept as the text "null".
          has_expiry = false;
          return r.skip_value();
        }
        QV_TRY_ASSIGN(out.expires_in, core::json::read_u64(r));
        return {};
      },
      form);
  // has_token records presence, not content, so an empty string passes. finish() runs last and
  // refuses anything but blanks after the value.
  const bool ok = read && has_token && (has_expiry || rule != ExpiresIn::Required) && r.finish();
  // Must come before the return below, so that a token from an invalid answer also ends up in a
  // SecretText.
  out.access_token.take(std::move(token));
  if (!ok) return std::nullopt;
  return out;
}

// Latency counts from construction, not from start(). The text behind `kind` and the clock are
// only referred to and must outlive the object.
MintLog::MintLog(std::string_view kind, const common::async::Clock& clock, common::log::Fields context)
    : kind_(kind), clock_(clock), context_(std::move(context)), started_(clock.steady_now()) {}

log::Fields MintLog::fields(bool with_latency) const {
  log::Fields out{{"auth_strategy_kind", std::string(kind_)}};
  if (with_latency) out.push_back({"latency_ms", elapsed_ms(started_, clock_)});
  out.insert(out.end(), context_.begin(), context_.end());
  return out;
}

void MintLog::start() const {
  log::info(kAuthTarget, "auth." + std::string(kind_) + ".mint.start", fields(false));
}

void MintLog::error(std::optional<int> upstream_status) const {
  auto out = fields(true);
  if (upstream_status) out.push_back({"upstream_status", std::to_string(*upstream_status)});
  log::error(kAuthTarget, "auth." + std::string(kind_) + ".mint.error", std::move(out));
}

void MintLog::ok() const { log::info(kAuthTarget, "auth." + std::string(kind_) + ".mint.ok", fields(true)); }

net::Request form_post(std::string url, std::vector<std::pair<std::string, std::string>> fields) {
  net::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = net::FormBody{std::move(fields)};
  return request;
}

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) {
    // The separator depends on `out` holding text, so an empty list gives an empty string and no
    // space leads the result.
    if (!out.empty()) out.push_back(' ');
    out += s;
  }
  return out;
}

common::SecretText exact_secret(std::string_view text) {
  std::string copy;
  // Reserving first means the secret is written once, with no regrowth leaving a partial copy
  // behind.
  copy.reserve(text.size());
  copy.append(text);
  return common::SecretText(std::move(copy));
}

// `pool`, `codes`, `clock`, `log` and the text behind `kind` are not copied into the coroutine, so
// they must stay alive until it has finished.
asio::awaitable<Result<MintedToken, AuthError>> request_token(
    net::Request request, const std::shared_ptr<net::ConnectionPool>& pool, std::string_view kind,
    const TokenStepCodes& codes, ExpiresIn rule, const common::async::Clock& clock, const MintLog* log) {
  const auto fail = [kind](std::string_view code) { return Err(AuthError::rejected_by_upstream(kind, std::string(code))); };
  auto response = co_await send_token_request(std::move(request), pool);
  if (!response) {
    if (classify(response.error()) == SendFailure::BodyUnreadable) co_return fail(codes.unreadable);
    if (log) log->error();
    co_return fail(codes.no_response);
  }
  // Taken over before the status test, so the body of a refused answer is zeroed too.
  common::SecretText body(std::move(response->body));
  if (!http_success(response->status)) {
    if (log) log->error(response->status);
    co_return fail(codes.refused);
  }
  auto answer = read_token_answer(body.get(), rule);
  if (!answer) co_return fail(codes.unreadable);
  // An answer of 3599 gives 3599 seconds, a missing one 3600. Only the numeric field is looked at;
  // ExpiresIn::Raw fills expires_raw instead and so gets the default.
  const auto lifetime = answer->expires_in ? capped_lifetime(*answer->expires_in) : kDefaultTokenLifetime;
  MintedToken minted{exact_secret(answer->access_token.get()), token_expiry(clock.system_now(), lifetime)};
  if (log) log->ok();
  co_return minted;
}

}  // namespace quorvel::tamrix::deployment
