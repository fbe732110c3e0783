// AuditAnchor over the governance chain's CanonicalAnchorEntry.
#include "ovex/audit_anchor_class.hpp"

#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::python {
namespace {

using governance::CanonicalAnchorEntry;

// The order of this table fixes the indices used after parsing: a[0] and a.name(0) both refer to
// json_str.
constexpr frame::Param kJsonParams[] = {{"json_str"}};
// The closing number is the length of the parameter table and matches the frame::Args<1> that
// parses the call, so a new parameter changes all three together.
constexpr frame::Signature kFromJsonSig{"AuditAnchor.from_json()", kJsonParams, 1};
constexpr frame::Signature kVerifySig{"AuditAnchor.verify_hash()", {}, 0};
constexpr frame::Signature kMetadataSig{"AuditAnchor.metadata_json()", {}, 0};
constexpr frame::Signature kToJsonSig{"AuditAnchor.to_json()", {}, 0};

// A static method, so the first argument is ignored. The text is parsed into an entry and moved
// into a new object; the hash it carries is stored without being recomputed, which is why
// verify_hash exists as a separate step.
PyObject* anchor_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto entry = governance::anchor_from_json(text);
  // Failures before this point already have their exception set by the argument helpers. A parse
  // failure comes back as an error value instead and has to be turned into a ValueError here.
  if (!entry) {
    frame::raise(PyExc_ValueError, "invalid AuditAnchor JSON: " + entry.error().to_string());
    return nullptr;
  }
  return PyAuditAnchor::create(std::move(*entry));
}

// There are three outcomes: the canonical input cannot be built, the hashes differ, or they agree.
// The first two raise with different messages, so a caller can tell bad metadata from a changed
// entry.
PyObject* anchor_verify_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditAnchor> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  const CanonicalAnchorEntry& anchor = call.value();
  // Working buffer for the hash helper; its contents are not read back here.
  std::string scratch;
  auto matches = governance::anchor_hash_matches(anchor, scratch);
  // This tests whether the comparison could be made at all, and the next test reads its answer.
  // The order matters, because *matches holds no bool when the result is an error.
  if (!matches) {
    frame::raise(PyExc_ValueError, "AuditAnchor canonical-input shape rejected: " + matches.error().message());
    return nullptr;
  }
  if (!*matches) {
    // The message names the entry by id and position, so a failure in a long chain can be located:
    // id a1 at position 7 gives "anchor_id=a1 sequence=7".
    frame::raise(PyExc_ValueError, "AuditAnchor hash mismatch for anchor_id=" + anchor.input.anchor_id +
                                       " sequence=" + std::to_string(anchor.input.sequence) +
                                       " \u2014 stored hash does not match sha256(canonical_input(input))");
    return nullptr;
  }
  return frame::boolean(true);
}

// Serializes just the metadata member, with a different writer from the one behind to_json. Its
// output must not be fed to a hash check.
PyObject* anchor_metadata_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditAnchor> call;
  if (!call.begin(kMetadataSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  if (auto written = ovex::canonical::write_utf8_json(call.value().input.metadata, out); !written) {
    frame::raise(PyExc_ValueError, "metadata serialization failed: " + written.error().message());
    return nullptr;
  }
  return frame::str(out);
}

// Covers the whole entry, input and stored hash together, and does not check that the two agree.
// An anchor that fails verify_hash can still be written out.
PyObject* anchor_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditAnchor> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  auto text = governance::anchor_to_json(call.value());
  if (!text) {
    frame::raise(PyExc_ValueError, "AuditAnchor serialization failed: " + text.error().message());
    return nullptr;
  }
  return frame::str(*text);
}

// The field is a template argument, so one function body serves each std::string member of the
// input listed in kAnchorGetSets. Another text field needs just a new row there; a field of
// another type needs its own getter, as sequence does.
template <std::string ovex::ledger::AnchorInput::*Field>
PyObject* input_text(PyObject* self) {
  return frame::read_shared<PyAuditAnchor>(self, [](const CanonicalAnchorEntry& a) { return frame::str(a.input.*Field); });
}
// The hash sits beside the input in the entry, not inside it, so input_text cannot reach it.
PyObject* anchor_hash(PyObject* self) {
  return frame::read_shared<PyAuditAnchor>(self, [](const CanonicalAnchorEntry& a) { return frame::str(a.hash); });
}
// Converted as unsigned long long, so a position above the signed 64-bit maximum still reads as a
// positive int.
PyObject* anchor_sequence(PyObject* self) {
  return frame::read_shared<PyAuditAnchor>(
      self, [](const CanonicalAnchorEntry& a) { return PyLong_FromUnsignedLongLong(a.input.sequence); });
}

