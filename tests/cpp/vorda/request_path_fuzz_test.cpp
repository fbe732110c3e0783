// A fuzz target for canonicalize_request_path: whatever the input, an
// accepted path holds no "//", no ".." piece, no control character and no
// percent escape, has as many "/" as the input, and canonicalises to
// itself; a refusal is one of the five fixed reasons. In the suite it runs
// a fixed corpus and seeded random paths built from the characters that
// matter; for long runs build it with libFuzzer and
// -DQUORVEL_REQUEST_PATH_LIBFUZZER.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <variant>

#include "common/ascii.hpp"
#include "vorda/auth/request_path.hpp"

namespace {

using quorvel::vorda::canonicalize_request_path;
using quorvel::vorda::CanonicalPath;

bool holds_escape(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == '%' && quorvel::common::hex_digit(s[i + 1]) >= 0 && quorvel::common::hex_digit(s[i + 2]) >= 0) {
      return true;
    }
  }
  return false;
}

bool holds_dot_dot(std::string_view s) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find('/', start);
    if (s.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Returns a description of the violated property, or nullptr.
const char* check_one(std::string_view raw) {
  const CanonicalPath got = canonicalize_request_path(raw);
  if (const auto* reason = std::get_if<std::string_view>(&got)) {
    using namespace quorvel::vorda;
    const bool known = *reason == kStillEncoded || *reason == kControlCharacter || *reason == kSegmentCount ||
                       *reason == kDotDotSegment || *reason == kDoubledSeparator;
    return known ? nullptr : "unknown reason";
  }
  const std::string& path = std::get<std::string>(got);
  if (path.find("//") != std::string::npos) return "doubled separator accepted";
  if (holds_dot_dot(path)) return "'..' piece accepted";
  if (quorvel::vorda::has_control_character(path)) return "control character accepted";
  if (holds_escape(path)) return "percent escape accepted";
  if (std::count(path.begin(), path.end(), '/') != std::count(raw.begin(), raw.end(), '/')) return "segments changed";
  const CanonicalPath again = canonicalize_request_path(path);
  if (!std::holds_alternative<std::string>(again) || std::get<std::string>(again) != path) return "not a fixed point";
  return nullptr;
}

}  // namespace

#ifdef QUORVEL_REQUEST_PATH_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (check_one(std::string_view(reinterpret_cast<const char*>(data), size)) != nullptr) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

TEST(CanonicalRequestPathFuzz, AcceptedPathsAreSafeToCompare) {
  const char* corpus[] = {"/",        "//",      "/%2f",       "/%2e%2e",    "/%2e%2e%2f", "/%25%32%66", "/%%2f",
                          "/%C0%AE",  "/%c0%af", "/%E2%80%A8", "/%C2%9F",    "/a/%2E./b",  "/%2e.",      "/.%2e",
                          "/%00",     "/%",      "/%%",        "/%2",        "/a%2",       "/\x7f",      "/\xc2\x85",
                          "/\xff%41", "/%u002e", "/..;/x",     "/%252e%252e"};
  for (const char* raw : corpus) EXPECT_EQ(check_one(raw), nullptr) << raw;

  // Paths from the pieces that matter: separators, dots, escapes of them,
  // of "%" itself and of control and multi-byte characters, and plain text.
  static const std::string_view kPieces[] = {
      "/",   "/",   ".",   "..",  "%2f", "%2F", "%2e", "%2E", "%25", "%", "%0",   "%00",      "%0a",          "%7f",
      "%c2", "%85", "%e2", "%80", "%a8", "%ff", "a",   "b",   "%41", "+", "\x01", "\xc2\x85", "\xe2\x80\xa9", "zz"};
  std::mt19937_64 rng(20261230);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string raw = "/";
    for (int n = length(rng); n > 0; --n) raw += kPieces[pick(rng)];
    const char* fault = check_one(raw);
    ASSERT_EQ(fault, nullptr) << fault << " for " << raw;
  }
}
#endif
