/*
 * Splits strict DER into tag-length-value elements that are views into the caller's buffer, so
 * that buffer must outlive them. A failed read returns a text error and leaves the reader where it
 * was. expect checks the tag and then relies on next for the length rules, while integer_u64
 * decodes the content of an element already read.
 */
#include "ovex/timestamp/der_reader.hpp"

#include <cstdio>

namespace quorvel::ovex::timestamp::detail {
namespace {

std::string hex_byte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

}  // namespace

Result<Tlv, std::string> DerReader::next() {
  if (in_.size() < 2) return Err(std::string("unexpected end of input"));
  const auto tag = static_cast<std::uint8_t>(in_[0]);
  if ((tag & 0x1f) == 0x1f) return Err(std::string("high tag numbers are not supported"));
  const auto first = static_cast<std::uint8_t>(in_[1]);
  std::size_t len = 0;
  std::size_t header = 2;
  if (first < 0x80) {
    len = first;
  } else if (first == 0x80) {
    return Err(std::string("indefinite length is not allowed in DER"));
  } else {
    const std::size_t octets = first & 0x7f;
    if (octets > 4) return Err(std::string("length too large"));
    if (in_.size() < 2 + octets) return Err(std::string("unexpected end of input"));
    for (std::size_t i = 0; i < octets; ++i) len = (len << 8) | static_cast<std::uint8_t>(in_[2 + i]);
    // The long form must be needed and have no leading zero: 82 01 00 gives 256 and passes, 81 05
    // fails because 5 fits the short form.
    if (static_cast<std::uint8_t>(in_[2]) == 0 || len < 0x80) return Err(std::string("non-minimal length encoding"));
    header += octets;
  }
  // Subtracting cannot wrap, since the header bytes are known to be present.
  if (in_.size() - header < len) return Err(std::string("unexpected end of input"));
  Tlv tlv{tag, in_.substr(header, len), in_.substr(0, header + len)};
  in_.remove_prefix(header + len);
  return tlv;
}

Result<Tlv, std::string> DerReader::expect(std::uint8_t tag, std::string_view what) {
  if (in_.empty()) return Err("missing " + std::string(what));
  if (peek_tag() != tag) {
    return Err("unexpected tag " + hex_byte(peek_tag()) + " for " + std::string(what) + " (expected " + hex_byte(tag) +
               ")");
  }
  return next();
}

Result<std::uint64_t, std::string> integer_u64(const Tlv& tlv) {
  std::string_view c = tlv.content;
  if (c.empty()) return Err(std::string("empty INTEGER"));
  if (c.size() > 1 && ((c[0] == 0 && !(static_cast<std::uint8_t>(c[1]) & 0x80)) ||
                       (static_cast<std::uint8_t>(c[0]) == 0xff && (static_cast<std::uint8_t>(c[1]) & 0x80)))) {
    return Err(std::string("non-minimal INTEGER encoding"));
  }
  if (static_cast<std::uint8_t>(c[0]) & 0x80) return Err(std::string("negative INTEGER"));
  // A sign octet may precede eight value octets, so 2^64-1 arrives as nine. A lone zero becomes
  // empty and yields 0.
  if (c[0] == 0) c.remove_prefix(1);
  if (c.size() > 8) return Err(std::string("INTEGER too large"));
  std::uint64_t v = 0;
  for (const char b : c) v = (v << 8) | static_cast<std::uint8_t>(b);
  return v;
}

}  // namespace quorvel::ovex::timestamp::detail
