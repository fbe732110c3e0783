// The URL check against an independent judge: 100,000 generated URLs, their
// hosts in every notation a browser reads (dotted, integer, octal,
// hexadecimal and shortened IPv4; full, compressed, upper-case, zero-padded
// and dotted-tail IPv6; names and percent-escaped names), each judged by
// ssrf_check_url and by ssrf_peer.py, which reads the host itself and
// classifies it with Python's ipaddress. Every verdict must agree.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v6.hpp>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using Rng = std::mt19937_64;

std::uint64_t pick(Rng& rng, std::uint64_t n) { return rng() % n; }

// Addresses near the edges of every range the rules name, and anywhere.
std::uint32_t random_v4(Rng& rng) {
  static constexpr std::uint32_t kEdges[] = {
      0x00000000, 0x00FFFFFF, 0x01000000, 0x0A000000, 0x0AFFFFFF, 0x0B000000, 0x7F000001, 0x7EFFFFFF, 0x80000000,
      0x64400000, 0x647FFFFF, 0x643FFFFF, 0x64800000, 0x64646464, 0xAC100000, 0xAC1FFFFF, 0xAC0FFFFF, 0xAC200000,
      0xC0A80000, 0xC0A8FFFF, 0xC0A7FFFF, 0xC0A90000, 0xA9FE0000, 0xA9FEA9FE, 0xA9FDFFFF, 0xA9FF0000, 0xC6120000,
      0xC613FFFF, 0xC611FFFF, 0xC6140000, 0xE0000000, 0xDFFFFFFF, 0xEFFFFFFF, 0xF0000000, 0xFFFFFFFF, 0xFFFFFFFE,
      0x5DB8D822, 0x08080808, 0xC0000201, 0xCB007109,
  };
  if (pick(rng, 4) == 0) return static_cast<std::uint32_t>(rng());
  const std::uint32_t edge = kEdges[pick(rng, std::size(kEdges))];
  return edge + static_cast<std::uint32_t>(pick(rng, 5)) - 2U;
}

std::string hex(std::uint64_t v, bool upper) {
  char buf[24];
  std::snprintf(buf, sizeof buf, upper ? "%llX" : "%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string part_text(std::uint64_t v, int notation) {
  switch (notation) {
    case 0: return std::to_string(v);
    case 1: return "0x" + hex(v, false);
    case 2: return "0X" + hex(v, true);
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0%llo", static_cast<unsigned long long>(v));
      return buf;
    }
  }
}

std::string v4_text(std::uint32_t a, Rng& rng) {
  const std::uint32_t b[4] = {a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF};
  switch (pick(rng, 7)) {
    case 0:
    case 1: return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                   std::to_string(b[3]);
    case 2: return part_text(a, static_cast<int>(pick(rng, 4)));  // one number
    case 3: return part_text(b[0], static_cast<int>(pick(rng, 4))) + "." + part_text(a & 0xFFFFFF, static_cast<int>(pick(rng, 4)));
    case 4:
      return part_text(b[0], static_cast<int>(pick(rng, 4))) + "." + part_text(b[1], static_cast<int>(pick(rng, 4))) +
             "." + part_text(a & 0xFFFF, static_cast<int>(pick(rng, 4)));
    default: {
      std::string out;
      for (int i = 0; i < 4; ++i) out += (i ? "." : "") + part_text(b[i], static_cast<int>(pick(rng, 4)));
      return out;
    }
  }
}

using V6 = std::array<unsigned char, 16>;

V6 random_v6(Rng& rng) {
  V6 o{};
  const std::uint32_t v4 = random_v4(rng);
  const auto tail = [&](V6& x) {
    for (int i = 0; i < 4; ++i) x[12 + i] = static_cast<unsigned char>(v4 >> (24 - 8 * i));
  };
  switch (pick(rng, 12)) {
    case 0: o[10] = o[11] = 0xFF; tail(o); break;                                   // ::ffff:v4
    case 1: o[1] = 0x64; o[2] = 0xFF; o[3] = 0x9B; tail(o); break;                  // 64:ff9b::v4
    case 2: o[8] = o[9] = 0xFF; tail(o); break;                                     // ::ffff:0:v4
    case 3: o[1] = 0x64; o[2] = 0xFF; o[3] = 0x9B; o[5] = 1; tail(o); break;        // 64:ff9b:1::v4
    case 4: tail(o); break;                                                         // ::v4
    case 5: o[15] = static_cast<unsigned char>(pick(rng, 3)); break;                // ::, ::1, ::2
    case 6: o[0] = static_cast<unsigned char>(0xFC | pick(rng, 2)); [[fallthrough]];  // fc00::/7
    case 7:
      if (o[0] == 0) {
        o[0] = 0xFE;
        o[1] = static_cast<unsigned char>(0x80 | pick(rng, 0x80));  // fe80::/10 and fec0::/10
      }
      for (int i = 2; i < 16; ++i) o[i] = static_cast<unsigned char>(pick(rng, 3) ? 0 : rng());
      break;
    case 8: o[0] = 0xFF; o[1] = static_cast<unsigned char>(rng()); o[15] = 1; break;  // multicast
    case 9: o[10] = static_cast<unsigned char>(pick(rng, 2) ? 0xFF : 0); o[11] = o[10]; o[9] = 1; tail(o); break;
    default:
      for (auto& b : o) b = static_cast<unsigned char>(pick(rng, 4) == 0 ? 0 : rng());
  }
  return o;
}

