// A fuzz target for the router's path matching: request targets against a
// fixed set of routes whose literal, capture and rest-capture pieces
// overlap, nested under a prefix with its own fallback, behind one layer.
// Each answer is checked against a matcher written from the rules alone:
// of the templates that fit a path, the one whose pieces, read left to
// right, prefer literal to capture to rest-capture wins; no template gives
// the fallback of the longest prefix the path lies under, else 404; a
// matched path without a service for the method gives 405 with "Allow";
// HEAD is served by GET. An input's first byte picks the method, the rest
// is the target. In the test suite it runs a fixed corpus and a few
// thousand seeded random targets; for long runs build it by hand with
// libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -DQUORVEL_ROUTER_PATH_LIBFUZZER -Isrc
//     tests/cpp/vorda/router_path_fuzz_test.cpp src/vorda/router/*.cpp src/vorda/error/*.cpp ...
// and run the binary.
#include <boost/asio/io_context.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/percent_decode.hpp"
#include "vorda/router/router.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::vorda::HttpMethod;
using quorvel::vorda::Layer;
using quorvel::vorda::MethodRouter;
using quorvel::vorda::Request;
using quorvel::vorda::Response;
using quorvel::vorda::Router;
using quorvel::vorda::Service;

struct RouteRow {
  std::string_view path;  // the template as the router sees it
  bool post;              // served for POST as well as GET
};

// The nested router's routes, mounted under kPrefix.
constexpr std::string_view kPrefix = "/api";
constexpr std::array<RouteRow, 3> kNestedRoutes = {{
    {"/", false},
    {"/items/{id}", true},
    {"/items/{id}/{*tail}", false},
}};

// Overlapping on purpose: a literal beside a capture beside a rest-capture
// at one level, and paths that only backtracking finds.
constexpr std::array<RouteRow, 13> kRootRoutes = {{
    {"/", false},
    {"/users", true},
    {"/users/me", false},
    {"/users/{id}", true},
    {"/users/{id}/posts/{post}", false},
    {"/users/me/posts/latest", false},
    {"/files/{*path}", true},
    {"/files/readme", false},
    {"/{a}/{b}/c", false},
    {"/{a}/{b}/{*rest}", false},
    {"/x/{b}/{c}", true},
    {"/a/", false},
    {"/{a}", false},
}};

constexpr std::array<std::string_view, 8> kMethods = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "get", ""};

// Answers with the template it serves and what the router handed it.
Service echo(std::string served) {
  return [served = std::move(served)](Request request) -> asio::awaitable<Response> {
    Response r;
    r.body = served;
    r.headers.push_back({"x-matched", request.matched_route});
    for (const auto& p : request.params) r.headers.push_back({"p-" + p.name, p.value});
    co_return r;
  };
}

const Layer kMarkLayer = [](Service inner) -> Service {
  return [inner = std::move(inner)](Request request) -> asio::awaitable<Response> {
    Response r = co_await inner(std::move(request));
    r.headers.push_back({"x-layer", "1"});
    co_return r;
  };
};

std::string joined(std::string_view prefix, std::string_view path) {
  return path == "/" ? std::string(prefix) : std::string(prefix) + std::string(path);
}

MethodRouter methods_for(const RouteRow& row, const std::string& full) {
  MethodRouter m;
  m.on(HttpMethod::Get, echo(full));
  if (row.post) m.on(HttpMethod::Post, echo(full));
  return m;
}

const Router& router() {
  static const Router built = [] {
    Router nested;
    for (const auto& row : kNestedRoutes) {
      if (!nested.route(row.path, methods_for(row, joined(kPrefix, row.path)))) std::abort();
    }
    nested.fallback([](Request request) -> asio::awaitable<Response> {
      Response r;
      r.status = 404;
      r.body = "api fallback";
      r.headers.push_back({"x-matched", request.matched_route});
      co_return r;
    });
    Router root;
    for (const auto& row : kRootRoutes) {
      if (!root.route(row.path, methods_for(row, std::string(row.path)))) std::abort();
    }
    if (!root.nest(kPrefix, std::move(nested))) std::abort();
    root.layer(kMarkLayer);
    return root;
  }();
  return built;
}

