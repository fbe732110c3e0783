#include "zantoria/classification/masking_strategy.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/hash.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::zantoria {

std::string_view masking_strategy_name(MaskingStrategy strategy) noexcept {
  static constexpr std::array<std::string_view, 5> kNames = {"None", "Hash", "Redact", "LastFour", "Encrypt"};
  return kNames[static_cast<std::size_t>(strategy)];
}

namespace {

bool utf8_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Where last_four cuts a text: the number of asterisks and the byte offset
// of the kept tail. Characters are counted as Unicode scalar values, never
// bytes; a text of four or fewer gives no asterisks and the whole text.
struct LastFourCut {
  std::size_t stars = 0;
  std::size_t tail = 0;
};

// The number of Unicode scalar values of UTF-8 text: its bytes less its
// continuation bytes (10xxxxxx), counted eight bytes at a time.
std::size_t utf8_length(std::string_view text) noexcept {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t continuation = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // Bit 7 set and bit 6 clear; the shift moves each byte's bit 6 to its
    // bit 7 (what crosses into the next byte lands on bit 0, outside kHigh).
    continuation += static_cast<std::size_t>(__builtin_popcountll(w & ~(w << 1) & kHigh));
  }
  for (; i < text.size(); ++i) continuation += utf8_lead(text[i]) ? 0 : 1;
  return text.size() - continuation;
}

LastFourCut last_four_cut(std::string_view text) {
  const std::size_t chars = utf8_length(text);
  if (chars <= 4) return {};
  std::size_t cut = text.size();
  for (std::size_t seen = 0; seen < 4;) {
    --cut;
    if (utf8_lead(text[cut])) ++seen;
  }
  return {chars - 4, cut};
}

core::Value last_four(std::string_view text) {
  const LastFourCut c = last_four_cut(text);
  if (c.stars == 0) return core::Value(text);
  const std::size_t size = c.stars + (text.size() - c.tail);
  // Short texts (nearly all masked values) are built on the stack, so the
  // masked value costs one allocation.
  char small[128];
  std::string large;
  char* out = small;
  if (size > sizeof small) {
    large.resize(size);
    out = large.data();
  }
  std::memset(out, '*', c.stars);
  std::memcpy(out + c.stars, text.data() + c.tail, text.size() - c.tail);
  return core::Value(std::string_view(out, size));
}

}  // namespace

void append_masked_text(MaskingStrategy strategy, std::string_view text, std::string& out) {
  switch (strategy) {
    case MaskingStrategy::None: out.append(text); return;
    case MaskingStrategy::Hash: out.append(common::sha256_hex(text)); return;
    case MaskingStrategy::Redact: out.append("[REDACTED]"); return;
    case MaskingStrategy::Encrypt: out.append("[ENCRYPTED]"); return;
    case MaskingStrategy::LastFour: break;
  }
  const LastFourCut c = last_four_cut(text);
  if (c.stars == 0) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + c.stars + (text.size() - c.tail));
  out.append(c.stars, '*');
  out.append(text.substr(c.tail));
}

std::string mask_text(MaskingStrategy strategy, std::string_view text) {
  std::string out;
  append_masked_text(strategy, text, out);
  return out;
}

namespace {

// The strategies' shared body; `render` gives the text of a value other
// than a string.
template <class Render>
core::Value mask_with(MaskingStrategy strategy, const core::Value& value, Render render) {
  switch (strategy) {
    case MaskingStrategy::None: return value;
    case MaskingStrategy::Redact: {
      // Copies share one text: no allocation per masked field.
      static const core::Value redacted("[REDACTED]");
      return redacted;
    }
    case MaskingStrategy::Encrypt: {
      static const core::Value encrypted("[ENCRYPTED]");
      return encrypted;
    }
    case MaskingStrategy::Hash:
    case MaskingStrategy::LastFour: break;
  }
  std::string rendered;
  std::string_view text;
  if (const auto* s = value.as_string()) {
    text = s->view();
  } else {
    rendered = render(value);
    text = rendered;
  }
  if (strategy == MaskingStrategy::Hash) return core::Value(common::sha256_hex(text));
  return last_four(text);
}

}  // namespace

core::Value mask_value(MaskingStrategy strategy, const core::Value& value) {
  return mask_with(strategy, value, [](const core::Value& v) { return core::json::write(v); });
}

core::Value classification::apply_masking(MaskingStrategy strategy, const core::Value& value) {
  return mask_with(strategy, value, [](const core::Value& v) { return v.to_text(); });
}

}  // namespace quorvel::zantoria
