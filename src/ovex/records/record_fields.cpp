#include "ovex/records/record_fields.hpp"

namespace quorvel::ovex::records {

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
    top.as_object()->insert_or_assign(std::move(key_), std::move(v));
    key_.clear();
  }
}

void TextWriter::next_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

void TextWriter::open(char bracket) {
  next_value();
  out_ += bracket;
  first_.push_back(true);
  closers_ += bracket == '{' ? '}' : ']';
}

void TextWriter::end() {
  first_.pop_back();
  out_ += closers_.back();
  closers_.pop_back();
}

void TextWriter::key(std::string_view name) {
  next_value();
  if (!canonical::write_json_string_utf8(name, out_) && !error_) {
    error_ = OvexError::Serialization{std::string(canonical::kUtf8TextInvalid)};
  }
  out_ += ':';
  after_key_ = true;
}

void TextWriter::string(std::string_view text) {
  next_value();
  if (!canonical::write_json_string_utf8(text, out_) && !error_) {
    error_ = OvexError::Serialization{std::string(canonical::kUtf8TextInvalid)};
  }
}

void TextWriter::json(const JsonValue& v) {
  next_value();
  auto written = canonical::write_utf8_json(v, out_, first_.size());
  if (!written && !error_) error_ = std::move(written).error();
}

Result<std::string, OvexError> TextWriter::take() {
  if (error_) return Err(std::move(*error_));
  return std::move(out_);
}

}  // namespace quorvel::ovex::records
