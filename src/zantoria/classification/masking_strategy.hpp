// How a classified field's value reads when it is masked, and the masked
// form itself.
//
// Pure and thread-safe.
//
// `last_four` gives texts of four characters or fewer whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::zantoria {

enum class MaskingStrategy : std::uint8_t { None, Hash, Redact, LastFour, Encrypt };

// "None", "Hash", "Redact", "LastFour", "Encrypt".
std::string_view masking_strategy_name(MaskingStrategy strategy) noexcept;

// The text transform of a strategy: None the text unchanged, Hash its
// SHA-256 in lowercase hex, Redact "[REDACTED]", LastFour "*" for every
// character but the last four (characters are Unicode scalar values; a text
// of four or fewer comes back whole), Encrypt "[ENCRYPTED]" (a label, not a
// cipher: nothing can be decrypted from it).
std::string mask_text(MaskingStrategy strategy, std::string_view text);
// mask_text's result appended to `out`, so a caller masking many texts can
// reuse one buffer.
void append_masked_text(MaskingStrategy strategy, std::string_view text, std::string& out);

// None gives `value` itself; the others a string: mask_text of a string's
// own text, or of any other value's compact JSON (42, true, null, [1,2]).
core::Value mask_value(MaskingStrategy strategy, const core::Value& value);

namespace classification {

// The masking of values handed in from outside the read path (the Python
// mask_value and apply_classification_to_record): as mask_value, except
// that a value other than a string is masked through its text form
// (Value::to_text: 3.0, NaN, <3 bytes>, [1, "x"], {"a": 1}) rather than its
// JSON.
core::Value apply_masking(MaskingStrategy strategy, const core::Value& value);

}  // namespace classification

}  // namespace quorvel::zantoria
