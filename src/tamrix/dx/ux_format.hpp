// Text forms for showing agent output to people: a response cut at a word
// boundary, a fixed-width progress bar, a boxed agent card and the first
// sentences of a long text.
//
//   format_response("Hello world", 8)   // "Hello..."
//   format_progress(50, 100)            // "[=========>          ] 50% (50/100)"
//   summarize_long_text("Pi is 3.14. Next. Last.", 2)   // "Pi is 3.14. Next."
//
// Lengths count bytes of UTF-8; a cut never splits a character. Pure and
// thread-safe; each call allocates only its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::tamrix::dx {

// max_length 0: "...". A response of at most max_length bytes: unchanged.
// Otherwise the first max_length bytes (moved back to the start of a
// character they would split), cut at their last space when it is not the
// first byte (the space dropped), followed by "...".
std::string format_response(std::string_view response, std::size_t max_length);

// "[<20-character bar>] <p>% (<current>/<total>)" with p = current / total
// x 100 clamped to 0..100 and truncated; total 0 gives
// "[                    ] 0% (0/0)".
std::string format_progress(std::uint32_t current, std::uint32_t total);

// Five lines without a final line feed: a 40-dash border, "| Agent: " with
// the name padded to 32 characters and "|", "| Model: " likewise, "| " with
// the description padded to 38 and "|", the border. Longer values are
// written whole.
std::string format_agent_card(std::string_view name, std::string_view description, std::string_view model);

// The text up to the end of its max_sentences-th sentence (a ".", "!" or
// "?" followed by a space, a line feed or the end), trimmed of Unicode white
// space; max_sentences 0 gives the empty text.
std::string summarize_long_text(std::string_view text, std::size_t max_sentences);

}  // namespace quorvel::tamrix::dx
