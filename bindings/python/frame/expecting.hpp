// What a record reader expects, for its error texts.
//
// A record reader names the shape it wants when a JSON value has the wrong
// kind ("invalid type: string \"x\", expected struct RetryPolicy") and, when
// it also takes the array form, when the array is short ("invalid length 2,
// expected struct RetryPolicy with 3 elements").
//
// RecordShape is a constant value; everything here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::python::frame {

class RecordShape {
 public:
  // A record: "struct <name>".
  static constexpr RecordShape record(std::string_view name, std::size_t fields) {
    return RecordShape({}, name, fields);
  }
  // An enumeration variant with named fields: "struct variant <enum>::<variant>".
  static constexpr RecordShape variant(std::string_view enum_name, std::string_view variant, std::size_t fields) {
    return RecordShape(enum_name, variant, fields);
  }

  std::string_view enum_name() const noexcept { return enum_name_; }  // empty for a record
  std::string_view name() const noexcept { return name_; }
  std::size_t fields() const noexcept { return fields_; }

  // Appends the expecting text.
  void write_expecting(std::string& out) const;
  std::string expecting() const;
  // "invalid type: <found>, expected <expecting>"; `found` describes the
  // value read, e.g. `string "x"` or "sequence".
  std::string invalid_type(std::string_view found) const;
  // "invalid length <found>, expected <expecting> with <n> elements" ("with
  // 1 element" for a record of one field).
  std::string invalid_length(std::size_t found) const;

 private:
  constexpr RecordShape(std::string_view enum_name, std::string_view name, std::size_t fields)
      : enum_name_(enum_name), name_(name), fields_(fields) {}
  std::string_view enum_name_;
  std::string_view name_;
  std::size_t fields_;
};

// The shapes of the records whose readers live outside the record codecs
// (templates, checkpoints, saga steps, retry policies, compliance reports,
// layer-3 plans and agents, ...), so that each reader reports the same text.
std::span<const RecordShape> known_record_shapes();
// The known shape with this expecting text, or nullptr.
const RecordShape* find_record_shape(std::string_view expecting);

}  // namespace quorvel::python::frame
