// Masking of what the express operations return: one value by a strategy,
// the text transforms (a salted hash among them), a decoded record for the
// calling thread's clearance, and a grouped-aggregate record, whose outputs
// take the rule of the field they were computed from.
//
//   mask_text(MaskingStrategy::LastFour, "4111111111111234")  // "************1234"
//   mask_text_salted(MaskingStrategy::Hash, "x", "salt")      // HMAC-SHA256 hex
//
// "[ENCRYPTED]" is a label, not a cipher: nothing can be decrypted from it.
// LastFour gives texts of four characters or fewer back whole.
//
// Pure apart from reading the calling thread's clearance; thread-safe.
//
// "[ENCRYPTED]" is a label, not a cipher. A Boolean stored as 2 reads true.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.hpp"
#include "zantoria/classification/masking_strategy.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// An aggregate output and the field it was computed from.
struct MaskingSource {
  std::string output;
  std::string field;
};

// The one masking transform of the framework (masking_strategy.hpp), so a
// value masked here reads exactly as on the read path: None gives `value`
// itself, any other strategy a String of mask_text over a string's own text
// or another value's compact JSON.
inline core::Value mask_value(const core::Value& value, MaskingStrategy strategy) {
  return zantoria::mask_value(strategy, value);
}
using zantoria::mask_text;
// Hash with a salt: HMAC-SHA256 of the text keyed with the salt, in
// lowercase hex. Any other case: mask_text.
std::string mask_text_salted(MaskingStrategy strategy, std::string_view text, std::optional<std::string_view> salt);
// The same appended to `out`, for a caller that reuses one buffer.
void append_masked_text_salted(MaskingStrategy strategy, std::string_view text, std::optional<std::string_view> salt,
                               std::string& out);

// The record as the calling thread's clearance may see it: unchanged at
// HighlyConfidential, else every field at or above the level one over the
// clearance masked (None or no strategy: redact; an unclassified ordinary
// field counts as HighlyConfidential, with a one-time warning).
core::ValueMap mask_record_for_caller(std::string_view model_name, std::span<const FieldDef> fields,
                                      const core::ValueMap& record);

// One grouped-aggregate record masked for the calling thread's clearance.
// A key naming a field takes that field's rule (exempt with
// allow_query_reference or as an unclassified key or auto timestamp; kept
// when the strategy is None). An output named by a masking source takes
// its source field's rule, without the allow_query_reference exemption,
// even when the output's name is also a field's: where both rules apply the
// stricter one wins, so an alias never unmasks a classified value.
core::ValueMap mask_aggregate_record(std::span<const FieldDef> fields, const core::ValueMap& record,
                                     std::span<const MaskingSource> sources);

}  // namespace quorvel::zantoria::express
