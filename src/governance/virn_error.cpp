/*
 * Renders the governance errors and the approval state as text, in two separate forms. The
 * message() methods build the sentence callers read, and the diagnostic() overloads build the
 * debugging form. Both dispatch with std::visit over the value's variant, using one lambda per
 * alternative or a generic lambda where several alternatives share a shape. Nested errors recurse:
 * a VirnError hands over to its component error, and a compilation error can hand on to an address
 * grammar error. The helpers in the unnamed namespace own the punctuation of the debugging form,
 * so the overloads only choose a shape and supply the values.
 */
#include "governance/virn_error.hpp"

#include <initializer_list>
#include <utility>

#include "common/overloaded.hpp"
#include "common/quote.hpp"

namespace quorvel::governance {

namespace {

using common::Overloaded;

// Name(inner)
std::string wrapped(std::string_view name, std::string_view inner) {
  // The inner text is inserted as it stands, without quoting, so callers pass something already
  // rendered. That is what lets one rendering nest inside another.
  std::string out(name);
  out += '(';
  out += inner;
  out += ')';
  return out;
}

// Name("text")
std::string with_text(std::string_view name, std::string_view text) { return wrapped(name, common::quoted(text)); }

// Name { field: value, ... }; the values already rendered.
std::string with_fields(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  // The opening brace brings its own trailing space and the closing one its leading space, so the
  // list must hold at least one field to read well; every caller here passes one or more.
  std::string out(name);
  out += " { ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    // The separator goes in front of each field except the first, so there is no trailing comma to
    // remove: depth 12 and max 10 give "{ depth: 12, max: 10 }".
    if (!first) out += ", ";
    first = false;
    // Values are appended raw. A text field therefore has to pass through common::quoted at the
    // call site, while numbers and instants go in bare.
    out.append(field).append(": ").append(value);
  }
  out += " }";
  return out;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// --- messages --------------------------------------------------------------------

std::string StoreError::message() const {
  // There is no generic lambda here, so an alternative added to Detail stops this from compiling
  // until it is given a wording.
  return std::visit(Overloaded{
                        [](const NotFound& e) { return "not found: " + e.text; },
                        [](const CapacityExceeded& e) {
                          return "store capacity exceeded: " + number(e.current) + " items (max " + number(e.max) +
                                 ")";
                        },
                        [](const SerializationError& e) { return "serialization error: " + e.text; },
                        [](const DatabaseError& e) { return "database error: " + e.text; },
                        [](const ConcurrencyError& e) { return "concurrency error: " + e.text; },
                        [](const IntegrityError& e) { return "integrity verification failed: " + e.text; },
                        [](const EnumerationUnsupported& e) { return "enumeration unsupported: " + e.text; },
                    },
                    detail());
}

std::string AccessError::message() const {
  // Names are placed between the single quotes unchanged; a quote inside the text is not escaped.
  return std::visit(
      Overloaded{
          [](const RoleNotFound& e) { return "role not found: '" + e.text + "'"; },
          [](const KnowledgeNotFound& e) { return "knowledge item not found: '" + e.text + "'"; },
          [](const OrgMismatch&) {
            // std::visit needs the same return type from every lambda, and a bare literal would
            // make this one return a pointer instead of a string.
            return std::string("org mismatch: role and knowledge item belong to different organizations");
          },
          [](const VacantRole& e) { return "role is vacant: '" + e.text + "'"; },
          [](const UnknownClassification&) { return std::string("unknown classification level"); },
      },
      detail());
}

std::string EnvelopeError::message() const {
  // All alternatives hold a single text, yet each is a type of its own, so the lambda is picked by
  // type and the order of the lambdas does not matter.
  return std::visit(Overloaded{
                        [](const MissingAncestor& e) { return "missing ancestor envelope: " + e.text; },
                        [](const WideningViolation& e) { return "monotonic tightening violation: " + e.text; },
                        [](const NaNOrInf& e) { return "NaN or Infinity in numeric field: " + e.text; },
                        [](const NullDimension& e) { return "null dimension (unconstrained): " + e.text; },
                        [](const RoleFetchFailed& e) {
                          return "role fetch failed during envelope computation: " + e.text;
                        },
                        [](const Toctou& e) { return "TOCTOU version mismatch: " + e.text; },
                    },
                    detail());
}

std::string CompilationError::message() const {
  return std::visit(
      Overloaded{
          [](const DanglingReference& e) {
            return "dangling reference: role '" + e.role_id + "' references non-existent role '" + e.ref_id + "'";
          },
          [](const DuplicateRoleId& e) { return "duplicate role ID: '" + e.role_id + "'"; },
          [](const CycleDetected& e) {
            std::string out = "cycle detected in reporting chain: ";
            // The list is appended to the string it is given, so the prefix has to be in place
            // first.
            common::append_quoted_list(out, e.role_ids);
            return out;
          },
          [](const DepthExceeded& e) {
            return "depth limit exceeded: depth " + number(e.depth) + " exceeds maximum " + number(e.max);
          },
          [](const ChildrenExceeded& e) {
            // For parent "R1" with count 501 and max 500 this reads: children limit exceeded:
            // parent 'R1' has 501 children (max 500).
            return "children limit exceeded: parent '" + e.parent + "' has " + number(e.count) + " children (max " +
                   number(e.max) + ")";
          },
          [](const NodeLimitExceeded& e) {
            return "node limit exceeded: " + number(e.count) + " nodes (max " + number(e.max) + ")";
          },
          [](const GrammarViolation& e) { return "grammar violation during compilation: " + e.error.message(); },
          [](const InconsistentStructure& e) { return "inconsistent compiled org: " + e.reason; },
      },
      detail());
}

std::string VirnError::message() const {
  // Governance and InvalidAction match their own lambdas, because an exact non-template overload
  // beats the generic one. The five wrapped component errors fall to the generic lambda, which
  // needs a message() on each of them and adds no prefix.
  return std::visit(Overloaded{
                        [](const Governance& e) { return "governance: " + e.text; },
                        [](const InvalidAction& e) { return "action refused: " + e.reason; },
                        [](const auto& wrapped_error) { return wrapped_error.message(); },
                    },
                    detail());
}

// --- diagnostic renderings ------------------------------------------------------

std::string diagnostic(const AddressGrammarError& e) {
  using E = AddressGrammarError;
  // The lambdas capture the error itself because kind_name() belongs to it and not to the
  // alternative. Alternatives without a lambda of their own print their name alone, so one that
  // carries data needs its own lambda for the data to show.
  return std::visit(Overloaded{
                        [&](const E::InvalidSequenceNumber& d) { return with_text(e.kind_name(), d.text); },
                        // A character, as the debugging form writes one.
                        [&](const E::UnrecognizedNodeType& d) { return wrapped(e.kind_name(), "'" + d.character + "'"); },
                        [&](const E::MalformedSegment& d) { return with_text(e.kind_name(), d.text); },
                        [&](const auto&) { return std::string(e.kind_name()); },
                    },
                    e.detail());
}

std::string diagnostic(const AddressError& e) {
  using E = AddressError;
  // The nested grammar error goes through wrapped and not with_text, so its rendering is not
  // quoted as if it were a text.
  return std::visit(Overloaded{
                        [&](const E::Empty&) { return std::string(e.kind_name()); },
                        [&](const E::InvalidFormat& d) { return with_text(e.kind_name(), d.text); },
                        [&](const E::InvalidSegment& d) { return with_text(e.kind_name(), d.text); },
                        [&](const E::GrammarViolation& d) { return wrapped(e.kind_name(), diagnostic(d.error)); },
                    },
                    e.detail());
}

std::string diagnostic(const StoreError& e) {
  using E = StoreError;
  // CapacityExceeded has no text member and needs its own lambda; the generic one serves the six
  // text alternatives.
  return std::visit(Overloaded{
                        [&](const E::CapacityExceeded& d) {
                          return with_fields(e.kind_name(), {{"current", number(d.current)}, {"max", number(d.max)}});
                        },
                        [&](const auto& d) { return with_text(e.kind_name(), d.text); },
                    },
                    e.detail());
}

std::string diagnostic(const AccessError& e) {
  using E = AccessError;
  // The two alternatives without data are listed by name because the generic lambda reads a text
  // member, which they do not have.
  return std::visit(Overloaded{
                        [&](const E::OrgMismatch&) { return std::string(e.kind_name()); },
                        [&](const E::UnknownClassification&) { return std::string(e.kind_name()); },
                        [&](const auto& d) { return with_text(e.kind_name(), d.text); },
                    },
                    e.detail());
}

std::string diagnostic(const EnvelopeError& e) {
  // One lambda is enough as long as every envelope alternative has a text member; one of another
  // shape would not compile here.
  return std::visit([&](const auto& d) { return with_text(e.kind_name(), d.text); }, e.detail());
}

std::string diagnostic(const CompilationError& e) {
  using E = CompilationError;
  const auto name = e.kind_name();
  return std::visit(
      Overloaded{
          [&](const E::DanglingReference& d) {
            return with_fields(name, {{"role_id", common::quoted(d.role_id)}, {"ref_id", common::quoted(d.ref_id)}});
          },
          [&](const E::DuplicateRoleId& d) { return with_text(name, d.role_id); },
          [&](const E::CycleDetected& d) {
            // The list is built in a string of its own because wrapped expects a finished inner
            // text. The parentheses then go around the list's own square brackets.
            std::string list;
            common::append_quoted_list(list, d.role_ids);
            return wrapped(name, list);
          },
          [&](const E::DepthExceeded& d) {
            return with_fields(name, {{"depth", number(d.depth)}, {"max", number(d.max)}});
          },
          [&](const E::ChildrenExceeded& d) {
            return with_fields(name, {{"parent", common::quoted(d.parent)},
                                      {"count", number(d.count)},
                                      {"max", number(d.max)}});
          },
          [&](const E::NodeLimitExceeded& d) {
            return with_fields(name, {{"count", number(d.count)}, {"max", number(d.max)}});
          },
          [&](const E::GrammarViolation& d) { return wrapped(name, diagnostic(d.error)); },
          [&](const E::InconsistentStructure& d) {
            // DuplicateRoleId also holds a single string but prints it in parentheses, so the form
            // cannot be derived from the number of members; it is chosen per alternative here.
            return with_fields(name, {{"reason", common::quoted(d.reason)}});
          },
      },
      e.detail());
}

std::string diagnostic(const VirnError& e) {
  using E = VirnError;
  const auto name = e.kind_name();
  // Unlike message(), this keeps the wrapper visible: an AccessError holding OrgMismatch reads
  // Access(OrgMismatch). Each level of wrapping adds one name and one pair of parentheses.
  return std::visit(Overloaded{
                        [&](const E::Governance& d) { return with_text(name, d.text); },
                        [&](const E::InvalidAction& d) {
                          return with_fields(name, {{"reason", common::quoted(d.reason)}});
                        },
                        [&](const auto& inner) { return wrapped(name, diagnostic(inner)); },
                    },
                    e.detail());
}

std::string diagnostic(const ApprovalState& s) {
  // ApprovalState has no kind names to draw on, so the names are literals here and must be changed
  // by hand together with the structs.
  return std::visit(Overloaded{
                        [](const ApprovalState::Pending&) { return std::string("Pending"); },
                        [](const ApprovalState::Approved& a) {
                          return with_fields("Approved", {{"approved_by", common::quoted(a.approved_by)},
                                                          {"approved_at", a.approved_at.to_rfc3339()}});
                        },
                        [](const ApprovalState::Rejected& r) {
                          return with_fields("Rejected", {{"rejected_by", common::quoted(r.rejected_by)},
                                                          {"rejected_at", r.rejected_at.to_rfc3339()},
                                                          {"reason", common::quoted(r.reason)}});
                        },
                    },
                    s.state);
}

}  // namespace quorvel::governance
