// Delegate conformance vectors: a scenario (`given`), the behaviour the
// runtime must show and the expected outcome, anchored to a numbered
// section of the Delegate protocol, so independent implementations
// can prove they behave alike. Four vectors are built in.
//
//   auto v = DelegateConformanceVector::make("DV-7.3-001", "7.3", "a scenario", "MUST do x",
//                                            ExpectedOutcome::Reject);
//   validate_vector_set(*builtin_vectors());                 // ok
//   SpecAnchor::parse("7..3");   // "invalid section anchor: section `7..3` has a leading,
//                                //  trailing, or doubled dot -- ..."
//   auto text = conformance_vectors_to_json(*builtin_vectors());
//   auto back = read_conformance_vectors(text);               // the same four
//
// A vector is valid when `id`, `given` and `behaviour` (checked in that
// order) each hold a character other than Unicode white space; the first
// empty one is EmptyField with the field's description. An anchor is ASCII
// digits in groups joined by single dots, taken as written (never
// trimmed). A set is valid when every vector is and no id repeats (ids
// compared byte for byte, so case matters); an empty set is valid.
//
// Wire form: an object with `id`, `spec_anchor`, `given`, `behaviour`,
// `expected` (written in that order, "Accept", "Reject" or
// "EscalateToHuman"); the trust records' reader also takes the five-element
// array form. The anchor is parsed while the object is read and the vector
// validated once it is read, either failure a reader error at that point
// ("invalid section anchor: ... at line 1 column 31"). A set is an array of
// these in order.
//
// The debug rendering (record_debug.hpp) names the record ConformanceVector
// and shows the anchor as SpecAnchor { section: "7.3" }.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "delegate/delegate_error.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::delegate {

enum class ExpectedOutcome : std::uint8_t { Accept, Reject, EscalateToHuman };

inline constexpr auto kExpectedOutcome = ovex::records::spelled_as_written(
    "ExpectedOutcome", std::array{ExpectedOutcome::Accept, ExpectedOutcome::Reject, ExpectedOutcome::EscalateToHuman},
    std::array<std::string_view, 3>{"Accept", "Reject", "EscalateToHuman"});
constexpr const auto& spellings(std::type_identity<ExpectedOutcome>) { return kExpectedOutcome; }
// The records' writer finds the enumeration's word by argument-dependent lookup.
using ovex::records::word;

// A validated section number of the Delegate protocol ("5", "7.3").
class SpecAnchor {
 public:
  // InvalidSpecAnchor: "the section anchor is empty -- ...", "section `<text>`
  // is not a dotted-decimal number -- ..." (a character other than an ASCII
  // digit or "."), "section `<text>` has a leading, trailing, or doubled dot
  // -- ...".
  static Result<SpecAnchor, DelegateConformanceError> parse(std::string_view text);
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const SpecAnchor&, const SpecAnchor&) = default;

  SpecAnchor() = default;  // "", for readers to fill; never valid on its own

 private:
  explicit SpecAnchor(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct DelegateConformanceVector {
  std::string id;  // e.g. "DV-5-001"
  SpecAnchor spec_anchor;
  std::string given;
  std::string behaviour;
  ExpectedOutcome expected = ExpectedOutcome::Accept;

  // The anchor parsed, the vector built and validated.
  static Result<DelegateConformanceVector, DelegateConformanceError> make(std::string_view id,
                                                                         std::string_view spec_anchor,
                                                                         std::string_view given,
                                                                         std::string_view behaviour,
                                                                         ExpectedOutcome expected);
  Result<void, DelegateConformanceError> validate() const;
  friend bool operator==(const DelegateConformanceVector&, const DelegateConformanceVector&) = default;
};

// The first invalid vector's error, or the first id seen twice.
Result<void, DelegateConformanceError> validate_vector_set(std::span<const DelegateConformanceVector> vectors);

// DV-5-001, DV-5-002, DV-10-001, DV-12-001, in that order.
Result<std::vector<DelegateConformanceVector>, DelegateConformanceError> builtin_vectors();

// The wire form (front comment); Serialization for a text that is not UTF-8.
Result<std::string, OvexError> conformance_vector_to_json(const DelegateConformanceVector& vector);
Result<std::string, OvexError> conformance_vectors_to_json(std::span<const DelegateConformanceVector> vectors);
Result<DelegateConformanceVector, ovex::records::ReadError> read_conformance_vector(std::string_view text);
Result<std::vector<DelegateConformanceVector>, ovex::records::ReadError> read_conformance_vectors(
    std::string_view text);

// --- the wire form's walk (record_fields.hpp, record_reader.hpp) -------------------

constexpr auto record_fields(std::type_identity<DelegateConformanceVector>) {
  using R = DelegateConformanceVector;
  using ovex::records::field;
  return ovex::records::record_table("ConformanceVectorWire", field("id", &R::id),
                                     field("spec_anchor", &R::spec_anchor), field("given", &R::given),
                                     field("behaviour", &R::behaviour), field("expected", &R::expected))
      .shown_as("ConformanceVector");
}

// A string parsed by SpecAnchor::parse.
Result<void, ovex::records::ReadError> read_custom(ovex::records::Reader& r, SpecAnchor& out);
// The record read as its table says, then validated.
Result<void, ovex::records::ReadError> read_custom(ovex::records::Reader& r, DelegateConformanceVector& out);

template <class Sink>
void write_custom(Sink& sink, const SpecAnchor& anchor) {
  sink.string(anchor.text());
}
// Written as a bare string, but shown as the record it is:
// SpecAnchor { section: "7.3" }.
void debug_custom(std::string& out, const SpecAnchor& anchor);

}  // namespace quorvel::delegate
