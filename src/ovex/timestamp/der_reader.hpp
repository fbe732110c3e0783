// A strict DER reader for the few structures read here by hand: one
// tag-length-value at a time, low tag numbers only, definite minimal
// lengths. Internal to timestamp/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::ovex::timestamp::detail {

inline constexpr std::uint8_t kTagBoolean = 0x01;
inline constexpr std::uint8_t kTagInteger = 0x02;
inline constexpr std::uint8_t kTagBitString = 0x03;
inline constexpr std::uint8_t kTagUtf8String = 0x0c;
inline constexpr std::uint8_t kTagSequence = 0x30;

struct Tlv {
  std::uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;  // tag and length included
};

class DerReader {
 public:
  explicit DerReader(std::string_view in) : in_(in) {}
  bool empty() const { return in_.empty(); }
  // The next tag without consuming; 0 at the end.
  std::uint8_t peek_tag() const { return in_.empty() ? 0 : static_cast<std::uint8_t>(in_[0]); }
  Result<Tlv, std::string> next();
  // The next value, which must carry `tag`.
  Result<Tlv, std::string> expect(std::uint8_t tag, std::string_view what);

 private:
  std::string_view in_;
};

// A non-negative INTEGER's value, when it fits 64 bits.
Result<std::uint64_t, std::string> integer_u64(const Tlv& tlv);

}  // namespace quorvel::ovex::timestamp::detail
