// How a classified field's value reads when it is masked, and the masked
// form itself.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::zantoria {

enum class MaskingStrategy : std::uint8_t { None, Hash, Redact, LastFour, Encrypt };

// "None", "Hash", "Redact", "LastFour", "Encrypt".
std::string_view masking_strategy_name(MaskingStrategy strategy) noexcept;

// None gives `value` unchanged; the others a string made from the value's
// text (a string's own text, else its display text): Hash its SHA-256 in
// lowercase hex, Redact "[REDACTED]", LastFour its last four characters
// behind asterisks, Encrypt "[ENCRYPTED]".
core::Value mask_value(MaskingStrategy strategy, const core::Value& value);

}  // namespace quorvel::zantoria