std::string v6_text(const V6& o, Rng& rng) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(o[2 * i] << 8 | o[2 * i + 1]);
  const bool upper = pick(rng, 4) == 0;
  switch (pick(rng, 5)) {
    case 0: {  // all eight groups
      std::string out;
      for (int i = 0; i < 8; ++i) out += (i ? ":" : "") + hex(g[i], upper);
      return out;
    }
    case 1: {  // zero-padded
      std::string out;
      for (int i = 0; i < 8; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, upper ? "%04X" : "%04x", g[i]);
        out += (i ? ":" : "") + std::string(buf);
      }
      return out;
    }
    case 2: {  // six groups and a dotted tail
      std::string out;
      for (int i = 0; i < 6; ++i) out += hex(g[i], upper) + ":";
      return out + std::to_string(o[12]) + "." + std::to_string(o[13]) + "." + std::to_string(o[14]) + "." +
             std::to_string(o[15]);
    }
    default: {
      std::string out = boost::asio::ip::address_v6(o).to_string();
      if (upper) {
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      return out;
    }
  }
}

std::string random_host(Rng& rng) {
  static const char* const kNames[] = {
      "api.example.com", "localhost",        "LOCALHOST",      "x.localhost",     "localhost.",
      "a.b.LocalHost",   "%6c%6fcalhost",    "localhost.com",  "example.localhost.net", "xn--e1a.test",
      "127.0.0.1.",      "10.0.0.1.",        "8.8.8.8.",       "0x",              "0x.0x.0x.0x",
      "my-llm.internal", "metadata.google.internal", "svc.metadata.internal", "100.100.100.200", "1.2.3.256",
      "0x100000000",     "4294967296",       "1.2.3.4.5",      "09.1.1.1",        "0x7g.1",
  };
  switch (pick(rng, 8)) {
    case 0: return kNames[pick(rng, std::size(kNames))];
    case 1:
    case 2: return "[" + v6_text(random_v6(rng), rng) + "]";
    default: return v4_text(random_v4(rng), rng);
  }
}

std::string random_url(Rng& rng) {
  static const char* const kSchemes[] = {"http", "https", "HTTP", "HtTpS", "ftp", "ws", "wss"};
  static const char* const kTails[] = {"/", "/v1/chat/completions", "", "?q=1", "#frag", "/v1?next=metadata.internal",
                                       "/%2e%2e/x", "/v1/models/x:generate"};
  std::string url = kSchemes[pick(rng, 3) ? pick(rng, 4) : pick(rng, std::size(kSchemes))];
  url += "://";
  if (pick(rng, 16) == 0) url += "user:pw@";
  url += random_host(rng);
  if (pick(rng, 3) == 0) url += ":" + std::to_string(1 + pick(rng, 65535));
  return url + kTails[pick(rng, std::size(kTails))];
}

std::string ours(const std::string& url) {
  auto checked = ssrf_check_url(url);
  if (checked) return "ok";
  // The parser's own description after "invalid URL: " is not compared.
  if (checked.error().starts_with("invalid URL: ")) return "invalid URL: ";
  return checked.error();
}

TEST(SsrfCrossCheck, AgreesWithAnIpaddressJudgeOnEveryGeneratedUrl) {
  constexpr int kUrls = 100000;
  Rng rng(4108);
  std::vector<std::string> urls;
  urls.reserve(kUrls);
  for (int i = 0; i < kUrls; ++i) urls.push_back(random_url(rng));

  quorvel::testing::TempDir dir;
  const std::string input = dir.file("urls.txt");
  {
    std::ofstream out(input, std::ios::binary);
    for (const auto& url : urls) out << url << '\n';
  }
  const std::string command = std::string(QUORVEL_PYTHON_EXECUTABLE) + " '" + QUORVEL_SSRF_PEER + "' '" + input + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string verdicts;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) verdicts.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << verdicts.substr(0, 2000);

  std::istringstream lines(verdicts);
  std::string theirs;
  int compared = 0;
  int disagreements = 0;
  int refused = 0;
  for (const auto& url : urls) {
    ASSERT_TRUE(std::getline(lines, theirs)) << "the judge stopped after " << compared << " URLs";
    if (theirs.starts_with("invalid URL: ")) theirs = "invalid URL: ";
    const std::string mine = ours(url);
    if (mine != "ok") ++refused;
    if (mine != theirs && ++disagreements <= 20) ADD_FAILURE() << url << "\n  ours:   " << mine << "\n  judge:  " << theirs;
    ++compared;
  }
  EXPECT_EQ(compared, kUrls);
  EXPECT_EQ(disagreements, 0);
  // The generator reaches both outcomes in bulk.
  EXPECT_GT(refused, kUrls / 5);
  EXPECT_LT(refused, kUrls * 4 / 5);
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
