/*
 * Checks the address guard from single addresses up to whole lookups: the blocked ranges, local
 * hostnames, the browser spelling of URL hosts and the reading of literals, then the coroutine
 * that resolves a host and filters the answers. resolve_guarded takes its resolver as an argument,
 * so most lookups here get fixed answers from answering, and only the last test passes an empty
 * one to reach the system resolver. Each lookup is driven to its end by run_blocking on an
 * io_context local to the test. The loopback exemption is a flag on both the classification and
 * the resolution.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "net/address_guard.hpp"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

TEST(AddressGuard, ClassifiesEveryRangeOfTheTable) {
  struct Case {
    const char* address;
    bool blocked;
    bool blocked_with_loopback_allowed;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0", true, true},
      {"0.255.255.255", true, true},
      {"10.1.2.3", true, true},
      {"127.0.0.1", true, false},
      {"127.255.0.9", true, false},
      {"100.63.255.255", false, false},
      {"100.64.0.0", true, true},
      {"100.127.255.255", true, true},
      {"100.128.0.0", false, false},
      {"172.15.255.255", false, false},
      {"172.16.0.1", true, true},
      {"172.31.255.255", true, true},
      {"172.32.0.0", false, false},
      {"192.168.1.1", true, true},
      {"192.169.0.1", false, false},
      {"169.254.169.254", true, true},
      {"198.17.255.255", false, false},
      {"198.18.0.1", true, true},
      {"198.19.255.255", true, true},
      {"198.20.0.0", false, false},
      {"224.0.0.1", true, true},
      {"239.255.255.255", true, true},
      {"240.0.0.1", false, false},
      {"255.255.255.254", false, false},
      {"255.255.255.255", true, true},
      {"203.0.113.5", false, false},
      {"8.8.8.8", false, false},
      {"::", true, true},
      {"::1", true, false},
      {"::2", true, true},
      {"::10.0.0.1", true, true},  // deprecated IPv4-compatible
      {"::ffff:10.0.0.1", true, true},
      {"::ffff:127.0.0.1", true, false},
      {"::ffff:8.8.8.8", false, false},
      {"::ffff:0:a00:1", true, true},    // IPv4-translated
      {"::ffff:0:808:808", false, false},
      {"::ffff:0:7f00:1", true, true},   // judged without the exemption
      {"64:ff9b::a00:1", true, true},    // NAT64
      {"64:ff9b::808:808", false, false},
      {"64:ff9b::7f00:1", true, true},
      {"64:ff9b:1::a00:1", false, false},
      {"fc00::1", true, true},
      {"fdff:ffff::1", true, true},
      {"fe80::1", true, true},
      {"febf::1", true, true},
      {"fec0::1", false, false},
      {"ff02::1", true, true},
      {"2001:db8::1", false, false},
  };
  for (const auto& c : cases) {
    const auto address = ip::make_address(c.address);
    EXPECT_EQ(is_blocked_address(address, false), c.blocked) << c.address;
    EXPECT_EQ(is_blocked_address(address, true), c.blocked_with_loopback_allowed) << c.address;
  }
}

TEST(AddressGuard, LocalHostnames) {
  // Case does not matter, and a name below .localhost counts at any depth.
  for (const char* host : {"localhost", "LOCALHOST", "api.localhost", "a.b.LocalHost"}) {
    EXPECT_TRUE(is_local_hostname(host)) << host;
  }
  // The suffix needs its dot, so mylocalhost is not local. An address literal is not a hostname
  // here; is_blocked_address judges those.
  for (const char* host : {"localhost.", "localhost.example", "mylocalhost", "", "127.0.0.1"}) {
    EXPECT_FALSE(is_local_hostname(host)) << host;
  }
}

TEST(AddressGuard, UrlHostsSerialiseAsABrowserWritesThem) {
  struct Case {
    const char* host;
    const char* serialised;
  };
  const std::vector<Case> cases = {
      {"2130706433", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"0x7F000001", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"10.1", "10.0.0.1"},
      {"192.168.257", "192.168.1.1"},
      {"0", "0.0.0.0"},
      {"127.0.0.1.", "127.0.0.1"},
      {"%31%32%37.0.0.1", "127.0.0.1"},
      {"0xcb.0.113.5", "203.0.113.5"},
      {"[::ffff:169.254.10.20]", "[::ffff:a9fe:a14]"},
      {"[::FFFF:10.0.0.1]", "[::ffff:a00:1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[2001:db8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},
      {"[::]", "[::]"},
      {"idp.example", "idp.example"},
      {"localhost.", "localhost."},
      {"1.example", "1.example"},
  };
  for (const auto& c : cases) {
    auto out = serialize_url_host(c.host);
    ASSERT_TRUE(out) << c.host << ": " << out.error();
    EXPECT_EQ(*out, c.serialised) << c.host;
  }
  // Some fail on range: 256 does not fit one byte, and 65536 is one more than the two bytes left
  // to it can hold. 09 is read as octal, where 9 is no digit. The bracketed ones lack the closing
  // bracket, hold a bad group or carry a zone.
  for (const char* bad : {"1.2.3.256", "1.2.3.4.5", "0x1g.1", "256.1.1.1", "1.2.65536", "[::1", "[zz::1]",
                          "[fe80::1%eth0]", "09.1.1.1"}) {
    EXPECT_FALSE(serialize_url_host(bad)) << bad;
  }
}

TEST(AddressGuard, HostAddressReadsOnlyLiterals) {
  EXPECT_EQ(host_address("[::1]"), ip::make_address("::1"));
  // Doubled brackets are stripped as well.
  EXPECT_EQ(host_address("[[::1]]"), ip::make_address("::1"));
  EXPECT_EQ(host_address("10.0.0.1"), ip::make_address("10.0.0.1"));
  // A name gives no value; nothing is looked up.
  EXPECT_FALSE(host_address("idp.example"));
  EXPECT_FALSE(host_address("2130706433"));  // a numeric spelling is serialised first
  EXPECT_FALSE(host_address(""));
}

// Builds a resolver that gives the same answer for any host and notes each question in asked. The
// answer is owned by the closure, but asked is only borrowed and must outlive the lookup. The
// coroutine reads both through the closure, so the resolver has to stay alive until the awaitable
// has finished.
AddressResolver answering(std::vector<std::string> answer, std::vector<std::string>* asked = nullptr) {
  return [answer = std::move(answer), asked](std::string host)
             -> asio::awaitable<Result<std::vector<ip::address>, std::string>> {
    if (asked != nullptr) asked->push_back(host);
    std::vector<ip::address> out;
    for (const auto& a : answer) out.push_back(ip::make_address(a));
    co_return out;
  };
}

TEST(AddressGuard, GuardedResolutionKeepsTheAllowedAnswersInOrderAndPinsThem) {
  asio::io_context io;
  std::vector<std::string> asked;
  auto kept = common::async::run_blocking(
      io, resolve_guarded(answering({"10.0.0.1", "203.0.113.5", "::ffff:203.0.113.6", "2001:db8::1", "203.0.113.5",
                                     "::1"},
                                    &asked),
                          "IdP.Example", 8443));
  ASSERT_TRUE(kept);
  // The resolver is asked once, with the host as the caller wrote it; only the pin holds it in
  // lower case.
  EXPECT_EQ(asked, std::vector<std::string>{"IdP.Example"});
  EXPECT_EQ(kept->pin.host, "idp.example");
  EXPECT_EQ(kept->pin.port, 8443);
  // A mapped answer is dialled as the IPv4 address it carries; a repeat once.
  EXPECT_EQ(kept->pin.addresses, (std::vector<std::string>{"203.0.113.5", "203.0.113.6", "2001:db8::1"}));
  // The repeated address is not counted here: dropped lists blocked answers only.
  ASSERT_EQ(kept->dropped.size(), 2u);
  EXPECT_EQ(kept->dropped[0], ip::make_address("10.0.0.1"));
  EXPECT_EQ(kept->dropped[1], ip::make_address("::1"));

  // The last argument turns the loopback exemption on. The next test gives the same answer without
  // it and fails.
  auto loopback = common::async::run_blocking(io, resolve_guarded(answering({"127.0.0.1"}), "dev.test", 80, true));
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->pin.addresses, std::vector<std::string>{"127.0.0.1"});
}

TEST(AddressGuard, GuardedResolutionFailsWhenNothingIsLeft) {
  asio::io_context io;
  // An empty answer also ends as AllBlocked, with nothing in dropped, so that reason means no
  // address was left rather than that one was refused.
  for (const auto& answer : std::vector<std::vector<std::string>>{{}, {"127.0.0.1"}, {"10.0.0.1", "fe80::1"}}) {
    auto out = common::async::run_blocking(io, resolve_guarded(answering(answer), "idp.test", 443));
    ASSERT_FALSE(out) << answer.size();
    EXPECT_EQ(out.error().reason, GuardedResolveFailure::Reason::AllBlocked);
    EXPECT_EQ(out.error().dropped.size(), answer.size());
  }
  // A failed lookup keeps its own reason, and the resolver's text reaches the caller unchanged.
  AddressResolver failing = [](std::string) -> asio::awaitable<Result<std::vector<ip::address>, std::string>> {
    co_return Err(std::string("Host not found"));
  };
  auto out = common::async::run_blocking(io, resolve_guarded(failing, "nowhere.test", 443));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().reason, GuardedResolveFailure::Reason::ResolveFailed);
  EXPECT_EQ(out.error().message, "Host not found");
}

// The system resolver answers from the hosts file here (no network), and
// the lookup runs off the io_context's thread.
TEST(AddressGuard, SystemResolverIsTheDefault) {
  asio::io_context io;
  auto out = common::async::run_blocking(io, resolve_guarded({}, "localhost", 443, true));
  ASSERT_TRUE(out) << out.error().message;
  // Without this check an empty list would pass the loop below unnoticed.
  EXPECT_FALSE(out->kept.empty());
  for (const auto& a : out->kept) EXPECT_TRUE(a.is_loopback()) << a.to_string();
  // The lookup itself succeeds again, so the reason is AllBlocked and not ResolveFailed.
  auto refused = common::async::run_blocking(io, resolve_guarded({}, "localhost", 443, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, GuardedResolveFailure::Reason::AllBlocked);
}

}  // namespace
}  // namespace quorvel::net
