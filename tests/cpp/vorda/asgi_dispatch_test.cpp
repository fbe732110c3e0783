/*
 * Sends scopes and message lists through dispatch and checks the response messages or the error
 * text. The router's mirror handler answers with the request it was given, so a response body
 * reveals how the scope was translated. Tests go through run, which drives the coroutine to its
 * end on one shared router, and call asgi_request directly where the translated request matters
 * more than the answer.
 */
#include "vorda/asgi/asgi_dispatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vorda_test_kit.hpp"

namespace quorvel::vorda::asgi {
namespace {

namespace asio = boost::asio;
using testing::run_task;
using Type = AsgiMessage::Type;

// Answers what reached it: method, target, version, each header, body.
asio::awaitable<Response> mirror(Request r) {
  // The layout is one request line, one line per header, then the body. Tests cut the first line
  // at the first newline and the body after the last one, so a body to be cut out this way must
  // not contain a newline.
  std::string text = r.method + " " + r.target + " " + std::to_string(r.version) + "\n";
  for (const auto& h : r.headers) text += h.name + ": " + h.value + "\n";
  text += r.body;
  Response out = Response::text(200, std::move(text));
  // The capitals are here so a test can see response header names being lower-cased.
  out.headers.push_back({"X-Mixed-Case", "kept"});
  co_return out;
}

// The throw comes after the chunks have been sent, so a failing stream has already delivered
// something by then.
Response streamed(std::vector<std::string> chunks, bool throw_after) {
  Response out;
  out.headers.push_back({"content-type", "text/plain"});
  // The chunks are captured by value because the stream runs after this function has returned. The
  // coroutine reads them through the closure, so the response holding the closure must outlive the
  // run.
  out.stream = [chunks, throw_after](BodySink& sink) -> asio::awaitable<void> {
    for (const auto& c : chunks) (void)co_await sink.send(c);
    if (throw_after) throw std::runtime_error("producer broke");
  };
  return out;
}

std::shared_ptr<const Router> test_router() {
  auto router = std::make_shared<Router>();
  // Both spellings of the spaced path are registered, so neither would end in the fallback. The
  // mirrored target then tells which one was used.
  for (const char* path : {"/m", "/a%20b", "/a b"}) {
    // A new MethodRouter is needed for each path because route takes it by move.
    MethodRouter methods;
    for (HttpMethod m : {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put}) methods.on(m, mirror);
    EXPECT_TRUE(router->route(path, std::move(methods)));
  }
  EXPECT_TRUE(router->route("/", HttpMethod::Get, mirror));
  EXPECT_TRUE(router->route("/empty", HttpMethod::Get, [](Request) -> asio::awaitable<Response> {
    co_return Response{204, {}, {}, {}, {}};
  }));
  // The empty second chunk is there to show that it produces no message of its own.
  EXPECT_TRUE(router->route("/three", HttpMethod::Get, [](Request) -> asio::awaitable<Response> {
    co_return streamed({"a", "", "b", "c"}, false);
  }));
  EXPECT_TRUE(router->route("/none", HttpMethod::Get, [](Request) -> asio::awaitable<Response> {
    co_return streamed({}, false);
  }));
  EXPECT_TRUE(router->route("/broken", HttpMethod::Get, [](Request) -> asio::awaitable<Response> {
    co_return streamed({"x"}, true);
  }));
  // A stream that never ends, as an event stream does not.
  EXPECT_TRUE(router->route("/endless", HttpMethod::Get, [](Request) -> asio::awaitable<Response> {
    Response out;
    out.stream = [](BodySink& sink) -> asio::awaitable<void> {
      // The loop does not look at what send returns, so nothing in it ends the stream. The test
      // asks for this path with HEAD, which must not start it.
      for (;;) (void)co_await sink.send("tick");
    };
    co_return out;
  }));
  // 1 MiB chunks, `count` of them (0: without end).
  for (const auto& [path, count] : {std::pair<const char*, int>{"/at-cap", 64}, {"/past-cap", 65}, {"/endless-big", 0}}) {
    EXPECT_TRUE(router->route(path, HttpMethod::Get, [count](Request) -> asio::awaitable<Response> {
      Response out;
      out.stream = [count](BodySink& sink) -> asio::awaitable<void> {
        const std::string mib(std::size_t{1} << 20, 'x');
        for (int i = 0; count == 0 || i < count; ++i) {
          // A false result from send means the sink takes no more. With a count of 0 this return
          // is the loop's one way out.
          if (!co_await sink.send(mib)) co_return;
        }
      };
      co_return out;
    }));
  }
  // The target is echoed with its query, so a test can tell this answer from a mirrored one.
  router->fallback([](Request r) -> asio::awaitable<Response> { co_return Response::text(404, "no " + r.target); });
  return router;
}

// Gives a scope that dispatch accepts for a known path. The raw path, query and headers stay at
// their defaults for the tests to change.
AsgiScope scope(std::string method, std::string path) {
  AsgiScope s;
  s.type = "http";
  s.http_version = "1.1";
  s.method = std::move(method);
  s.path = std::move(path);
  return s;
}

// Even a request without a body needs this one closing message, since an empty list counts as
// incomplete.
std::vector<AsgiMessage> one_body(std::string body = {}) { return {AsgiMessage::request(std::move(body), false)}; }

Result<std::vector<AsgiMessage>, AsgiError> run(AsgiScope s, std::vector<AsgiMessage> messages) {
  // The router is built on the first call and then shared by the tests. That works because the
  // handlers keep no state between requests.
  static const std::shared_ptr<const Router> router = test_router();
  return run_task(dispatch(router, std::move(s), std::move(messages)));
}

// The text body of a successful dispatch (every body message joined).
std::string body_of(const Result<std::vector<AsgiMessage>, AsgiError>& out) {
  // A failure becomes text too, so a comparison against an expected body prints the error instead
  // of reading a missing value.
  if (!out) return "error: " + out.error().to_string();
  std::string text;
  // Joining starts at 1 because message 0 is the response start.
  for (std::size_t i = 1; i < out->size(); ++i) text += (*out)[i].body;
  return text;
}

TEST(AsgiDispatch, ErrorTextsOfEveryKind) {
  // Quoted input is escaped in the text: a double quote gains a backslash and a line feed shows as
  // \n. Messages without quoted input, such as the body stream one, carry their detail as it is.
  const std::pair<AsgiError, std::string> cases[] = {
      {AsgiError::invalid_scope("x"), "invalid ASGI scope: x"},
      {AsgiError::invalid_method("G T", "invalid HTTP method"), "invalid HTTP method \"G T\": invalid HTTP method"},
      {AsgiError::invalid_uri("/a\"b", "invalid uri character"),
       "invalid request URI \"/a\\\"b\": invalid uri character"},
      {AsgiError::invalid_header("x\n", "m"), "invalid header \"x\\n\": m"},
      {AsgiError::build_request("max size reached"), "failed to build request: max size reached"},
      {AsgiError::incomplete_body(),
       "incomplete request body: the request-message stream ended while more_body was still true (terminal "
       "http.request event missing)"},
      {AsgiError::unexpected_message("http.request", "http.disconnect"),
       "unexpected ASGI message: expected http.request, got http.disconnect"},
      {AsgiError::body_stream("boom"), "response body stream error: boom"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text) << error.kind_name();
  EXPECT_EQ(type_name(Type::ResponseStart), "http.response.start");
  EXPECT_EQ(type_name(Type::ResponseBody), "http.response.body");
}

TEST(AsgiDispatch, RequestMessagesGiveTheBodyOrTheFirstFault) {
  using M = AsgiMessage;
  struct Case {
    const char* name;
    std::vector<M> messages;
    std::string body;  // or the error text
  };
  const std::string incomplete = AsgiError::incomplete_body().to_string();
  // Messages are read in order until the first request with more_body false. Whatever follows that
  // one is never a fault, while a message of another type before it is named in the error.
  const Case cases[] = {
      {"two parts, then a disconnect never read",
       {M::request("ab", true), M::request("cd", false), M::disconnect()},
       "abcd"},
      {"messages after the last are not examined", {M::request("x", false), M::response_start(200, {})}, "x"},
      {"empty list", {}, incomplete},
      {"last still has more", {M::request("ab", true), M::request("cd", true)}, incomplete},
      {"disconnect first", {M::disconnect()}, "unexpected ASGI message: expected http.request, got http.disconnect"},
      {"response body inside",
       {M::request("a", true), M::response_body("b", false)},
       "unexpected ASGI message: expected http.request, got http.response.body"},
      {"response start", {M::response_start(200, {})},
       "unexpected ASGI message: expected http.request, got http.response.start"},
  };
  for (const auto& c : cases) {
    auto out = run(scope("POST", "/m"), c.messages);
    // For "POST /m 11\nabcd" the last newline is at index 10, so the cut starts at 11 and leaves
    // "abcd".
    const std::string got = out ? body_of(out).substr(body_of(out).rfind('\n') + 1) : out.error().to_string();
    EXPECT_EQ(got, c.body) << c.name;
  }
  // The body fault wins over every fault of the scope.
  AsgiScope bad = scope("G T", "/m");
  // The scope now has a bad type as well as a bad method, and the message list is empty. The kind
  // checked below shows that the messages are read before the scope is examined.
  bad.type = "websocket";
  auto out = run(bad, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), AsgiError::Kind::IncompleteBody);
}

TEST(AsgiDispatch, ScopeFaultsInOrder) {
  struct Case {
    const char* name;
    AsgiScope scope;
    std::string error;
  };
  // Each row starts from a valid GET of /m and states just its difference, so the error can come
  // from nothing else.
  auto with = [](auto change) {
    AsgiScope s = scope("GET", "/m");
    change(s);
    return s;
  };
  const Case cases[] = {
      {"websocket", with([](AsgiScope& s) { s.type = "websocket"; }),
       "invalid ASGI scope: expected scope type \"http\", got \"websocket\""},
      {"scope type before method", with([](AsgiScope& s) { s.type = "lifespan", s.method = "G T"; }),
       "invalid ASGI scope: expected scope type \"http\", got \"lifespan\""},
      {"method with a space", with([](AsgiScope& s) { s.method = "G T"; }),
       "invalid HTTP method \"G T\": invalid HTTP method"},
      {"empty method", with([](AsgiScope& s) { s.method = ""; }), "invalid HTTP method \"\": invalid HTTP method"},
      {"space in the path", with([](AsgiScope& s) { s.path = "/a b"; }),
       "invalid request URI \"/a b\": invalid uri character"},
      {"control byte in the query", with([](AsgiScope& s) { s.query_string = "a=\x01"; }),
       "invalid request URI \"/m?a=\\u{1}\": invalid uri character"},
      {"non-ASCII raw path", with([](AsgiScope& s) { s.raw_path = "/\xff"; }),
       "invalid request URI \"/\xef\xbf\xbd\": invalid uri character"},
      {"URI before headers", with([](AsgiScope& s) { s.path = "/<", s.headers = {{"x", "\n"}}; }),
       "invalid request URI \"/<\": invalid uri character"},
      {"line feed in a value", with([](AsgiScope& s) { s.headers = {{"ok", "1"}, {"x", "a\nb"}}; }),
       "invalid header \"x\": invalid header value: failed to parse header value"},
      {"DEL in a value", with([](AsgiScope& s) { s.headers = {{"x", "a\x7f"}}; }),
       "invalid header \"x\": invalid header value: failed to parse header value"},
      {"space in a name", with([](AsgiScope& s) { s.headers = {{"x y", "1"}}; }),
       "invalid header \"x y\": invalid header name: invalid HTTP header name"},
      {"empty name", with([](AsgiScope& s) { s.headers = {{"", "1"}}; }),
       "invalid header \"\": invalid header name: invalid HTTP header name"},
      {"name lossily decoded", with([](AsgiScope& s) { s.headers = {{"\xc3", "1"}}; }),
       "invalid header \"\xef\xbf\xbd\": invalid header name: invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    // The message list is complete here, because a fault in it would hide the scope's fault.
    auto out = run(c.scope, one_body());
    ASSERT_FALSE(out) << c.name << ": " << body_of(out);
    EXPECT_EQ(out.error().to_string(), c.error) << c.name;
  }
}

TEST(AsgiDispatch, WhatOfTheScopeReachesTheRequest) {
  struct Case {
    const char* name;
    AsgiScope scope;
    std::string first_line;  // method, target, version
  };
  auto with = [](auto change) {
    AsgiScope s = scope("GET", "/m");
    change(s);
    return s;
  };
  // A non-empty raw path is used as it stands, even when the decoded path would be refused.
  // Versions become two digits, so 1.0 gives 10 and 2 gives 20. Text that is not recognised, such
  // as one with a leading space, falls back to 11.
  const Case cases[] = {
      {"upper-case scope type", with([](AsgiScope& s) { s.type = "HTTP"; }), "GET /m 11"},
      {"raw path wins", with([](AsgiScope& s) { s.path = "/a b", s.raw_path = "/a%20b"; }), "GET /a%20b 11"},
      {"empty raw path falls back", with([](AsgiScope& s) { s.raw_path = ""; }), "GET /m 11"},
      {"empty path and no raw path", with([](AsgiScope& s) { s.path = ""; }), "GET / 11"},
      {"query appended", with([](AsgiScope& s) { s.query_string = "x=1"; }), "GET /m?x=1 11"},
      {"fragment dropped", with([](AsgiScope& s) { s.path = "/m#frag"; }), "GET /m 11"},
      {"braces in the query pass", with([](AsgiScope& s) { s.query_string = "q={a:1}"; }), "GET /m?q={a:1} 11"},
      {"version 1", with([](AsgiScope& s) { s.http_version = "1"; }), "GET /m 11"},
      {"version 1.0", with([](AsgiScope& s) { s.http_version = "1.0"; }), "GET /m 10"},
      {"version 2", with([](AsgiScope& s) { s.http_version = "2"; }), "GET /m 20"},
      {"version 2.0", with([](AsgiScope& s) { s.http_version = "2.0"; }), "GET /m 20"},
      {"version 3.0", with([](AsgiScope& s) { s.http_version = "3.0"; }), "GET /m 30"},
      {"version untrimmed", with([](AsgiScope& s) { s.http_version = " 1.0"; }), "GET /m 11"},
  };
  for (const auto& c : cases) {
    auto out = run(c.scope, one_body());
    const std::string body = body_of(out);
    // If the dispatch failed, this line holds the error text and the mismatch shows it.
    EXPECT_EQ(body.substr(0, body.find('\n')), c.first_line) << c.name;
  }
  // "get" is an extension method, no GET: the router answers 405 for it.
  auto lower = run(scope("get", "/m"), one_body());
  ASSERT_TRUE(lower);
  EXPECT_EQ((*lower)[0].status, 405);
  // Stopping before the router lets the method be read as it was given, which the 405 answer alone
  // does not show.
  auto kept = asgi_request(scope("get", "/m"), one_body());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->method, "get");
  // The quotes and braces of JSON that clients put in paths unescaped pass.
  auto json_path = asgi_request(scope("GET", "/q/{\"a\":1}"), one_body());
  ASSERT_TRUE(json_path) << json_path.error().to_string();
  EXPECT_EQ(json_path->target, "/q/{\"a\":1}");
}

TEST(AsgiDispatch, HeadersArriveInOrderAndAnswerInLowerCase) {
  AsgiScope s = scope("PUT", "/m");
  // Request names are lower-cased on the way in, but the two equal names stay separate and in
  // order. A tab and non-ASCII bytes are allowed in a value, where a line feed or DEL is not.
  s.headers = {{"X-Dup", "1"}, {"x-dup", "2"}, {"x-tab", "a\tb"}, {"x-high", "caf\xc3\xa9"}};
  auto out = run(s, one_body("payload"));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(body_of(out), "PUT /m 11\nx-dup: 1\nx-dup: 2\nx-tab: a\tb\nx-high: caf\xc3\xa9\npayload");
  const AsgiMessage& start = (*out)[0];
  EXPECT_EQ(start.type, Type::ResponseStart);
  EXPECT_EQ(start.status, 200);
  // The content type set by Response::text comes first and the handler's own header after it, so
  // the order is kept on the way out as well.
  const AsgiHeaders expected = {{"content-type", "text/plain; charset=utf-8"}, {"x-mixed-case", "kept"}};
  EXPECT_EQ(start.headers, expected);
  // No content length is added to the request.
  EXPECT_EQ(body_of(out).find("content-length"), std::string::npos);
}

TEST(AsgiDispatch, DistinctHeaderNamesAreBounded) {
  AsgiScope s = scope("GET", "/m");
  // The names h0, h1 and so on fill the limit exactly. With the repeat there is one entry more
  // than the limit, and the request must still build, so names are counted and not entries.
  for (std::size_t i = 0; i < kMaxDistinctHeaderNames; ++i) s.headers.push_back({"h" + std::to_string(i), "v"});
  s.headers.push_back({"h0", "again"});  // a repeat adds no name
  EXPECT_TRUE(asgi_request(s, one_body()));
  // One new name takes the count past the limit, and the whole request is refused instead of
  // losing the header.
  s.headers.push_back({"one-more", "v"});
  auto refused = asgi_request(s, one_body());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "failed to build request: max size reached");
}

TEST(AsgiDispatch, ResponseBodiesBecomeBodyMessages) {
  using M = AsgiMessage;
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::vector<M> body_messages;
  };
  // An answer closes with a body message whose more_body is false, even when there is nothing to
  // send. With three chunks the flag is true, true, false, so the last chunk itself closes the
  // body and no empty message trails it.
  const Case cases[] = {
      {"no body", "GET", "/empty", {M::response_body("", false)}},
      {"stream without chunks", "GET", "/none", {M::response_body("", false)}},
      {"three chunks (an empty one sends nothing)",
       "GET",
       "/three",
       {M::response_body("a", true), M::response_body("b", true), M::response_body("c", false)}},
      {"a HEAD answer has no body", "HEAD", "/m", {M::response_body("", false)}},
      {"a streamed HEAD answer neither", "HEAD", "/three", {M::response_body("", false)}},
      {"an endless stream is not run for HEAD", "HEAD", "/endless", {M::response_body("", false)}},
      {"the fallback answers", "GET", "/elsewhere?q", {M::response_body("no /elsewhere?q", false)}},
  };
  for (const auto& c : cases) {
    auto out = run(scope(c.method, c.path), one_body());
    ASSERT_TRUE(out) << c.name << ": " << out.error().to_string();
    // The extra one is the response start. This has to be an ASSERT, because the loop below
    // indexes by the expected count.
    ASSERT_EQ(out->size(), 1 + c.body_messages.size()) << c.name;
    EXPECT_EQ((*out)[0].type, Type::ResponseStart) << c.name;
    for (std::size_t i = 0; i < c.body_messages.size(); ++i) EXPECT_EQ((*out)[i + 1], c.body_messages[i]) << c.name;
  }
  // The path has handlers for GET, POST and PUT and none for HEAD, so the 200 shows that HEAD is
  // answered by the GET handler with its body removed.
  auto head = run(scope("HEAD", "/m"), one_body());
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)[0].status, 200);
  auto empty = run(scope("GET", "/empty"), one_body());
  EXPECT_EQ((*empty)[0].status, 204);
  // The handler set no headers and dispatch adds none, not even a content length.
  EXPECT_TRUE((*empty)[0].headers.empty());
}

