#include "zantoria/classification/masking_strategy.hpp"

#include <array>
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

// Characters counted as Unicode scalar values, never bytes.
core::Value last_four(std::string_view text) {
  std::size_t chars = 0;
  for (char c : text) chars += utf8_lead(c) ? 1 : 0;
  if (chars <= 4) return core::Value(text);
  std::size_t cut = text.size();
  for (std::size_t seen = 0; seen < 4;) {
    --cut;
    if (utf8_lead(text[cut])) ++seen;
  }
  const std::size_t stars = chars - 4;
  const std::size_t size = stars + (text.size() - cut);
  // Short texts (nearly all masked values) are built on the stack, so the
  // masked value costs one allocation.
  char small[128];
  std::string large;
  char* out = small;
  if (size > sizeof small) {
    large.resize(size);
    out = large.data();
  }
  std::memset(out, '*', stars);
  std::memcpy(out + stars, text.data() + cut, text.size() - cut);
  return core::Value(std::string_view(out, size));
}

}  // namespace

std::string mask_text(MaskingStrategy strategy, std::string_view text) {
  switch (strategy) {
    case MaskingStrategy::None: return std::string(text);
    case MaskingStrategy::Hash: return common::sha256_hex(text);
    case MaskingStrategy::Redact: return "[REDACTED]";
    case MaskingStrategy::Encrypt: return "[ENCRYPTED]";
    case MaskingStrategy::LastFour: break;
  }
  return last_four(text).as_string()->str();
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
