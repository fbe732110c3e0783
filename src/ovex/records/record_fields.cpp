/*
 * Implements two sinks that the record walk drives: one builds a JsonValue, the other appends JSON
 * text. Both keep a stack of open containers, so each begin needs its end, and key() must come
 * before each object member's value. take() comes last and moves the result out.
 */
#include "ovex/records/record_fields.hpp"

namespace quorvel::ovex::records {

// Parks the container's own key, since the keys of its members will overwrite key_. In
// {"a":{"b":1}}, "a" waits here while "b" is stored.
void ValueBuilder::begin_object() {
  keys_.push_back(std::move(key_));
  open_.push_back(JsonValue::object());
}

void ValueBuilder::begin_array() {
  keys_.push_back(std::move(key_));
  open_.push_back(JsonValue::array());
}

void ValueBuilder::end() {
  JsonValue done = std::move(open_.back());
  // The pop must come before put(), so that put() sees the parent on top, or an empty stack for
  // the root.
  open_.pop_back();
  key_ = std::move(keys_.back());
  keys_.pop_back();
  put(std::move(done));
}

void ValueBuilder::put(JsonValue v) {
  if (open_.empty()) {
    result_ = std::move(v);
    return;
  }
  JsonValue& top = open_.back();
  if (top.as_array()) {
    top.push(std::move(v));
  } else {
    // A repeated key replaces the earlier value.
    top.as_object()->insert_or_assign(std::move(key_), std::move(v));
    key_.clear();
  }
}

// Writes the comma due before an element. In {"a":1,"b":2} the comma comes from key("b"); the
// values add none, because after_key_ is set.
void TextWriter::next_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (indented_) line_break(first_.size());
}

void TextWriter::line_break(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void TextWriter::open(char bracket) {
  // Must run before the push, as the comma depends on the parent's state, not the new container's.
  next_value();
  out_ += bracket;
  first_.push_back(true);
  closers_ += bracket == '{' ? '}' : ']';
}

void TextWriter::end() {
  // Read before the pop; an empty container gets no line break and stays "{}" or "[]".
  const bool had_members = !first_.back();
  first_.pop_back();
  if (indented_ && had_members) line_break(first_.size());
  out_ += closers_.back();
  closers_.pop_back();
}

bool TextWriter::write_text(std::string_view text) {
  const bool written =
      ascii_ ? canonical::write_json_string(text, out_) : canonical::write_json_string_utf8(text, out_);
  if (!written && !error_) {
    error_ = OvexError::Serialization{
        std::string(ascii_ ? canonical::kCanonicalUtf8Invalid : canonical::kUtf8TextInvalid)};
  }
  return written;
}

void TextWriter::key(std::string_view name) {
  next_value();
  write_text(name);
  out_ += indented_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::string(std::string_view text) {
  next_value();
  write_text(text);
}

void TextWriter::json(const JsonValue& v) {
  if (indented_ && (v.as_array() != nullptr || v.as_object() != nullptr)) {
    json_indented(v, first_.size());
    return;
  }
  next_value();
  // Passing the open container count makes the payload's nesting add to the record's own depth.
  auto written = ascii_                      ? canonical::write_ascii_json(v, out_, first_.size())
                 : floats_ == Floats::Codec ? canonical::write_utf8_codec_json(v, out_, first_.size())
                                            : canonical::write_utf8_json(v, out_, first_.size());
  if (!written && !error_) error_ = std::move(written).error();
}

void TextWriter::json_indented(const JsonValue& v, std::size_t depth) {
  // The compact writer's depth bound and message, so both layouts refuse
  // the same payloads.
  if (depth >= canonical::MAX_DEPTH) {
    if (!error_) error_ = OvexError::Serialization{"json text: max depth exceeded (256)"};
    return;
  }
  // Only containers recurse here; scalars return to json(), which hands them to the compact
  // writer.
  const auto member = [&](const JsonValue& c) {
    if (c.as_array() != nullptr || c.as_object() != nullptr) {
      json_indented(c, depth + 1);
    } else {
      json(c);
    }
  };
  if (const auto* a = v.as_array()) {
    begin_array();
    for (const JsonValue& c : *a) member(c);
  } else {
    begin_object();
    for (const auto& [k, c] : *v.as_object()) {
      key(k);
      member(c);
    }
  }
  end();
}

Result<std::string, OvexError> TextWriter::take() {
  // An error discards the partial text, so the walk may carry on after a failure without checking.
  if (error_) return Err(std::move(*error_));
  return std::move(out_);
}

}  // namespace quorvel::ovex::records
