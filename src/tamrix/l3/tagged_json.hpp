// The layer-3 records' one JSON convention for tagged unions without a tag
// key: a variant without fields is the bare string of its name (or
// {"<name>":null}), any other the one-key object {"<name>":{fields}} whose
// body may also be the array of its fields in order. Names are matched
// exactly, case included.
//
// Pure functions over a json::Reader, which belongs to one thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "core/value/json_record.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::tamrix::l3 {

// The index of `name` among `names`, or "unknown variant `<name>`, expected ...".
inline Result<std::size_t, std::string> visit(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return Err(core::json::unknown_variant(name, names));
}

// Reads one variant and gives its index; `read_fields(i)` reads the body of
// a variant for which `has_fields(i)` holds. A variant with fields written
// bare, a body on one without, or a second key is an error.
template <class ReadFields>
Result<std::size_t, core::json::Error> read_tagged(core::json::Reader& r, std::span<const std::string_view> names,
                                                   bool (*has_fields)(std::size_t), ReadFields&& read_fields) {
  using Token = core::json::Reader::Token;
  switch (r.peek()) {
    case Token::String: {
      QV_TRY_ASSIGN(std::string name, r.read_string());
      auto index = visit(name, names);
      if (!index) return Err(r.error(std::move(index).error()));
      if (has_fields(*index)) return Err(r.error("invalid type: unit variant, expected struct variant"));
      return *index;
    }
    case Token::ObjectStart: {
      QV_TRY(r.begin_object());
      if (r.peek() == Token::ObjectEnd) return Err(ovex::records::expected_value(r));
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      auto index = visit(*key, names);
      if (!index) return Err(r.error(std::move(index).error()));
      if (has_fields(*index)) {
        QV_TRY(read_fields(*index));
      } else {
        if (r.peek() != Token::Null) return Err(r.invalid_type("unit"));
        QV_TRY(r.skip_value());
      }
      QV_TRY(ovex::records::close_variant_object(r));
      return *index;
    }
    case Token::End: {
      QV_TRY(r.read_string());  // the reader's end-of-text error
      return Err(ovex::records::expected_value(r));
    }
    default: return Err(ovex::records::expected_value(r));
  }
}

// A variant's fields as a record: an object of them (other keys skipped)
// or an array in order.
template <std::size_t N, class ReadField>
Result<void, core::json::Error> read_fields(core::json::Reader& r, std::string_view what,
                                            const std::array<std::string_view, N>& fields, ReadField&& read_field) {
  const std::string record = "variant " + std::string(what);
  return core::json::read_record(r, record, fields, std::forward<ReadField>(read_field));
}

// A one-field body: any JSON value, or a JSON string, under `key`.
inline Result<void, core::json::Error> read_value_body(core::json::Reader& r, std::string_view what,
                                                       std::string_view key, core::Value& out) {
  return read_fields(r, what, std::array{key}, [&](std::size_t) -> Result<void, core::json::Error> {
    QV_TRY_ASSIGN(out, r.read_value());
    return {};
  });
}
inline Result<void, core::json::Error> read_text_body(core::json::Reader& r, std::string_view what,
                                                      std::string_view key, std::string& out) {
  return read_fields(r, what, std::array{key}, [&](std::size_t) -> Result<void, core::json::Error> {
    QV_TRY_ASSIGN(out, r.read_string());
    return {};
  });
}

}  // namespace quorvel::tamrix::l3
