// A fuzz target for the outbound guard: whatever the text, check_jwks_uri
// either refuses it with one of its Configuration texts or passes a URL
// that is https, holds no cloud-metadata marker and whose host, serialised
// as a browser would, is neither a blocked address nor a local name; and
// the address classifier agrees with itself across the spellings of one
// IPv4 address. In the test suite it runs a fixed corpus and seeded random
// inputs; for long runs build it with libFuzzer over the built libraries,
// e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_OUTBOUND_GUARD_LIBFUZZER -Isrc
//     tests/cpp/enterprise/outbound_guard_fuzz_test.cpp src/enterprise/sso/outbound_guard.cpp
//     src/net/address_guard.cpp src/net/url.cpp src/net/net_error.cpp build/src/common/libquorvel_common.a
//     -lboost_url -o outbound_guard_fuzz
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "enterprise/sso/outbound_guard.hpp"
#include "net/address_guard.hpp"
#include "net/url.hpp"

namespace quorvel::enterprise::sso {
namespace {

namespace ip = boost::asio::ip;

// What is wrong with how `input` is handled, or an empty text.
std::string check_guard_input(std::string_view input) {
  auto checked = check_jwks_uri(input);
  if (!checked) {
    if (checked.error().kind() != SsoError::Kind::Configuration) return "refused with another kind";
    if (!checked.error().message().starts_with("refusing JWKS auto-fetch: ")) return "refused with another text";
  } else {
    const std::string lowered = common::to_lower(input);
    for (const auto marker : net::kCloudMetadataMarkers) {
      if (lowered.find(marker) != std::string::npos) return "a metadata marker passed";
    }
    auto url = net::parse_url(input);
    if (!url) return "an unparsable URL passed";
    if (url->scheme != "https") return "another scheme passed";
    auto host = net::serialize_url_host(url->host);
    if (!host) return "an invalid host passed";
    if (auto address = net::host_address(*host)) {
      if (net::is_blocked_address(*address, false)) return "a blocked address passed";
    } else if (net::is_local_hostname(*host)) {
      return "a local name passed";
    }
  }
  // A host serialises to a fixed point.
  if (auto once = net::serialize_url_host(input)) {
    auto twice = net::serialize_url_host(*once);
    if (!twice || *twice != *once) return "host serialisation is not stable";
  }
  return {};
}

// The classifier over one IPv4 address and its IPv6 spellings.
std::string check_address(std::uint32_t v4, std::array<unsigned char, 16> v6) {
  const ip::address a4 = ip::address_v4(v4);
  const auto b = ip::address_v4(v4).to_bytes();
  const ip::address mapped = ip::make_address_v6(ip::v4_mapped, ip::address_v4(v4));
  const ip::address nat64 = ip::address_v6({0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, b[0], b[1], b[2], b[3]});
  const ip::address translated = ip::address_v6({0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, b[0], b[1], b[2], b[3]});
  for (const bool loopback : {false, true}) {
    if (net::is_blocked_address(mapped, loopback) != net::is_blocked_address(a4, loopback)) return "mapped differs";
  }
  if (net::is_blocked_address(nat64, false) != net::is_blocked_address(a4, false)) return "NAT64 differs";
  if (net::is_blocked_address(translated, false) != net::is_blocked_address(a4, false)) return "translated differs";
  const ip::address any = ip::address_v6(v6);
  for (const auto& a : {a4, any}) {
    if (net::is_blocked_address(a, true) && !net::is_blocked_address(a, false)) return "the exemption blocked more";
  }
  // The browser serialisation of an address reads back as that address.
  const std::string text = "[" + net::ipv6_text(any.to_v6()) + "]";
  if (net::host_address(text) != any) return "IPv6 serialisation does not read back: " + text;
  return {};
}

}  // namespace
}  // namespace quorvel::enterprise::sso