// ---- the matcher written from the rules ----

enum class PieceKind { Literal, Capture, Rest };

struct TemplatePiece {
  PieceKind kind;
  std::string text;  // the literal or the capture's name
};

struct KnownRoute {
  std::string path;
  std::vector<TemplatePiece> pieces;
  bool post;
};

std::vector<TemplatePiece> pieces_of(std::string_view path) {
  std::vector<TemplatePiece> out;
  if (path == "/") return out;
  std::size_t at = 1;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string_view text =
        path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (text.starts_with("{*")) {
      out.push_back({PieceKind::Rest, std::string(text.substr(2, text.size() - 3))});
    } else if (text.starts_with("{")) {
      out.push_back({PieceKind::Capture, std::string(text.substr(1, text.size() - 2))});
    } else {
      out.push_back({PieceKind::Literal, std::string(text)});
    }
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

const std::vector<KnownRoute>& known_routes() {
  static const std::vector<KnownRoute> all = [] {
    std::vector<KnownRoute> out;
    for (const auto& row : kRootRoutes) out.push_back({std::string(row.path), pieces_of(row.path), row.post});
    for (const auto& row : kNestedRoutes) {
      const std::string full = joined(kPrefix, row.path);
      out.push_back({full, pieces_of(full), row.post});
    }
    return out;
  }();
  return all;
}

struct PathPiece {
  std::string_view text;
  std::size_t offset;  // where it starts in the path
};

// A path's pieces between slashes; "" and "/" have none.
std::vector<PathPiece> split(std::string_view path) {
  std::vector<PathPiece> out;
  if (path.empty() || path == "/") return out;
  std::size_t at = path.front() == '/' ? 1 : 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) {
      out.push_back({path.substr(at), at});
      return out;
    }
    out.push_back({path.substr(at, slash - at), at});
    at = slash + 1;
  }
}

std::string decoded(std::string_view raw) { return quorvel::common::percent_decode(raw).value_or(std::string(raw)); }

// The captures when `route` fits the path's pieces, else false.
bool fits(const KnownRoute& route, std::string_view path, const std::vector<PathPiece>& pieces,
          std::vector<std::pair<std::string, std::string>>& params) {
  params.clear();
  for (std::size_t i = 0; i < route.pieces.size(); ++i) {
    const TemplatePiece& t = route.pieces[i];
    if (i >= pieces.size()) return false;
    switch (t.kind) {
      case PieceKind::Literal:
        if (pieces[i].text != t.text) return false;
        break;
      case PieceKind::Capture:
        if (pieces[i].text.empty()) return false;
        params.emplace_back(t.text, decoded(pieces[i].text));
        break;
      case PieceKind::Rest: {
        const std::string_view rest = path.substr(pieces[i].offset);
        if (rest.empty()) return false;
        params.emplace_back(t.text, decoded(rest));
        return true;
      }
    }
  }
  return route.pieces.size() == pieces.size();
}

bool preferred(const KnownRoute& a, const KnownRoute& b) {
  for (std::size_t i = 0; i < a.pieces.size() && i < b.pieces.size(); ++i) {
    if (a.pieces[i].kind != b.pieces[i].kind) return a.pieces[i].kind < b.pieces[i].kind;
  }
  return false;
}

// "status\nbody\nname=value\n...": all a test answer carries.
std::string describe(const Response& r) {
  std::string out = std::to_string(r.status) + "\n" + r.body + "\n";
  for (const auto& h : r.headers) out += h.name + "=" + h.value + "\n";
  return out;
}

std::string expected(std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  const auto pieces = split(path);
  const KnownRoute* best = nullptr;
  std::vector<std::pair<std::string, std::string>> best_params;
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& route : known_routes()) {
    if (!fits(route, path, pieces, params)) continue;
    if (best == nullptr || preferred(route, *best)) {
      best = &route;
      best_params = params;
    }
  }
  Response r;
  if (best == nullptr) {
    const bool under = path.starts_with(kPrefix) && (path.size() == kPrefix.size() || path[kPrefix.size()] == '/');
    if (under) {
      r.body = "api fallback";
      r.headers.push_back({"x-matched", ""});
    }
    r.status = 404;
  } else if (method == "GET" || method == "HEAD" || (method == "POST" && best->post)) {
    r.body = best->path;
    r.headers.push_back({"x-matched", best->path});
    for (auto& [name, value] : best_params) r.headers.push_back({"p-" + name, value});
  } else {
    r.status = 405;
    r.headers.push_back({"allow", best->post ? "GET,POST,HEAD" : "GET,HEAD"});
  }
  r.headers.push_back({"x-layer", "1"});
  return describe(r);
}

