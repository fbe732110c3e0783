// Text helpers of the node library: UTF-8 checks, the lossy UTF-8 decode,
// Unicode case mapping, cutting quoted text on a character boundary, reading the environment the way the nodes do, and the
// debug rendering of values put into error fields.
//
// All functions are pure (the environment reader reads the environment on
// every call) and safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/case_mapping.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "core/value/value_debug.hpp"

namespace quorvel::nodes {

// Well-formed UTF-8, the common check.
using common::is_valid_utf8;

// `bytes` as UTF-8 with every maximal ill-formed subsequence replaced by one
// U+FFFD, as Unicode recommends (and Python's "replace" handler does).
std::string decode_utf8_lossy(std::string_view bytes);

// Unicode default full case mappings, the common ones (case_mapping.hpp):
// a caller that may be given text past check_case_mapping_size refuses it
// first, since ICU would silently map only a part.
using common::unicode_lower;
using common::unicode_upper;

// The most bytes of text the case mappings take.
inline constexpr std::size_t kMaxCaseMappingBytes = 2147483647;

// Ok for text of at most kMaxCaseMappingBytes bytes; else ResourceLimit
// "text size for case mapping" / "2147483647 bytes", as the text transform
// node reports it.
Result<void, core::NodeError> check_case_mapping_size(std::size_t bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that does not
// end inside a UTF-8 sequence: a cut that would split a character falls
// before it.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// The variable `name` when it is set and valid UTF-8 (possibly empty).
std::optional<std::string> env_text(const char* name);

// The debug rendering of a value (core/value/value_debug.hpp).
using core::value_debug_text;

}  // namespace quorvel::nodes
