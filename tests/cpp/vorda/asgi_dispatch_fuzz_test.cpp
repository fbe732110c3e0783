// A fuzz target for the ASGI bridge's dispatch: a scope and a message list
// built from the input bytes either answer (a start first, then body
// messages whose more_body is true on all but the last, the body the
// router echoed) or fail with one typed error whose text is its kind's; no
// input crashes or throws. In the suite it runs seeded random inputs; for
// long runs build it with libFuzzer and -DQUORVEL_ASGI_DISPATCH_LIBFUZZER.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "vorda/asgi/asgi_dispatch.hpp"
#include "vorda_test_kit.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::vorda::BodySink;
using quorvel::vorda::Request;
using quorvel::vorda::Response;
using quorvel::vorda::Router;
using quorvel::vorda::asgi::AsgiError;
using quorvel::vorda::asgi::AsgiMessage;
using quorvel::vorda::asgi::AsgiScope;
using quorvel::vorda::asgi::dispatch;

// Reads the input as a stream of choices; past its end every read is 0.
class Choices {
 public:
  explicit Choices(std::string_view data) : data_(data) {}
  std::uint8_t byte() { return at_ < data_.size() ? static_cast<std::uint8_t>(data_[at_++]) : 0; }
  // Short texts drawn mostly from the bytes that matter to the checks.
  std::string text() {
    static constexpr std::string_view kAlphabet = "/?#%aZ0 \t\r\n\"\\{}<>:\x01\x7f\x80\xc3\xa9\xff.-~=&";
    const std::size_t n = byte() % 12;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = byte();
      out += b < 200 ? kAlphabet[b % kAlphabet.size()] : static_cast<char>(byte());
    }
    return out;
  }
  std::string pick(std::initializer_list<std::string_view> options) {
    const std::uint8_t b = byte();
    if (b % 4 == 3) return text();
    return std::string(options.begin()[b % options.size()]);
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

std::shared_ptr<const Router> echo_router() {
  auto router = std::make_shared<Router>();
  router->fallback([](Request r) -> asio::awaitable<Response> {
    Response out = Response::text(200, r.body);
    out.headers.push_back({"X-Target", r.target});
    if (r.target.find("stream") != std::string::npos) {
      std::string body = r.body;
      out.stream = [body](BodySink& sink) -> asio::awaitable<void> {
        for (char c : body) (void)co_await sink.send(std::string_view(&c, 1));
      };
    }
    co_return out;
  });
  return router;
}

// Returns a description of the violated property, or nullptr.
const char* check_one(std::string_view data, bool* answered = nullptr) {
  static const std::shared_ptr<const Router> router = echo_router();
  Choices in(data);
  AsgiScope scope;
  scope.type = in.pick({"http", "HTTP", "websocket"});
  scope.http_version = in.pick({"1.1", "1.0", "2", "3.0"});
  scope.method = in.pick({"GET", "POST", "HEAD", "get"});
  scope.path = in.pick({"/", "/stream", "/a%20b", ""});
  if (in.byte() % 2) scope.raw_path = in.pick({"/stream", "", "/x"});
  scope.query_string = in.pick({"", "a=1", "b"});
  for (std::size_t n = in.byte() % 4; n > 0; --n) scope.headers.emplace_back(in.pick({"x", "Y-Z"}), in.text());
  std::vector<AsgiMessage> messages;
  std::string body;
  for (std::size_t n = in.byte() % 5; n > 0; --n) {
    const std::uint8_t kind = in.byte();
    if (kind % 7 == 6) {
      messages.push_back(AsgiMessage::disconnect());
    } else if (kind % 7 == 5) {
      messages.push_back(AsgiMessage::response_body(in.text(), false));
    } else {
      messages.push_back(AsgiMessage::request(in.text(), kind % 2 == 1));
    }
  }
  bool terminal = false;
  for (const auto& m : messages) {
    if (m.type != AsgiMessage::Type::Request) break;
    body += m.body;
    if (!m.more_body) {
      terminal = true;
      break;
    }
  }

  auto out = quorvel::vorda::testing::run_task(dispatch(router, scope, messages));
  if (!out) {
    const std::string text = out.error().to_string();
    if (out.error().kind_name().empty() || text.empty()) return "untyped error";
    if (terminal && out.error().kind() == AsgiError::Kind::IncompleteBody) return "complete body called incomplete";
    if (out.error().kind() == AsgiError::Kind::BodyStream) return "the echo's body cannot fail";
    return nullptr;
  }
  if (answered != nullptr) *answered = true;
  if (!terminal) return "answered without a terminal request message";
  if (out->size() < 2 || (*out)[0].type != AsgiMessage::Type::ResponseStart) return "no start first";
  std::string got;
  for (std::size_t i = 1; i < out->size(); ++i) {
    const AsgiMessage& m = (*out)[i];
    if (m.type != AsgiMessage::Type::ResponseBody) return "not a body message";
    if (m.more_body != (i + 1 < out->size())) return "more_body out of place";
    got += m.body;
  }
  const bool head = scope.method == "HEAD";
  if (got != (head ? std::string() : body)) return "body changed on the way";
  return nullptr;
}

}  // namespace

#ifdef QUORVEL_ASGI_DISPATCH_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (check_one(std::string_view(reinterpret_cast<const char*>(data), size)) != nullptr) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

TEST(AsgiDispatchFuzz, EveryInputAnswersOrFailsTyped) {
  std::mt19937_64 rng(20261231);
  std::size_t answered = 0;
  std::size_t failed = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string data(static_cast<std::size_t>(rng() % 96), '\0');
    for (char& c : data) c = static_cast<char>(rng());
    bool ok = false;
    ASSERT_EQ(check_one(data, &ok), nullptr) << "input " << i;
    ++(ok ? answered : failed);
  }
  // Both roads are walked.
  EXPECT_GT(answered, 100u);
  EXPECT_GT(failed, 100u);
}
#endif