// The first eight bytes of the hash, or nothing when they would cut a
// character in two.
std::string_view hash_prefix(const std::string& hash) {
  constexpr std::size_t kShown = 8;
  // A hash shorter than eight bytes yields an empty view, and the repr then shows hash='…'.
  if (hash.size() < kShown) return {};
  // Index 8 is the first byte left out. In UTF-8 a continuation byte has the top bits 10, so
  // finding one there means the cut falls inside a character: seven ASCII letters followed by é
  // put 0xA9 at index 8, and 0xA9 & 0xC0 is 0x80.
  if (hash.size() > kShown && (static_cast<unsigned char>(hash[kShown]) & 0xC0) == 0x80) return {};
  // The view points into the caller's string and is valid only while that string lives;
  // anchor_repr copies it into its output at once.
  return std::string_view(hash).substr(0, kShown);
}

PyObject* anchor_repr(PyObject* self) {
  return frame::read_shared<PyAuditAnchor>(self, [](const CanonicalAnchorEntry& a) {
    std::string out = "AuditAnchor(seq=" + std::to_string(a.input.sequence) + ", action='" + a.input.action +
                      "', hash='";
    out += hash_prefix(a.hash);
    out += "\u2026')";
    return frame::str(out);
  });
}

// CPython keeps pointers into this table, so it needs static storage and the closing
// end_of_methods row that marks its end.
PyMethodDef kAnchorMethods[] = {
    frame::static_method<&anchor_from_json>(
        "from_json", kFromJsonSig,
        "Parses an anchor from its canonical JSON.\n\nAn object {\"input\": {...}, \"hash\": \"...\"} (or the "
        "array forms holding the values in field order). The hash is stored exactly as given and not verified: "
        "call `verify_hash` for anchors from an untrusted source.\n\nRaises:\n    ValueError: the text is not an "
        "anchor document."),
    frame::method<&anchor_verify_hash>(
        "verify_hash", kVerifySig,
        "Recomputes the SHA-256 of the canonical input and compares it with the stored hash.\n\nReturns True; "
        "never False.\n\nRaises:\n    ValueError: the hashes differ (case matters), or the metadata is neither "
        "absent, null nor an object."),
    frame::method<&anchor_metadata_json>(
        "metadata_json", kMetadataSig,
        "The metadata as compact JSON (keys in order, non-ASCII as UTF-8), or \"null\" when absent. Not the "
        "canonical form the hash covers."),
    frame::method<&anchor_to_json>("to_json", kToJsonSig,
                                   "The anchor's canonical JSON form: {\"input\":{...},\"hash\":\"...\"}, no "
                                   "whitespace; `from_json` reads it back to equal fields."),
    frame::end_of_methods(),
};

PyGetSetDef kAnchorGetSets[] = {
    frame::getter<&anchor_hash>("hash", "The stored hash, as given."),
    frame::getter<&input_text<&ovex::ledger::AnchorInput::previous_hash>>("previous_hash",
                                                                          "Hash of the previous anchor."),
    frame::getter<&input_text<&ovex::ledger::AnchorInput::anchor_id>>("anchor_id", "Identifier of the anchor."),
    frame::getter<&input_text<&ovex::ledger::AnchorInput::agent_id>>("agent_id", "The agent recorded."),
    frame::getter<&input_text<&ovex::ledger::AnchorInput::action>>("action", "The action recorded."),
    frame::getter<&input_text<&ovex::ledger::AnchorInput::verification_level>>(
        "verification_level", "Verification level, such as \"AUTO_APPROVED\"."),
    frame::getter<&input_text<&ovex::ledger::AnchorInput::envelope_id>>("envelope_id",
                                                                        "Envelope identifier; may be empty."),
    frame::getter<&input_text<&ovex::ledger::AnchorInput::result>>("result", "Result, such as \"success\"."),
    frame::getter<&input_text<&ovex::ledger::AnchorInput::timestamp>>("timestamp", "ISO 8601 time, as stored."),
    frame::getter<&anchor_sequence>("sequence", "Position of the anchor in its chain."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new row, in keeping with a class whose objects are made through
// PyAuditAnchor::create. The zero row ends the table.
PyType_Slot kAnchorSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&anchor_repr>)},
    {0, nullptr},
};

}  // namespace

// The help text spells out the hash recipe, while the computation itself is behind
// governance::anchor_hash_matches. A change to the recipe has to be made in both places.
frame::ClassSpec AuditAnchorClass::spec() {
  return {"builtins.AuditAnchor",
          "One canonical audit anchor: an entry of the governance audit chain in the form every implementation "
          "shares byte for byte.\n\nThe hash is the SHA-256 of anchor_id:sequence:previous_hash:agent_id:action:"
          "verification_level:envelope_id:result:timestamp, followed by \":\" and the canonical JSON of the "
          "metadata when it is an object. Read-only; made by `from_json` or by the governance engine.",
          kAnchorMethods, kAnchorGetSets, kAnchorSlots};
}

bool register_audit_anchor(PyObject* module) { return frame::add_class<AuditAnchorClass>(module); }

}  // namespace quorvel::python
