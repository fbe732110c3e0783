#include "zantoria/classification/masking_strategy.hpp"

#include <array>
#include <string>

#include "common/hash.hpp"

namespace quorvel::zantoria {

std::string_view masking_strategy_name(MaskingStrategy strategy) noexcept {
  static constexpr std::array<std::string_view, 5> kNames = {"None", "Hash", "Redact", "LastFour", "Encrypt"};
  return kNames[static_cast<std::size_t>(strategy)];
}

namespace {

bool utf8_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Characters counted as Unicode scalar values, never bytes.
std::string last_four(std::string_view text) {
  std::size_t chars = 0;
  for (char c : text) chars += utf8_lead(c) ? 1 : 0;
  if (chars <= 4) return std::string(text);
  std::size_t cut = text.size();
  for (std::size_t seen = 0; seen < 4;) {
    --cut;
    if (utf8_lead(text[cut])) ++seen;
  }
  std::string out(chars - 4, '*');
  out.append(text.substr(cut));
  return out;
}

}  // namespace

core::Value mask_value(MaskingStrategy strategy, const core::Value& value) {
  switch (strategy) {
    case MaskingStrategy::None: return value;
    case MaskingStrategy::Redact: return core::Value("[REDACTED]");
    case MaskingStrategy::Encrypt: return core::Value("[ENCRYPTED]");
    case MaskingStrategy::Hash:
    case MaskingStrategy::LastFour: break;
  }
  const std::string text = value.as_string() ? value.as_string()->str() : value.to_text();
  if (strategy == MaskingStrategy::Hash) return core::Value(common::sha256_hex(text));
  return core::Value(last_four(text));
}

}  // namespace quorvel::zantoria
