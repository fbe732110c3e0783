// The text cuts of the retrieval nodes: fixed-size character windows,
// sentences, paragraphs, the packing of segments into chunks, and the word
// count of a loaded document. White space is the Unicode White_Space set;
// "trimmed" means without white space at either end.
//
// All functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::nodes::rag {

// The UTF-8 encoding of `chars`, one after another (a value that is no
// Unicode scalar value is written as U+FFFD).
std::string string_from_chars(std::u32string_view chars);

// The characters of `text`; a byte that starts no well-formed sequence
// decodes to U+FFFD.
std::u32string decode_chars(std::string_view text);

// Windows of `chunk_size` characters, each starting `chunk_size - overlap`
// characters after the previous one, trimmed, the empty ones dropped. The
// last window is the first that reaches the end. Requires
// overlap < chunk_size; sizes beyond the text act as "the whole text".
std::vector<std::string> split_fixed_size(std::string_view text, std::uint64_t chunk_size, std::uint64_t overlap);

// Sentences ending after each '.', '!' or '?' (kept), trimmed, the empty
// ones dropped; what follows the last terminator is a sentence too.
std::vector<std::string> split_sentences(std::string_view text);

// The pieces between occurrences of "\n\n" (left to right, not
// overlapping), trimmed, the empty ones dropped.
std::vector<std::string> split_paragraphs(std::string_view text);

// Whole segments packed into chunks joined by single spaces while a chunk's
// byte length stays at most `limit`; a segment longer than the limit is a
// chunk of its own, never cut.
std::vector<std::string> merge_segments(std::vector<std::string> segments, std::uint64_t limit);

// The number of maximal runs of characters that are not white space.
std::int64_t word_count(std::string_view text) noexcept;

}  // namespace quorvel::nodes::rag
