#include "common/uuid.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <span>
#include <vector>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "common/ascii.hpp"
#include "common/hash.hpp"
#include "common/os_random.hpp"
#include "common/process/fork_generation.hpp"

namespace quorvel::common {
namespace {

// Per thread, a buffer of CSPRNG output, spent 16 bytes an id and refilled
// when empty, so ids are unpredictable at about the cost of a seeded
// generator. It is filled from OpenSSL's generator (per-thread DRBGs seeded
// from the kernel, reseeded in a forked child): a sixth of the kernel
// generator's time for the same bytes.
struct RandomBuffer {
  std::array<std::uint8_t, 4096> bytes;
  std::size_t used = 4096;  // empty until the first draw
  std::uint64_t filled_in = 0;  // the fork generation of the bytes
};

void fill(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  // Its reason is left queued for the thread: an OpenSSL error reported
  // later on this thread must not be mistaken for it.
  ERR_clear_error();
  // Neither generator (no kernel one, or refused by a sandbox): an id must
  // still be unpredictable, so no weaker source stands in.
  if (os_random(out) != 0) std::abort();
}

// 16 fresh random bytes.
void draw16(std::uint8_t* out) {
  thread_local RandomBuffer b;
  // A child starts with a copy of the parent's unspent bytes, so without a
  // refill parent and child would hand out the same ids.
  const std::uint64_t now = fork_generation();
  if (b.used + 16 > b.bytes.size() || b.filled_in != now) {
    fill(b.bytes);
    b.used = 0;
    b.filled_in = now;
  }
  std::memcpy(out, b.bytes.data() + b.used, 16);
  std::memset(b.bytes.data() + b.used, 0, 16);
  b.used += 16;
}

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The first byte of `body` (which starts `offset` bytes into `text`) that is
// neither a hex digit nor '-', described with its 1-based character position.
std::string bad_character(std::string_view text, std::size_t offset, std::string_view body) {
  std::size_t position = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    if (i >= offset && i < offset + body.size() && (len > 1 || (hex_digit(text[i]) < 0 && text[i] != '-'))) {
      return "invalid character: found `" + std::string(text.substr(i, len)) + "` at " + std::to_string(position);
    }
    i += len;
    ++position;
  }
  return {};
}

}  // namespace

std::array<std::uint8_t, 16> uuid_v4_bytes() {
  std::array<std::uint8_t, 16> raw;
  draw16(raw.data());
  raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);
  return raw;
}

void write_uuid_text(std::span<const std::uint8_t, 16> bytes, char* out) noexcept {
  // Groups of 4, 2, 2, 2 and 6 bytes, a dash after each but the last.
  out = hex_encode_to(out, bytes.subspan(0, 4));
  *out++ = '-';
  out = hex_encode_to(out, bytes.subspan(4, 2));
  *out++ = '-';
  out = hex_encode_to(out, bytes.subspan(6, 2));
  *out++ = '-';
  out = hex_encode_to(out, bytes.subspan(8, 2));
  *out++ = '-';
  hex_encode_to(out, bytes.subspan(10, 6));
}

std::string uuid_v4() {
  const std::array<std::uint8_t, 16> raw = uuid_v4_bytes();
  // Written straight into the string's own buffer: every run takes an id.
  std::string text(36, '-');
  write_uuid_text(raw, text.data());
  return text;
}

Result<std::string, std::string> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  std::string_view body = text;
  std::size_t offset = 0;
  bool wrapped = false;
  if (body.substr(0, kUrn.size()) == kUrn) {
    body.remove_prefix(kUrn.size());
    offset = kUrn.size();
    wrapped = true;
  } else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
    wrapped = true;
  }
  if (std::string bad = bad_character(text, offset, body); !bad.empty()) return Err(std::move(bad));

  std::string digits;
  if (body.find('-') == std::string_view::npos) {
    // The braced and prefixed forms wrap only the hyphenated one.
    if (wrapped) return Err(std::string("failed to parse a UUID"));
    if (body.size() != 32) return Err("invalid length: found " + std::to_string(body.size()));
    digits = body;
  } else {
    std::vector<std::string_view> groups;
    for (std::size_t start = 0;;) {
      const std::size_t dash = body.find('-', start);
      groups.push_back(body.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
    if (groups.size() != 5) return Err("invalid group count: expected 5, found " + std::to_string(groups.size()));
    constexpr std::size_t kGroupLengths[] = {8, 4, 4, 4, 12};
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].size() != kGroupLengths[g]) {
        return Err("invalid group length in group " + std::to_string(g + 1) + ": expected " +
                   std::to_string(kGroupLengths[g]) + ", found " + std::to_string(groups[g].size()));
      }
      digits += groups[g];
    }
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += kHex[hex_digit(digits[i])];
  }
  return out;
}

}  // namespace quorvel::common
