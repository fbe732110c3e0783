/*
 * Handles the spine values that need their own code: identifiers, read as bare UUID text, and the
 * constraint envelope, read as a parent and child pair but kept and written as one envelope.
 */
#include "delegate/spine_records.hpp"

#include "governance/envelope/tightening.hpp"

namespace quorvel::delegate {

Result<void, ReadError> read_custom(core::json::Reader& r, DelegateId& out) {
  return ovex::records::read_uuid_text(r, out.uuid);
}
Result<void, ReadError> read_custom(core::json::Reader& r, RoleId& out) {
  return ovex::records::read_uuid_text(r, out.uuid);
}

void debug_custom(std::string& out, const DelegateId& id) { out += "DelegateId(" + id.uuid + ")"; }
void debug_custom(std::string& out, const RoleId& id) { out += "RoleId(" + id.uuid + ")"; }

template <>
Result<DelegateConstraintEnvelope, SpineReadError> read_spine_json<DelegateConstraintEnvelope>(std::string_view text) {
  // The reader is driven by hand here because the tightening check has to run between reading the
  // pair and finishing the text.
  core::json::Reader r(text);
  DelegateConstraintEnvelopeWire wire;
  if (auto read = ovex::records::read_member(r, wire); !read) return Err(SpineReadError{read.error().to_string()});
  // The check decides before anything after the pair is looked at, and its
  // text stands alone: it names envelope fields, not a place in the text.
  if (auto finding = governance::check_monotonic_tightening(wire.parent, wire.child)) {
    return Err(SpineReadError{finding->message});
  }
  if (auto rest = r.finish(); !rest) return Err(SpineReadError{rest.error().to_string()});
  // Only the child is moved out; the parent goes away with wire.
  return DelegateConstraintEnvelope{std::move(wire.child)};
}

Result<std::string, ovex::OvexError> write_spine_json(const DelegateConstraintEnvelope& value) {
  QV_TRY_ASSIGN(std::string inner, ovex::envelope::write_constraint_envelope(value.inner));
  std::string out;
  // The 10 covers the nine characters of the opening {"inner": and the closing brace.
  out.reserve(inner.size() + 10);
  out += "{\"inner\":";
  out += inner;
  out += '}';
  return out;
}

}  // namespace quorvel::delegate
