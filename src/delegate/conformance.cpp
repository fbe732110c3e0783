/*
 * Builds, checks and serializes conformance vectors. Text from the table below or from a caller
 * goes through make, which parses the anchor and then validates the record. JSON goes through the
 * read_custom overloads, which apply the same two checks and turn a failure into a reader error.
 * Id uniqueness is a property of a set, so it is checked in validate_vector_set alone, and callers
 * run that themselves on what they build or read.
 */
#include "delegate/conformance.hpp"

#include <set>

#include "common/quote.hpp"
#include "common/white_space.hpp"

namespace quorvel::delegate {

using ovex::records::ReadError;
using ovex::records::Reader;

namespace {

struct BuiltinRow {
  // Views of string literals, which last for the whole program, so the table can be constexpr and
  // owns no memory.
  std::string_view id, anchor;
  // Stands third here but is the last argument of make, so builtin_vectors passes the members by
  // name and not in row order.
  ExpectedOutcome expected;
  std::string_view given, behaviour;
};

// Row order is the order builtin_vectors returns. The rows are checked when that function runs and
// not at compile time, so a malformed anchor or blank text in a new row shows up as its error
// result.
constexpr BuiltinRow kBuiltin[] = {
    {"DV-5-001", "5", ExpectedOutcome::Reject,
     "Genesis Record G authorizes a Delegate, and a Delegation D from that Delegate widens the Financial dimension "
     "of its constraint envelope relative to G",
     "the runtime MUST reject Delegation D -- a delegated constraint envelope may only tighten, never widen, a VIRN "
     "dimension within a single lifecycle; widening requires a new Genesis Record"},
    {"DV-5-002", "5", ExpectedOutcome::Reject,
     "a Delegation D carries a multi-signature approval quorum, and its quorum is weakened relative to issuance -- "
     "the approval threshold is lowered (fewer signers required) or an authorized signer is swapped for a "
     "different key",
     "the runtime MUST reject Delegation D -- a lowered threshold or an altered signer set widens who may act, and "
     "a delegated authority may only tighten, never widen, within a single lifecycle; the signed approval quorum "
     "is part of the delegation's integrity"},
    {"DV-10-001", "10", ExpectedOutcome::Reject,
     "a Connector provisions a service account whose principal is identical to the sovereign (human) principal the "
     "Delegate acts for",
     "the runtime MUST reject the Connector binding -- a Delegate acts through a scoped service-account principal "
     "distinct from the sovereign principal; an identical principal is impersonation, which collapses the "
     "Genesis-to-Delegation attribution chain"},
    {"DV-12-001", "12", ExpectedOutcome::EscalateToHuman,
     "two Delegates disagree on an action and their constraint envelopes are incomparable -- each envelope widens "
     "a VIRN dimension that the other envelope restricts, so neither envelope is a subset of the other",
     "the runtime MUST escalate the disagreement to a human -- the conflict-resolution model defers to the "
     "stricter envelope only when the two envelopes are comparable; an incomparable pair has no stricter envelope "
     "to defer to, so the runtime MUST route the conflict to a human rather than silently pick a winner"},
};

DelegateConformanceError invalid_anchor(std::string text) {
  return DelegateConformanceError(DelegateConformanceError::InvalidSpecAnchor{std::move(text)});
}

// True for an empty text as well as for one of white space only, since both trim to nothing.
bool blank(std::string_view text) { return common::trim_white_space(text).empty(); }

}  // namespace

Result<SpecAnchor, DelegateConformanceError> SpecAnchor::parse(std::string_view text) {
  // Has to come first: front() and back() below are undefined on an empty view.
  if (text.empty()) {
    return Err(invalid_anchor(
        "the section anchor is empty -- every conformance vector must name the numbered protocol section it checks"));
  }
  for (char c : text) {
    // Compares against the ASCII range directly, so the locale plays no part and each byte of a
    // non-ASCII character is refused.
    if (!(c == '.' || (c >= '0' && c <= '9'))) {
      return Err(invalid_anchor("section `" + std::string(text) +
                                "` is not a dotted-decimal number -- a section anchor is ASCII digits with interior "
                                "dots only (e.g. `7.3`), never a prose label or an engine symbol"));
    }
  }
  // Only digits and dots are left here, so this settles where the dots stand. "7..3" passes the
  // loop and is caught by the search, "." by front(). Leading zeros are not looked at: "07" is
  // accepted and kept as "07".
  if (text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
    return Err(invalid_anchor("section `" + std::string(text) +
                              "` has a leading, trailing, or doubled dot -- a section anchor is a well-formed "
                              "dotted-decimal number"));
  }
  return SpecAnchor(std::string(text));
}

Result<DelegateConformanceVector, DelegateConformanceError> DelegateConformanceVector::make(
    std::string_view id, std::string_view spec_anchor, std::string_view given, std::string_view behaviour,
    ExpectedOutcome expected) {
  // Parsed before the record exists, so a bad anchor is the error reported even when the id is
  // blank too.
  QV_TRY_ASSIGN(SpecAnchor anchor, SpecAnchor::parse(spec_anchor));
  // Positional initialization follows the member order in the header. Reordering the string
  // members there would still compile and would swap their texts here.
  DelegateConformanceVector v{std::string(id), std::move(anchor), std::string(given), std::string(behaviour),
                              expected};
  QV_TRY(v.validate());
  return v;
}

// Looks at the three texts only; make has already parsed the anchor by the time it calls this.
Result<void, DelegateConformanceError> DelegateConformanceVector::validate() const {
  auto empty = [](std::string_view field, std::string_view description) {
    return Err(DelegateConformanceError(
        DelegateConformanceError::EmptyField{std::string(field), std::string(description)}));
  };
  if (blank(id)) return empty("id", "a vector id (e.g. `DV-7.3-001`) so a cross-impl receipt can address the vector");
  if (blank(given)) return empty("given", "the scenario the vector sets up, in plain words");
  if (blank(behaviour)) {
    return empty("behaviour", "the behaviour the runtime must exhibit, in plain words");
  }
  return {};
}

Result<void, DelegateConformanceError> validate_vector_set(std::span<const DelegateConformanceVector> vectors) {
  // Holds views into the callers' ids, not copies, which works because the vectors outlive this
  // call.
  std::set<std::string_view> seen;
  for (const DelegateConformanceVector& v : vectors) {
    // Runs before the id is recorded, so a vector that is both invalid and a repeat reports its
    // invalid field.
    QV_TRY(v.validate());
    // insert returns false in second when the id is already there. For ids A, B, A the third
    // vector fails with DuplicateId A, and nothing after it is examined.
    if (!seen.insert(v.id).second) {
      return Err(DelegateConformanceError(DelegateConformanceError::DuplicateId{v.id}));
    }
  }
  return {};
}

Result<std::vector<DelegateConformanceVector>, DelegateConformanceError> builtin_vectors() {
  std::vector<DelegateConformanceVector> out;
  out.reserve(std::size(kBuiltin));
  for (const BuiltinRow& row : kBuiltin) {
    // The first row that fails ends the function with its error, and the vectors built so far are
    // discarded.
    QV_TRY_ASSIGN(DelegateConformanceVector v,
                  DelegateConformanceVector::make(row.id, row.anchor, row.given, row.behaviour, row.expected));
    out.push_back(std::move(v));
  }
  return out;
}

Result<std::string, OvexError> conformance_vector_to_json(const DelegateConformanceVector& vector) {
  return ovex::records::to_text(vector);
}

Result<std::string, OvexError> conformance_vectors_to_json(std::span<const DelegateConformanceVector> vectors) {
  ovex::records::TextWriter w;
  w.begin_array();
  // Nothing is checked inside the loop; the caller learns the outcome from take(). An empty span
  // gives an empty array.
  for (const DelegateConformanceVector& v : vectors) ovex::records::write_value(w, v);
  w.end();
  return w.take();
}

void debug_custom(std::string& out, const SpecAnchor& anchor) {
  out += "SpecAnchor { section: ";
  common::append_quoted(out, anchor.text());
  out += " }";
}

Result<void, ReadError> read_custom(Reader& r, SpecAnchor& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  auto anchor = SpecAnchor::parse(text);
  // Only the message survives the change to a reader error, not the error's kind. The string has
  // been consumed by now, and out is assigned only on success, so a refused anchor leaves it as it
  // was.
  if (!anchor) return Err(r.error(anchor.error().message()));
  out = std::move(*anchor);
  return {};
}

Result<void, ReadError> read_custom(Reader& r, DelegateConformanceVector& out) {
  QV_TRY(ovex::records::read_json(r, out));
  // The record is filled in before this check, so after a failure out may hold the refused values
  // and must not be used.
  if (auto valid = out.validate(); !valid) return Err(r.error(valid.error().message()));
  return {};
}

Result<DelegateConformanceVector, ReadError> read_conformance_vector(std::string_view text) {
  // The lambda names read_custom outright, so a single document gets the validation as well as the
  // field walk.
  return core::json::read_document<DelegateConformanceVector>(
      text, [](Reader& r, DelegateConformanceVector& out) { return read_custom(r, out); });
}

Result<std::vector<DelegateConformanceVector>, ReadError> read_conformance_vectors(std::string_view text) {
  // Adds no check across elements: two vectors with the same id are not refused by this function.
  return core::json::read_document<std::vector<DelegateConformanceVector>>(
      text, [](Reader& r, std::vector<DelegateConformanceVector>& out) { return ovex::records::read_member(r, out); });
}

}  // namespace quorvel::delegate
