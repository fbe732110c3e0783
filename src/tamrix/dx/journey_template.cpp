/*
 * Turns an answer's lines into trimmed key and value pairs, and puts such pairs into a template by
 * plain text search, one key at a time.
 */
#include "tamrix/dx/journey_template.hpp"

#include "common/white_space.hpp"

namespace quorvel::tamrix::dx {

JourneyFields parse_response_fields(std::string_view response) {
  JourneyFields fields;
  std::size_t start = 0;
  while (start < response.size()) {
    std::size_t end = response.find('\n', start);
    if (end == std::string_view::npos) end = response.size();
    std::string_view line = response.substr(start, end - start);
    // On the last line end is the text's size, so this steps past it and the loop stops.
    start = end + 1;
    if (line.ends_with('\r') && end < response.size()) line.remove_suffix(1);
    line = common::trim_white_space(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = common::trim_white_space(line.substr(0, colon));
    const std::string_view value = common::trim_white_space(line.substr(colon + 1));
    if (key.empty() || value.empty()) continue;
    fields.insert_or_assign(std::string(key), std::string(value));
  }
  return fields;
}

std::string fill_template(std::string_view text, const JourneyFields& values) {
  std::string out(text);
  std::string placeholder;
  // The search resumes after each match in the old text, so a key is not looked for inside its own
  // inserted value. Keys visited later do see that value.
  for (const auto& [key, value] : values) {
    placeholder.assign("{").append(key).append("}");
    std::string next;
    std::size_t from = 0;
    for (std::size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, from)) {
      next.append(out, from, at - from).append(value);
      from = at + placeholder.size();
    }
    // A placeholder has at least its two braces, so zero here means no match and out stays as it
    // is.
    if (from == 0) continue;
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace quorvel::tamrix::dx
