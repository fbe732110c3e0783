#include "common/validation/argument_validation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::common::validation {
namespace {

struct Case {
  std::string text;
  std::string message;  // empty: accepted
};

void check(const std::vector<Case>& cases, Result<void, InvalidArgument> (*validate)(std::string_view)) {
  for (const Case& c : cases) {
    const auto r = validate(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << '"' << c.text << "\": " << (r.ok() ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.ok()) << '"' << c.text << '"';
      EXPECT_EQ(r.error().message, c.message) << '"' << c.text << '"';
    }
  }
}

std::string nul(std::string s, std::size_t at) {
  s.insert(at, 1, '\0');
  return s;
}

TEST(BindAddress, AcceptedForms) {
  check({{"0.0.0.0:3000", ""},
         {"svc:8080", ""},
         {"[::1]:8080", ""},
         {"[fe80::1]:+443", ""},
         {"h:1", ""},
         {"h:65535", ""},
         {"h:0065535", ""},            // leading zeros are digits like any other
         {"bad host!:80", ""},         // the host is not judged beyond the listed rules
         {"[not-an-ip]:80", ""},       // nor is a bracketed one
         {std::string(253, 'a') + ":80", ""}},
        validate_bind_address);
}

TEST(BindAddress, RefusalsInStepOrder) {
  const std::string long_host(254, 'a');
  check({{"", "bind address: must not be empty"},
         {nul("svc:80", 3), "bind address: input contains NUL byte (rejected)"},
         {std::string(1025, 'a'), "bind address: input exceeds 1024-char limit (len=1025)"},
         {std::string(1500, 'a'), "bind address: input exceeds 1024-char limit (len=1500)"},
         {nul(std::string(1025, 'a'), 10), "bind address: input contains NUL byte (rejected)"},  // NUL first
         {"[::1:8080", "bind address: IPv6 literal missing closing ']'"},
         {"[::1]", "bind address: IPv6 literal missing ':port' suffix"},
         {"[::1]8080", "bind address: IPv6 literal missing ':port' suffix"},
         {"[::1]x:80", "bind address: IPv6 literal missing ':port' suffix"},
         {"svc", "bind address: missing ':port' separator"},
         {"::1:8080", "bind address: unbracketed IPv6 literals are ambiguous; use '[ipv6]:port' form"},
         {"a:b:80", "bind address: unbracketed IPv6 literals are ambiguous; use '[ipv6]:port' form"},
         {":8080", "bind address: host portion is empty"},
         {"[]:8080", "bind address: host portion is empty"},
         {":0", "bind address: host portion is empty"},  // the host is judged before the port
         {long_host + ":80", "bind address: host exceeds DNS limit of 253 chars (len=254)"},
         {"[" + long_host + "]:80", "bind address: host exceeds DNS limit of 253 chars (len=254)"},
         {"[fe80::1%eth0]:80", "bind address: IPv6 zone-ids ('%scope') are not supported"},
         {"h%1:80", "bind address: IPv6 zone-ids ('%scope') are not supported"},
         {"host:0", "bind address: port 0 is out of range (must be 1..=65535)"},
         {"host:+0", "bind address: port 0 is out of range (must be 1..=65535)"},
         {"host:65536", "bind address: port 65536 exceeds u16 max of 65535"},
         {"host:4294967295", "bind address: port 4294967295 exceeds u16 max of 65535"},
         {"host:4294967296", "bind address: port is not a valid u16 integer"},
         {"host:99999999999", "bind address: port is not a valid u16 integer"},
         {"host:", "bind address: port is not a valid u16 integer"},
         {"host:+", "bind address: port is not a valid u16 integer"},
         {"host:-1", "bind address: port is not a valid u16 integer"},
         {"host: 80", "bind address: port is not a valid u16 integer"},
         {"[::1]:", "bind address: port is not a valid u16 integer"},
         {"[::1]:http", "bind address: port is not a valid u16 integer"}},
        validate_bind_address);
}

TEST(CorsOrigin, AcceptedForms) {
  check({{"*", ""},
         {"http://svc:3000", ""},
         {"https://svc/app", ""},
         {"http://:8080", ""},  // the authority is not empty; its host is not required
         {"https://" + std::string(253, 'h') + ":443/x", ""},
         {"https://svc:notaport", ""}},
        validate_cors_origin);
}

TEST(CorsOrigin, RefusalsInStepOrder) {
  check({{"", "origin: must not be empty"},
         {nul("https://svc", 5), "origin: input contains NUL byte (rejected)"},
         {"https://" + std::string(1017, 'a'), "origin: input exceeds 1024-char limit (len=1025)"},
         {"HTTP://svc", "origin: scheme \"HTTP\" is not allowed (only http/https)"},
         {"://svc", "origin: scheme \"\" is not allowed (only http/https)"},
         {"ftp://svc", "origin: scheme \"ftp\" is not allowed (only http/https)"},
         {"a\"b://svc", "origin: scheme \"a\\\"b\" is not allowed (only http/https)"},  // quoted form
         {"https://", "origin: host portion is empty"},
         {"https:///path", "origin: host portion is empty"},
         {"https://" + std::string(254, 'h'), "origin: host exceeds DNS limit of 253 chars"},
         {"https://" + std::string(254, 'h') + ":1", "origin: host exceeds DNS limit of 253 chars"},
         {"svc.internal:443", "origin: scheme \"svc.internal\" is not allowed (only http/https)"},
         {"mailto:someone", "origin: scheme \"mailto\" is not allowed (only http/https)"},
         {"svc.internal", "origin: must be 'http://...' or 'https://...' (or '*')"},
         {"10.0.0.1:80", "origin: must be 'http://...' or 'https://...' (or '*')"},
         {":80", "origin: must be 'http://...' or 'https://...' (or '*')"},
         {"a b:80", "origin: must be 'http://...' or 'https://...' (or '*')"},
         {"**", "origin: must be 'http://...' or 'https://...' (or '*')"},
         {" *", "origin: must be 'http://...' or 'https://...' (or '*')"}},
        validate_cors_origin);
}

TEST(RejectNulBytes, LabelsTheMessage) {
  EXPECT_TRUE(reject_nul_bytes("name", "plain text").ok());
  EXPECT_TRUE(reject_nul_bytes("name", "").ok());
  const auto r = reject_nul_bytes("header value", std::string("x\0", 2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "header value: input contains NUL byte (rejected)");
}

}  // namespace
}  // namespace quorvel::common::validation
