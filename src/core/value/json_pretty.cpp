#include "core/value/json_pretty.hpp"

#include "core/value/json_writer.hpp"

namespace quorvel::core::json {

namespace {
void indent(std::string& out, int levels) { out.append(static_cast<std::size_t>(levels) * 2, ' '); }
}  // namespace

void PrettyWriter::element() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;  // the document's own value
  out_ += filled_.back() ? ",\n" : "\n";
  filled_.back() = true;
  indent(out_, depth_ + static_cast<int>(filled_.size()));
}

void PrettyWriter::key(std::string_view name) {
  element();
  write_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyWriter::open(char bracket) {
  element();
  out_ += bracket;
  filled_.push_back(false);
}

void PrettyWriter::close(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) {
    out_ += '\n';
    indent(out_, depth_ + static_cast<int>(filled_.size()));
  }
  out_ += bracket;
}

void PrettyWriter::null() {
  element();
  out_ += "null";
}

void PrettyWriter::boolean(bool b) {
  element();
  out_ += b ? "true" : "false";
}

void PrettyWriter::integer(std::int64_t i) {
  element();
  out_ += std::to_string(i);
}

void PrettyWriter::unsigned_integer(std::uint64_t u) {
  element();
  out_ += std::to_string(u);
}

void PrettyWriter::real(double d) {
  element();
  write_float(out_, d);
}

void PrettyWriter::string(std::string_view text) {
  element();
  write_string(out_, text);
}

void PrettyWriter::value(const Value& v) {
  if (const auto* a = v.as_array()) {
    begin_array();
    for (const Value& e : *a) value(e);
    end_array();
    return;
  }
  if (const auto* m = v.as_object()) {
    begin_object();
    for (const auto& [k, e] : *m) {
      key(k.view());
      value(e);
    }
    end_object();
    return;
  }
  element();
  write(out_, v);
}

}  // namespace quorvel::core::json