#ifdef QUORVEL_OUTBOUND_GUARD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!quorvel::enterprise::sso::check_guard_input(input).empty()) std::abort();
  if (size >= 20) {
    std::uint32_t v4 = 0;
    std::array<unsigned char, 16> v6{};
    for (std::size_t i = 0; i < 4; ++i) v4 = v4 << 8 | data[i];
    for (std::size_t i = 0; i < 16; ++i) v6[i] = data[4 + i];
    if (!quorvel::enterprise::sso::check_address(v4, v6).empty()) std::abort();
  }
  return 0;
}
#else
#include <gtest/gtest.h>

namespace quorvel::enterprise::sso {
namespace {

std::string random_host(std::mt19937& rng) {
  static const char* const kHosts[] = {
      "idp.example", "localhost", "LOCALHOST.", "a.localhost", "127.0.0.1", "2130706433", "0x7f.1", "0177.0.0.01",
      "[::1]", "[::ffff:10.0.0.1]", "[::ffff:a9fe:a14]", "[64:ff9b::a00:1]", "[64:ff9b:1::1]", "[::ffff:0:a00:1]",
      "169.254.169.254", "100.100.100.200", "metadata.google.internal", "instance-data.ec2.internal", "203.0.113.9",
      "1.2.3.256", "[fe80::1%25eth0]", "%31%30.0.0.1", "0x", "00", "9.", "..", "[", "]", "[[::1]]", "xn--e1a.test",
  };
  std::string host = kHosts[rng() % std::size(kHosts)];
  if (rng() % 4 == 0) {
    // A random numeric spelling of a random address.
    const std::uint32_t v = static_cast<std::uint32_t>(rng());
    switch (rng() % 3) {
      case 0: host = std::to_string(v); break;
      case 1: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
        host = buf;
        break;
      }
      default: host = std::to_string(v >> 24) + "." + std::to_string(v & 0xffffff);
    }
  }
  return host;
}

TEST(OutboundGuardFuzz, CorpusAndRandomInputsAreRefusedOrPassSoundly) {
  const std::vector<std::string> corpus = {
      "", "https://", "https:///jwks", "https://[", "https://[::1", "https://%00/", "https://a b/", "https://\xff/",
      "https://idp.example:99999/", "https://idp.example:-1/", "https://user@/", "https://[v1.x]/", "//idp.example/",
      std::string(5000, 'h'), "https://" + std::string(3000, '1') + "/", "https://" + std::string(200, '.') + "/",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_guard_input(input), "") << input.substr(0, 200);

  static const char* const kSchemes[] = {"https://", "http://", "HTTPS://", "ftp://", "file://", "https:", "hTtPs://"};
  static const char* const kTails[] = {"/jwks", "", ":443/x", ":8443", "/a?b=metadata.google.internal", "#f",
                                       "/.well-known/jwks.json", "?token=x", "/%2e%2e/x"};
  std::mt19937 rng(2107);
  for (int i = 0; i < 20000; ++i) {
    std::string input = std::string(kSchemes[rng() % std::size(kSchemes)]) + random_host(rng) +
                        kTails[rng() % std::size(kTails)];
    if (rng() % 3 == 0 && !input.empty()) {
      const std::size_t at = rng() % input.size();
      switch (rng() % 3) {
        case 0: input[at] = static_cast<char>(rng() % 256); break;
        case 1: input.erase(at, 1); break;
        default: input.insert(at, 1, input[at]);
      }
    }
    ASSERT_EQ(check_guard_input(input), "") << input;
    ASSERT_EQ(check_guard_input(random_host(rng)), "");
  }
  for (int i = 0; i < 20000; ++i) {
    std::array<unsigned char, 16> v6{};
    for (auto& b : v6) b = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
    ASSERT_EQ(check_address(static_cast<std::uint32_t>(rng()), v6), "");
  }
}

}  // namespace
}  // namespace quorvel::enterprise::sso
#endif
