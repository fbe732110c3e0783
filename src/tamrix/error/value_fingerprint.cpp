/*
 * Renders a value's truncated hash as text, taking four bits at a time and filling from the last
 * digit backwards.
 */
#include "tamrix/error/value_fingerprint.hpp"

#include "common/hash.hpp"

namespace quorvel::tamrix {

std::string value_fingerprint(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto low = static_cast<std::uint32_t>(common::fnv1a64(value));
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, low >>= 4) out[static_cast<std::size_t>(i)] = kHex[low & 0xF];
  return out;
}

}  // namespace quorvel::tamrix
