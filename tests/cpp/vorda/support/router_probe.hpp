// Test kit for the platform's layers: run a router to one answer on a
// private io_context, build requests, and a router whose routes answer a
// chosen response and remember what reached them.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorda/router/router.hpp"

namespace quorvel::vorda::testing {

inline Response run(const Router& router, Request request) {
  boost::asio::io_context io;
  std::optional<Response> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await router.call(std::move(request))); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

inline Request request(std::string method, std::string target = "/", net::Headers headers = {},
                       std::string body = {}) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Every value of `name`, exactly as written (names compared as given).
inline std::vector<std::string> header_values(const Response& r, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : r.headers) {
    if (h.name == name) out.push_back(h.value);
  }
  return out;
}

// A router with one route per method at "/" and "/{*rest}" (and an unrouted
// fallback under the router's own 404), each answering `answer` as made by
// `make` and recording the requests it saw.
struct Probe {
  using Make = std::function<Response(const Request&)>;

  explicit Probe(Make make = [](const Request&) { return Response::text(200, "inner"); }) : make_(std::move(make)) {
    for (const char* path : {"/", "/{*rest}"}) {
      MethodRouter methods;
      for (HttpMethod m : {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put, HttpMethod::Delete, HttpMethod::Patch,
                           HttpMethod::Options}) {
        methods.on(m, [this](Request r) -> boost::asio::awaitable<Response> {
          seen.push_back(r);
          co_return make_(seen.back());
        });
      }
      (void)router.route(path, std::move(methods));
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  Router router;
  std::vector<Request> seen;

 private:
  Make make_;
};

}  // namespace quorvel::vorda::testing
