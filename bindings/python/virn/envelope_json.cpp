/*
 * Turns envelopes, the records around them and envelope errors into text for Python callers. Role
 * and task records go through their own codecs, while the effective snapshot is written member by
 * member. Each path ends in text_or_value_error, which makes a str or sets a ValueError and
 * returns nullptr.
 */
#include "virn/envelope_json.hpp"

#include <string>

#include "frame/frame.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::python::virn {
namespace {

PyObject* text_or_value_error(Result<std::string, ovex::OvexError>&& written) {
  if (!written) {
    frame::raise(PyExc_ValueError, written.error().message());
    return nullptr;
  }
  return frame::str(*written);
}

}  // namespace

std::string envelope_reader_text(const ovex::OvexError& error) {
  if (const auto* s = error.get<ovex::OvexError::Serialization>()) return s->value;
  return error.message();
}

PyObject* envelope_text(const gov::ConstraintEnvelope& envelope, ovex::records::TextLayout layout) {
  return text_or_value_error(ovex::envelope::write_constraint_envelope(envelope, layout));
}

PyObject* role_envelope_text(const gov::RoleEnvelope& record) { return text_or_value_error(gov::to_json(record)); }

PyObject* task_envelope_text(const gov::TaskEnvelope& record) { return text_or_value_error(gov::to_json(record)); }

PyObject* effective_snapshot_text(const gov::EffectiveEnvelopeSnapshot& snapshot) {
  ovex::records::TextWriter w;
  w.begin_object();
  w.key("envelope");
  ovex::records::write_value(w, snapshot.envelope);
  w.key("chain");
  w.begin_array();
  for (const gov::Address& a : snapshot.chain) w.string(a.render());
  w.end();
  w.key("version_hash");
  w.string(ovex::canonical::encode_hex(snapshot.version_hash));
  w.key("computed_at");
  w.string(snapshot.computed_at.to_rfc3339());
  w.end();
  // The calls above are not checked one by one; a write that failed shows up in the result of
  // take(), after each begin has had its end.
  return text_or_value_error(w.take());
}

}  // namespace quorvel::python::virn
