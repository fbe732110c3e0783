// What the client tests share: the loopback fake reached under the name
// svc.test (net's test routes), a resolver that answers a documentation
// address for the routed names and the table's own answers for others (with
// a resolver of its own the guard has no test exemption: a name it cannot
// resolve is not sent), and a loop to run requests on.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <map>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "net/address_guard.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"
#include "vorda/clients/http_client.hpp"

namespace quorvel::vorda::testing {

namespace asio = boost::asio;
using net::testing::FakeHttpServer;
using net::testing::Reply;

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() { route({}); }
  ~ClientTest() override {
    io_.restart();
    io_.poll();
    net::clear_test_routes();
  }

  // svc.test goes to the fake, and every host in `more` to its port.
  void route(std::map<std::string, std::uint16_t> more) {
    std::vector<net::TestRoute> routes = {{"svc.test", server_.port()}};
    for (const auto& [host, port] : more) routes.push_back({host, port});
    for (const auto& r : routes) answers_.try_emplace(r.host, std::vector<std::string>{"192.0.2.10"});
    net::set_test_routes(std::move(routes), std::nullopt);
  }

  net::AddressResolver resolver() {
    return [this](std::string host) -> asio::awaitable<Result<std::vector<asio::ip::address>, std::string>> {
      const auto it = answers_.find(host);
      if (it == answers_.end()) co_return Err(std::string("Name or service not known"));
      std::vector<asio::ip::address> out;
      for (const auto& a : it->second) out.push_back(asio::ip::make_address(a));
      co_return out;
    };
  }

  clients::HttpClient client() { return clients::HttpClient().with_resolver(resolver()); }

  std::string url(const std::string& path = "/") const {
    return "http://svc.test:" + std::to_string(server_.port()) + path;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }

  FakeHttpServer server_;
  asio::io_context io_;
  std::map<std::string, std::vector<std::string>> answers_;
};

inline Reply reply(int status, std::string body = {}, std::string content_type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

}  // namespace quorvel::vorda::testing
