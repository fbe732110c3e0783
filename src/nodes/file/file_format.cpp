/*
 * Turns file bytes into values and values back into file bytes for text, binary, JSON and TOML,
 * and maps format names, write-mode names and paths to the enums that steer this. The format must
 * be settled before decoding or encoding, for example with `detect_file_format`, because both
 * refuse Auto; they refuse CSV too, which is the CSV node's work. Decoding TOML walks the parsed
 * tree recursively into values. Encoding it goes the other way through a plain document, and the
 * first value that TOML cannot hold stops it with an error text. Nothing is kept between calls.
 */
#include "nodes/file/file_format.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include <toml++/toml.h>

#include "core/value/json.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::file {

using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

// The offset of the first byte that does not start a well-formed UTF-8
// sequence, described the way a reader reports it.
std::string utf8_error_text(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text counts as broken at its lead byte: 61 E2 82
    // reports index 1. Callers come here only after the whole text failed the check, so the loop
    // does stop at a broken byte.
    if (n == 0 || i + n > bytes.size() || !is_valid_utf8(bytes.substr(i, n))) break;
    i += n;
  }
  return "invalid utf-8 sequence from index " + std::to_string(i);
}

// Declared ahead because the recursion is mutual: `to_toml` calls these two for nested containers,
// and they call it for each element. All three return nullopt on success and otherwise the reason.
std::optional<std::string> fill_table(toml::table& out, const ValueMap& map);
std::optional<std::string> fill_array(toml::array& out, const core::Array& items);

// Recurses through tables and arrays, so the call depth follows the nesting of the document. The
// scalar types that values share with TOML keep their kind: 1 stays an Integer and 1.0 a Float.
Value toml_to_value(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    std::vector<ValueMap::Entry> entries;
    entries.reserve(t->size());
    for (const auto& [k, v] : *t) entries.emplace_back(core::SharedText(std::string_view(k.str())), toml_to_value(v));
    return Value(ValueMap::from_entries(std::move(entries)));
  }
  if (const auto* a = node.as_array()) {
    core::Array out;
    out.reserve(a->size());
    for (const auto& v : *a) out.push_back(toml_to_value(v));
    return Value(std::move(out));
  }
  if (const auto* s = node.as_string()) return Value(std::string_view(s->get()));
  if (const auto* i = node.as_integer()) return Value(i->get());
  if (const auto* f = node.as_floating_point()) return Value(f->get());
  if (const auto* b = node.as_boolean()) return Value(b->get());
  // Dates and times keep their TOML text form.
  std::ostringstream text;
  // The date 1979-05-27 becomes the String "1979-05-27". Encoding that value again writes a quoted
  // string, not a TOML date.
  if (const auto* d = node.as_date()) text << d->get();
  else if (const auto* tm = node.as_time()) text << tm->get();
  else if (const auto* dt = node.as_date_time()) text << dt->get();
  return Value(text.str());
}

// Null has no TOML form; the writer refuses it wherever it appears. `put`
// receives the converted value as its concrete toml++ type.
template <class Put>
std::optional<std::string> to_toml(const Value& v, Put&& put) {
  // `put` is called once, and only on success; on an error nothing reaches the parent container.
  switch (v.kind()) {
    case core::ValueKind::Null:
      return std::string("TOML has no null value");
    case core::ValueKind::Bool:
      put(*v.as_bool());
      return std::nullopt;
    case core::ValueKind::Integer:
      put(*v.as_integer());
      return std::nullopt;
    case core::ValueKind::Float:
      put(*v.as_float());
      return std::nullopt;
    case core::ValueKind::String:
      put(v.as_string()->str());
      return std::nullopt;
    case core::ValueKind::Array: {
      toml::array out;
      // A nested container is filled completely before it is handed over, so one that fails
      // halfway is discarded here and its error text goes up unchanged.
      if (auto err = fill_array(out, *v.as_array())) return err;
      put(std::move(out));
      return std::nullopt;
    }
    case core::ValueKind::Object: {
      toml::table out;
      if (auto err = fill_table(out, *v.as_object())) return err;
      put(std::move(out));
      return std::nullopt;
    }
    case core::ValueKind::Bytes:
      break;  // to_document already made Bytes a Base64 String
  }
  return std::string("unsupported value");
}