// Routes one request, or "" when the answer is the one due.
std::string check_route(std::string_view method, std::string_view target) {
  static asio::io_context io;
  Request request;
  request.method = std::string(method);
  request.target = std::string(target);
  const Response answer = quorvel::common::async::run_blocking(io, router().call(std::move(request)));
  const std::string got = describe(answer);
  const std::string due = expected(method, target);
  return got == due ? std::string() : "answered\n" + got + "where due\n" + due;
}

std::string check_input(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return {};
  return check_route(kMethods[data[0] % kMethods.size()],
                     std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
}

}  // namespace

extern "C" int quorvel_fuzz_router_path(const std::uint8_t* data, std::size_t size) {
  if (!check_input(data, size).empty()) std::abort();
  return 0;
}

#ifdef QUORVEL_ROUTER_PATH_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quorvel_fuzz_router_path(data, size);
}
#else
#include <gtest/gtest.h>

namespace {

TEST(RouterPathFuzz, CorpusAndRandomTargetsFindTheRouteTheRulesGive) {
  std::string many(2 * 5000, '/');
  for (std::size_t i = 0; i < many.size(); i += 2) many[i + 1] = 'a';
  const std::vector<std::string> corpus = {
      "",
      "/",
      "//",
      "/users",
      "/users/",
      "/users/me",
      "/users/me/",
      "/users/7",
      "/users/me/posts/latest",
      "/users/me/posts/7",  // found only by backing out of the literal "me"
      "/users/x/c",
      "/users/x/d",
      "/files",
      "/files/",
      "/files/readme",
      "/files/readme/",
      "/files//x",
      "/files/a%2Fb/c%20d",
      "/files/%zz",
      "/x/1/2",
      "/x/1/c",
      "/x//c",
      "/a/",
      "/a",
      "/a//",
      "/api",
      "/api/",
      "/api/items",
      "/api/items/5",
      "/api/items/5/",
      "/api/items/5/x/y",
      "/api/nothing",
      "/apix",
      "/apix/a",
      "/api?x=/users",
      "/users/%41?q",
      "?",
      "*",
      "users",
      "/caf\xc3\xa9",
      std::string("/\0/\0", 4),
      "/%/%%/%2",
      many,
  };
  for (const auto& target : corpus) {
    for (const auto method : kMethods) {
      EXPECT_EQ(check_route(method, target), "") << method << " " << ::testing::PrintToString(target.substr(0, 200));
    }
  }

  const std::vector<std::string> pieces = {
      "",  "users", "me",     "posts", "latest", "files", "readme", "api", "items", "x", "c",     "a", "%41",  "%2F",
      "%", "%zz",   "%C3%A9", "a b",   "\xff",   ".",     "..",     "*",   "{id}",  "0", "api?x", "?", "a%2Fb"};
  std::mt19937 rng(20250612);
  for (int i = 0; i < 4000; ++i) {
    std::string target;
    if (rng() % 12 == 0) {
      // Raw bytes, slashes among them.
      for (int k = static_cast<int>(rng() % 24); k > 0; --k) {
        target += rng() % 4 == 0 ? '/' : static_cast<char>(rng() % 256);
      }
    } else {
      if (rng() % 10 != 0) target += '/';
      for (int k = static_cast<int>(rng() % 7); k > 0; --k) {
        target += pieces[rng() % pieces.size()];
        if (k > 1) target += '/';
      }
      if (rng() % 6 == 0) target += '/';
      if (rng() % 6 == 0) target += "?q=/users/me";
    }
    const auto method = kMethods[rng() % 10 < 6 ? 0 : rng() % kMethods.size()];
    ASSERT_EQ(check_route(method, target), "") << method << " " << ::testing::PrintToString(target);
  }
}

}  // namespace
#endif
