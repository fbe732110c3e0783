// The security family's TokenGenerationNode: a random token of `length`
// characters in "hex", "base64" (URL-safe alphabet, unpadded), "alphanumeric"
// or "uuid", behind an optional prefix, with its entropy estimate. In a
// registry filled by register_all the identity family's node of the same
// name wins; this one is made only through its factory. Alphanumeric
// characters are a 32-bit draw mod 62 (a, b, c and d very slightly more
// likely), kept for its fixed 4-bytes-per-character cost. A length above
// kMaxTokenLength is refused before anything is allocated.
#include <cmath>
#include <string>

#include "common/hash.hpp"
#include "common/uuid.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"

namespace quorvel::nodes::security {

namespace token_generation_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

constexpr std::int64_t kMaxTokenLength = 1'048'576;
constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  const std::int64_t length = integer_input(inputs, "length") != nullptr ? *integer_input(inputs, "length") : 32;
  if (length < 1) return Err(NodeError::invalid_input("length", "positive integer", std::to_string(length)));
  if (length > kMaxTokenLength) {
    return Err(NodeError::invalid_input("length", "a length from 1 to 1048576", std::to_string(length)));
  }
  const std::string_view format =
      string_input(inputs, "format") != nullptr ? string_input(inputs, "format")->view() : "hex";
  std::string token = string_input(inputs, "prefix") != nullptr ? string_input(inputs, "prefix")->str() : "";
  const auto n = static_cast<std::size_t>(length);
  double entropy = 0;
  if (format == "hex") {
    token += hex_encode(random_bytes((n + 1) / 2)).substr(0, n);
    entropy = 4.0 * static_cast<double>(n);
  } else if (format == "base64") {
    token += common::base64url_encode(random_bytes((3 * n + 3) / 4)).substr(0, n);
    entropy = 6.0 * static_cast<double>(n);
  } else if (format == "alphanumeric") {
    const std::string raw = random_bytes(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t r = 0;
      for (int b = 3; b >= 0; --b) r = (r << 8) | static_cast<unsigned char>(raw[4 * i + static_cast<std::size_t>(b)]);
      token.push_back(kAlnum[r % kAlnum.size()]);
    }
    entropy = static_cast<double>(n) * std::log2(62.0);
  } else if (format == "uuid") {
    token += common::uuid_v4();
    entropy = 122.0;
  } else {
    return Err(NodeError::invalid_input("format", "hex, base64, alphanumeric, or uuid", std::string(format)));
  }
  ValueMap out;
  out.insert("token", Value(std::move(token)));
  out.insert("entropy_bits", Value(entropy));
  return out;
}

SecTypeSpec spec() {
  return {"TokenGenerationNode",
          "Generates cryptographically secure tokens from the operating system's random source",
          {"security", "token", "random"},
          {
              {"length", K::Integer, "Token length in characters (default 32)", false, Value(std::int64_t{32})},
              {"format", K::String, "hex, base64, alphanumeric, or uuid", false, Value("hex")},
              {"prefix", K::String, "Optional prefix for the token"},
          },
          {
              {"token", K::String, "Generated token"},
              {"entropy_bits", K::Float, "Estimated entropy in bits"},
          }};
}

}  // namespace token_generation_detail

std::unique_ptr<core::NodeFactory> make_token_generation_node_factory() {
  return make_pure_security_factory(token_generation_detail::spec(), &token_generation_detail::compute);
}

}  // namespace quorvel::nodes::security