std::optional<std::string> fill_array(toml::array& out, const core::Array& items) {
  for (const Value& e : items) {
    // The lambda is generic because `put` gets a different type for each kind. Forwarding moves a
    // finished nested array or table into place instead of copying it.
    if (auto err = to_toml(e, [&out](auto&& x) { out.push_back(std::forward<decltype(x)>(x)); })) return err;
  }
  return std::nullopt;
}

// On an error `out` keeps the entries added so far, so a caller must throw the table away, as
// `to_toml` and `encode_file_content` do.
std::optional<std::string> fill_table(toml::table& out, const ValueMap& map) {
  for (const auto& [k, e] : map) {
    const std::string_view key = k.view();
    if (auto err = to_toml(e, [&out, key](auto&& x) { out.insert_or_assign(key, std::forward<decltype(x)>(x)); })) {
      return err;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view format_name(FileFormat format) noexcept {
  // Indexed by the enumerator's number, so the names must stand in the order of the FileFormat
  // values. A new enumerator needs its name here, or the index runs past the end.
  static constexpr std::string_view kNames[] = {"auto", "text", "binary", "json", "csv", "toml"};
  return kNames[static_cast<std::uint8_t>(format)];
}

// An unknown name is no error but gives Auto, just like "auto" itself, so a caller cannot tell the
// two apart from the result.
FileFormat parse_file_format(std::string_view name) {
  const std::string n = unicode_lower(name);
  if (n == "text" || n == "plain" || n == "txt") return FileFormat::Text;
  if (n == "binary" || n == "bin") return FileFormat::Binary;
  if (n == "json") return FileFormat::Json;
  if (n == "csv") return FileFormat::Csv;
  if (n == "toml") return FileFormat::Toml;
  return FileFormat::Auto;
}

// Anything not recognised, a misspelt name included, gives Overwrite. Matching ignores case, so
// "ErrorIfExists" gives Fail.
WriteMode parse_write_mode(std::string_view name) {
  const std::string n = unicode_lower(name);
  if (n == "append") return WriteMode::Append;
  if (n == "fail" || n == "errorifexists" || n == "error_if_exists") return WriteMode::Fail;
  return WriteMode::Overwrite;
}

// Gives the part after the last dot, without the dot, as a view into `name`: "a.tar.gz" gives
// "gz". A name whose only dot comes first, such as ".profile", has no extension, and "a." gives an
// empty one.
std::string_view file_name_extension(std::string_view name) noexcept {
  if (name.empty() || name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

FileFormat detect_file_format(std::string_view path) {
  // The last normal component: trailing separators and "." components are
  // passed over, as a path library reads a file name.
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // For "dir/data.json/./" the first round strips the slash and finds ".", which cuts the path
    // to "dir/data.json"; the second round finds "data.json" and the result is Json. A path of
    // nothing but slashes ends up empty and gives Binary.
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
      continue;
    }
    const std::string_view ext = file_name_extension(last);
    if (ext.empty() || !is_valid_utf8(ext)) return FileFormat::Binary;
    const std::string e = unicode_lower(ext);
    if (e == "json") return FileFormat::Json;
    if (e == "toml") return FileFormat::Toml;
    // Only the format is decided here; for a .tsv file the delimiter still has to be set on the
    // CSV node.
    if (e == "csv" || e == "tsv") return FileFormat::Csv;
    static constexpr std::string_view kText[] = {"txt", "md",   "log",  "yaml", "yml", "xml", "html", "htm",
                                                 "conf", "cfg", "ini", "rs",   "py",  "js",  "ts",   "sh"};
    for (const auto t : kText) {
      if (e == t) return FileFormat::Text;
    }
    // Binary is the fallback because decoding it takes the bytes as they are, whereas Text would
    // fail on content that is not UTF-8.
    return FileFormat::Binary;
  }
}

Result<Value, NodeError> decode_file_content(std::string_view bytes, FileFormat format) {
  switch (format) {
    case FileFormat::Text:
      if (!is_valid_utf8(bytes)) {
        const std::string why = utf8_error_text(bytes);
        // The reason is passed twice: within the full message, and alone as the source of the
        // error.
        return Err(failed_with_source("file content is not valid UTF-8: " + why, why));
      }
      return Value(bytes);
    case FileFormat::Binary:
      return Value::bytes(bytes);
    case FileFormat::Json: {
      auto doc = core::json::read(bytes);
      if (!doc) {
        const std::string why = doc.error().to_string();
        return Err(failed_with_source("JSON parse failed: " + why, why));
      }
      return std::move(doc).value();
    }
    case FileFormat::Toml: {
      if (!is_valid_utf8(bytes)) {
        const std::string why = utf8_error_text(bytes);
        return Err(failed_with_source("TOML content is not valid UTF-8: " + why, why));
      }
      // A byte order mark is itself well-formed UTF-8, so it gets through the check above and is
      // cut off here before parsing.
      if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
      try {
        // The parser reports bad input by throwing. The exception is caught here and turned into
        // an error result with the line and column where the fault begins.
        const toml::table table = toml::parse(bytes);
        return toml_to_value(table);
      } catch (const toml::parse_error& e) {
        std::ostringstream text;
        text << e.description() << " at line " << e.source().begin.line << " column " << e.source().begin.column;
        const std::string why = text.str();
        return Err(failed_with_source("TOML parse failed: " + why, why));
      }
    }
    case FileFormat::Csv:
      return Err(NodeError::execution_failed("CSV deserialization should be handled by CSVProcessorNode"));
    case FileFormat::Auto:
      break;
  }
  return Err(NodeError::execution_failed("cannot deserialize with Auto format; resolve format first"));
}

void write_pretty_json(std::string& out, const Value& value, int depth) {
  core::json::PrettyWriter(out, depth).value(value);
}

Result<std::string, NodeError> encode_file_content(const Value& value, FileFormat format) {
  switch (format) {
    // A String is written as it stands, without quotes. Text and Binary differ only for Bytes:
    // Binary writes the raw bytes, Text their text form.
    case FileFormat::Text:
      if (const auto* s = value.as_string()) return s->str();
      return value.to_text();
    case FileFormat::Binary:
      if (const auto* s = value.as_string()) return s->str();
      if (const auto* b = value.as_bytes()) return b->str();
      return value.to_text();
    case FileFormat::Json: {
      std::string out;
      write_pretty_json(out, core::json::to_document(value));
      return out;
    }
    case FileFormat::Toml: {
      // Kept in a local because `fill_table` reads from the object inside it. The conversion also
      // turns Bytes into Base64 Strings, which is why `to_toml` has no form for Bytes.
      const Value doc = core::json::to_document(value);
      // The top level of TOML is a set of keys, so an array or a single value is refused here with
      // its type in the message.
      if (doc.as_object() == nullptr) {
        const std::string why = "a TOML document must be a table, got " + std::string(doc.type_word());
        return Err(failed_with_source("TOML serialization failed: " + why, why));
      }
      toml::table table;
      // One Null at any depth fails the whole document: for {"a":{"b":null}} the inner
      // `fill_table` returns the reason, `to_toml` passes it up, and no text is produced.
      if (auto err = fill_table(table, *doc.as_object())) {
        return Err(failed_with_source("TOML serialization failed: " + *err, *err));
      }
      std::ostringstream text;
      text << table;
      std::string out = text.str();
      // Adds the closing newline only where the printed table lacks one; empty output stays empty.
      if (!out.empty() && out.back() != '\n') out += '\n';
      return out;
    }
    case FileFormat::Csv:
      return Err(NodeError::execution_failed("CSV serialization should be handled by CSVProcessorNode"));
    case FileFormat::Auto:
      break;
  }
  return Err(NodeError::execution_failed("cannot serialize with Auto format; resolve format first"));
}

}  // namespace quorvel::nodes::file
