#include "tamrix/llm/wire_support.hpp"

#include "core/value/json.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::tamrix::llm::wire {

namespace {

using Token = core::json::Reader::Token;

// The reader's view of the count, for the values the document reader held
// as floats: integers past int64 must still count exactly. The last of
// repeated keys wins, as it does for the document reader.
std::uint64_t exact_count(std::string_view body, std::string_view object_key, std::string_view member) {
  core::json::Reader r(body);
  std::uint64_t found = 0;
  if (r.peek() != Token::ObjectStart || !r.begin_object()) return 0;
  for (;;) {
    auto key = r.next_key();
    if (!key || !*key) return found;
    if (**key != object_key || r.peek() != Token::ObjectStart) {
      if (!r.skip_value()) return found;
      continue;
    }
    found = 0;  // a later object of the same name replaces the earlier one
    if (!r.begin_object()) return 0;
    for (;;) {
      auto inner = r.next_key();
      if (!inner) return 0;
      if (!*inner) break;
      if (**inner == member) {
        core::json::Reader probe = r;
        auto count = core::json::read_u64(probe);
        found = count ? *count : 0;
      }
      if (!r.skip_value()) return 0;
    }
  }
}

}  // namespace

const Interned& interned() {
  static const Interned names;
  return names;
}

Result<core::Value, AgentError> read_body(std::string_view body) {
  auto value = core::json::read(body);
  if (!value) return Err(AgentError::json_syntax(value.error()));
  return std::move(value).value();
}

std::uint64_t token_count(std::string_view body, const core::ValueMap& root, std::string_view object_key,
                          std::string_view member) {
  const core::Value* object = root.get(object_key);
  if (object == nullptr) return 0;
  const core::ValueMap* map = object->as_object();
  if (map == nullptr) return 0;
  const core::Value* count = map->get(member);
  if (count == nullptr) return 0;
  if (const auto* i = count->as_integer()) return *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
  if (count->as_float() != nullptr) return exact_count(body, object_key, member);
  return 0;
}

const core::SharedText* string_member(const core::ValueMap& map, std::string_view key) noexcept {
  const core::Value* v = map.get(key);
  return v == nullptr ? nullptr : v->as_string();
}

}  // namespace quorvel::tamrix::llm::wire