TEST(AsgiDispatch, AFailingStreamDiscardsWhatItGathered) {
  // The handler had already sent "x" when it threw. The caller gets the error alone, with no start
  // message and no partial body.
  auto out = run(scope("GET", "/broken"), one_body());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "response body stream error: producer broke");
}

TEST(AsgiDispatch, AGatheredBodyIsBoundedSoAnEndlessStreamEnds) {
  const std::string past = "response body stream error: gathered response exceeded 67108864 bytes";
  struct Case {
    const char* path;
    const char* error;  // nullptr: answered
  };
  // The rows hold plain pointers into past, so that string must stay alive and unchanged for the
  // whole loop. A body that reaches the limit exactly is answered; one that goes beyond it is an
  // error, not a shortened body.
  for (const Case c : {Case{"/at-cap", nullptr}, Case{"/past-cap", past.c_str()}, Case{"/endless-big", past.c_str()}}) {
    auto out = run(scope("GET", c.path), one_body());
    if (c.error == nullptr) {
      ASSERT_TRUE(out) << c.path << ": " << out.error().to_string();
      // 64 chunks and the response start make 65 messages, so chunks are passed on one by one and
      // not merged.
      EXPECT_EQ(out->size(), 65u) << c.path;
      EXPECT_EQ(body_of(out).size(), kMaxGatheredResponse) << c.path;
    } else {
      ASSERT_FALSE(out) << c.path;
      EXPECT_EQ(out.error().to_string(), c.error) << c.path;
    }
  }
}

}  // namespace
}  // namespace quorvel::vorda::asgi
