/*
 * Wraps five C++ results of the delegation operations as read-only Python objects. Method wrappers
 * check the call against a signature without parameters and then read the stored value; properties
 * and reprs read it through a lambda under a shared borrow. Values that need a JSON writer can
 * fail to serialize, and that failure becomes a DelegateError. Each class's spec() ties its
 * methods, properties and repr together so that the frame can build the type. Of the five, only
 * the key pair has its maker here, the static generate().
 */
#include "delegate/handle_classes.hpp"

#include <string>

#include "delegate/delegate_errors.hpp"
#include "delegate/spine_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "ovex/canonical.hpp"
#include "ovex/records/record_fields.hpp"

namespace quorvel::python {
namespace {

// Gives the reprs one way to quote text. append_debug_quoted adds to a string it is given, so this
// starts from an empty one and returns it, ready to be joined with +.
std::string quoted(std::string_view text) {
  std::string out;
  frame::append_debug_quoted(out, text);
  return out;
}

// A writer's failure is the handles' DelegateError, not the value
// wrappers' ValueError.
PyObject* serialize_failed(const ovex::OvexError& error) {
  return raise_delegate(frame::ExceptionId::DelegateError, "serialize failed: " + error.message());
}
// Takes the writer's whole result, so a caller can return it in one expression. The reference may
// bind to a temporary, which lives until that expression ends, and the text has been handed to
// frame::str by then.
PyObject* text_or_failure(const Result<std::string, ovex::OvexError>& text) {
  if (!text) return serialize_failed(text.error());
  return frame::str(*text);
}

// ---------------------------------------------------------------------------
// DelegateTrustKeyPair

constexpr frame::Signature kGenerateSig{"DelegateTrustKeyPair.generate()", {}, 0};
constexpr frame::Signature kPublicKeyHexSig{"DelegateTrustKeyPair.public_key_hex()", {}, 0};

// A static method has no instance, so the first parameter goes unused and the arguments are parsed
// with Args directly. The methods below use MethodCall, which also takes self.
PyObject* keypair_generate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kGenerateSig, args, nargs, kwnames)) return nullptr;
  // generate() wipes its seed before it returns, on success and failure.
  auto pair = ovex::KeyPair::generate();
  if (!pair) {
    // Only the random source or the signing library can fail; neither text
    // carries key material.
    return raise_delegate(frame::ExceptionId::DelegateError, "key generation failed: " + pair.error().message());
  }
  // The pair is moved into the Python object, so no second usable pair is meant to stay behind in
  // this frame.
  return DelegateTrustKeyPairClass::create(std::move(*pair));
}

PyObject* keypair_public_key_hex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateTrustKeyPairClass> call;
  if (!call.begin(kPublicKeyHexSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().public_key_hex());
}

// Prints the public key and nothing else. A repr easily ends up in logs and tracebacks, so no
// secret field may ever be added to this text.
PyObject* keypair_repr(PyObject* self) {
  return frame::read_shared<DelegateTrustKeyPairClass>(self, [](const ovex::KeyPair& pair) {
    return frame::str("DelegateTrustKeyPair(public_key_hex=" + quoted(pair.public_key_hex()) + ")");
  });
}

// ---------------------------------------------------------------------------
// DelegateRehydrationProof

constexpr frame::Signature kOwnerSig{"DelegateRehydrationProof.verified_genesis_owner()", {}, 0};
constexpr frame::Signature kSpecVersionSig{"DelegateRehydrationProof.spec_version()", {}, 0};

PyObject* proof_owner(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateRehydrationProofClass> call;
  if (!call.begin(kOwnerSig, self, args, nargs, kwnames)) return nullptr;
  // Returned as the proof holds it, with no change of case or format, so it can be compared with
  // the text the genesis declares.
  return frame::str(call.value().verified_genesis_owner);
}

PyObject* proof_spec_version(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateRehydrationProofClass> call;
  if (!call.begin(kSpecVersionSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().spec_version);
}

// Both fields go through quoted(), which keeps the limits of each value visible: an empty version
// shows as spec_version=\"\" instead of nothing.
PyObject* proof_repr(PyObject* self) {
  return frame::read_shared<DelegateRehydrationProofClass>(self, [](const delegate::RehydrationProof& p) {
    return frame::str("DelegateRehydrationProof(verified_genesis_owner=" + quoted(p.verified_genesis_owner) +
                      ", spec_version=" + quoted(p.spec_version) + ")");
  });
}

// ---------------------------------------------------------------------------
// DelegateCompiledOrg

constexpr frame::Signature kOrgIdSig{"DelegateCompiledOrg.org_id()", {}, 0};

PyObject* org_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateCompiledOrgClass> call;
  if (!call.begin(kOrgIdSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().org_id);
}

// Shows the id alone. The rest of the compiled organisation is left out, so the repr stays short
// whatever the size of the definition.
PyObject* org_repr(PyObject* self) {
  return frame::read_shared<DelegateCompiledOrgClass>(self, [](const governance::CompiledOrg& org) {
    return frame::str("DelegateCompiledOrg(org_id=" + quoted(org.org_id) + ")");
  });
}

// ---------------------------------------------------------------------------
// DelegateAccessDecision

using Decision = governance::KnowledgeAccessDecision;

constexpr frame::Signature kAuditDetailsSig{"DelegateAccessDecision.audit_details()", {}, 0};
constexpr frame::Signature kDecisionToJsonSig{"DelegateAccessDecision.to_json()", {}, 0};

PyObject* decision_allowed(PyObject* self) {
  return frame::read_shared<DelegateAccessDecisionClass>(self,
                                                         [](const Decision& d) { return frame::boolean(d.allowed); });
}
PyObject* decision_reason(PyObject* self) {
  return frame::read_shared<DelegateAccessDecisionClass>(self, [](const Decision& d) { return frame::str(d.reason); });
}
PyObject* decision_step(PyObject* self) {
  // The step becomes a Python int. Zero is a real step, so callers must not test this property for
  // truth to learn whether a step was reached.
  return frame::read_shared<DelegateAccessDecisionClass>(
      self, [](const Decision& d) { return PyLong_FromUnsignedLong(d.step_reached); });
}
// An absent path becomes None rather than an empty string, which keeps \"no path\" apart from a
// path whose text is empty.
PyObject* decision_path(PyObject* self) {
  return frame::read_shared<DelegateAccessDecisionClass>(
      self, [](const Decision& d) { return frame::optional_str(d.access_path); });
}

// Builds the dict by way of JSON text: the entries are written as one object and json.loads reads
// it back. Each call therefore returns a new dict, and changing it does not touch the decision.
// With no entries the text is {} and the result is an empty dict.
PyObject* decision_audit_details(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateAccessDecisionClass> call;
  if (!call.begin(kAuditDetailsSig, self, args, nargs, kwnames)) return nullptr;
  ovex::records::TextWriter w;
  w.begin_object();
  // The entries are written in the order the container yields them, and json.loads keeps that
  // order in the dict, so the ascending order promised in the docstring rests on the container.
  for (const auto& [key, value] : call.value().audit_details) {
    w.key(key);
    w.string(value);
  }
  w.end();
  // The writer reports through take(), so its result must be checked here before the text is used.
  auto text = w.take();
  if (!text) return serialize_failed(text.error());
  return json_loads_text(*text);
}

// to_json() gives the text directly, not a result to check, so this wrapper has no serialize
// failure to convert.
PyObject* decision_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateAccessDecisionClass> call;
  if (!call.begin(kDecisionToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_json());
}

PyObject* decision_repr(PyObject* self) {
  return frame::read_shared<DelegateAccessDecisionClass>(self, [](const Decision& d) {
    // The explicit std::string is needed: both the literal and the chosen \"true\" or \"false\"
    // are char pointers, which + cannot join. The flag prints in lower case, as in allowed=true,
    // not as Python's True.
    return frame::str(std::string("DelegateAccessDecision(allowed=") + (d.allowed ? "true" : "false") +
                      ", step_reached=" + std::to_string(d.step_reached) + ")");
  });
}

// ---------------------------------------------------------------------------
// DelegateEffectiveEnvelopeSnapshot

using Snapshot = governance::EffectiveEnvelopeSnapshot;

constexpr frame::Signature kEnvelopeToJsonSig{"DelegateEffectiveEnvelopeSnapshot.envelope_to_json()", {}, 0};
constexpr frame::Signature kChainSig{"DelegateEffectiveEnvelopeSnapshot.chain()", {}, 0};
constexpr frame::Signature kVersionHashSig{"DelegateEffectiveEnvelopeSnapshot.version_hash_hex()", {}, 0};
constexpr frame::Signature kComputedAtSig{"DelegateEffectiveEnvelopeSnapshot.computed_at()", {}, 0};
constexpr frame::Signature kSnapshotToJsonSig{"DelegateEffectiveEnvelopeSnapshot.to_json()", {}, 0};

PyObject* snapshot_envelope_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateEffectiveEnvelopeSnapshotClass> call;
  if (!call.begin(kEnvelopeToJsonSig, self, args, nargs, kwnames)) return nullptr;
  // The text DelegateVirnConstraintEnvelope.to_json writes.
  return text_or_failure(delegate::write_spine_json(call.value().envelope));
}

PyObject* snapshot_chain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateEffectiveEnvelopeSnapshotClass> call;
  if (!call.begin(kChainSig, self, args, nargs, kwnames)) return nullptr;
  // Each address is rendered to its display text in chain order. This differs from to_json, which
  // writes the address wire form, so the two outputs should not be compared as text. An empty
  // chain gives an empty list.
  return frame::list_of(call.value().chain, [](const governance::Address& a) { return frame::str(a.render()); });
}

PyObject* snapshot_version_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateEffectiveEnvelopeSnapshotClass> call;
  if (!call.begin(kVersionHashSig, self, args, nargs, kwnames)) return nullptr;
  // Two digits per byte: a byte of 10 becomes \"0a\" here, while to_json writes the same byte as
  // the number 10.
  return frame::str(ovex::canonical::encode_hex(call.value().version_hash));
}

PyObject* snapshot_computed_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateEffectiveEnvelopeSnapshotClass> call;
  if (!call.begin(kComputedAtSig, self, args, nargs, kwnames)) return nullptr;
  // Uses the offset form, ending \"+00:00\". to_json writes the same instant ending \"Z\", so
  // compare the two as times, not as strings.
  return frame::str(call.value().computed_at.to_rfc3339_offset());
}

// Writes the whole snapshot by hand, and the order of the key() calls is the order of the output.
// Each key must be followed by exactly one value, and each begin by its own end(): two arrays
// close inside, then the object closes last.
PyObject* snapshot_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateEffectiveEnvelopeSnapshotClass> call;
  if (!call.begin(kSnapshotToJsonSig, self, args, nargs, kwnames)) return nullptr;
  const Snapshot& s = call.value();
  // The Codec float mode is chosen because the envelope is written through this writer.
  // decision_audit_details writes only strings and so keeps the default.
  ovex::records::TextWriter w(ovex::records::TextWriter::Floats::Codec);
  w.begin_object();
  w.key("envelope");
  ovex::records::write_value(w, s.envelope);
  w.key("chain");
  w.begin_array();
  for (const governance::Address& a : s.chain) ovex::records::write_value(w, a);
  w.end();
  w.key("version_hash");
  w.begin_array();
  // The hash is an array of plain numbers, not a hex string. Bytes 0, 10 and 255 come out as 0, 10
  // and 255 in the array, against \"000aff\" from version_hash_hex().
  for (const std::uint8_t b : s.version_hash) w.number(b);
  w.end();
  w.key("computed_at");
  w.string(s.computed_at.to_rfc3339());
  w.end();
  return text_or_failure(w.take());
}

// Prints the number of addresses instead of the addresses, so a long chain stays on one short
// line: three addresses show as chain_len=3. The time has the same form as computed_at().
PyObject* snapshot_repr(PyObject* self) {
  return frame::read_shared<DelegateEffectiveEnvelopeSnapshotClass>(self, [](const Snapshot& s) {
    return frame::str("DelegateEffectiveEnvelopeSnapshot(chain_len=" + std::to_string(s.chain.size()) +
                      ", computed_at=" + quoted(s.computed_at.to_rfc3339_offset()) + ")");
  });
}

// Builds the slot table for a class whose only slot is its repr. The repr is a template argument,
// so each class gets its own instantiation and with it its own static table; a plain function with
// one static array would give all five classes the same repr.
template <frame::UnaryFn Repr>
PyType_Slot* repr_slots() {
  static PyType_Slot slots[] = {
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<Repr>)},
      {0, nullptr},
  };
  // The array is static because the spec carries this pointer out of the function and the frame
  // reads it later.
  return slots;
}

}  // namespace

frame::ClassSpec DelegateTrustKeyPairDef::spec() {
  // The table is static because CPython's method descriptors keep pointers to these entries for as
  // long as the type lives; a local array would leave them dangling. The same holds for the tables
  // in the other spec() functions.
  static PyMethodDef methods[] = {
      frame::static_method<&keypair_generate>(
          "generate", kGenerateSig,
          "Generate a fresh Ed25519 chain-owner key pair.\n\nThe 32-byte seed comes from the operating system's "
          "random source and is expanded as RFC 8032 says; the seed is wiped once the pair is made. A failing "
          "random source fails the call (DelegateError \"key generation failed: ...\") and no pair is made."),
      frame::method<&keypair_public_key_hex>(
          "public_key_hex", kPublicKeyHexSig,
          "The 32-byte public key as 64 lower-case hexadecimal digits: the value a genesis block's public_key_hex "
          "must declare to be rooted in this key pair."),
      frame::end_of_methods(),
  };
  return {"builtins.DelegateTrustKeyPair",
          "A Delegate chain-owner Ed25519 key pair.\n\nMade only by DelegateTrustKeyPair.generate(); it is handed "
          "unchanged to delegate_rooted_genesis and delegate_verify_genesis. The secret key never reaches Python: "
          "the repr shows the public key alone, the pair cannot be copied or pickled, and the secret key and its "
          "seed are overwritten when the last reference goes.",
          methods, nullptr, repr_slots<&keypair_repr>()};
}

frame::ClassSpec DelegateRehydrationProofDef::spec() {
  static PyMethodDef methods[] = {
      frame::method<&proof_owner>("verified_genesis_owner", kOwnerSig,
                                  "The chain-owner public key of the verified genesis, exactly as the genesis "
                                  "declares it."),
      frame::method<&proof_spec_version>("spec_version", kSpecVersionSig,
                                         "The Delegate protocol version the verified genesis was minted under."),
      frame::end_of_methods(),
  };
  // The nullptr after the methods is the place of the property table. This class has none, so both
  // its values are read by calling a method.
  return {"builtins.DelegateRehydrationProof",
          "Proof that a Delegate genesis was verified against its chain owner.\n\nMade only by "
          "delegate_verify_genesis; there is no constructor, so holding one means verification succeeded. It "
          "proves that the genesis names the supplied key pair's own key (the genesis record carries no signature "
          "of its own) and carries no posture value.",
          methods, nullptr, repr_slots<&proof_repr>()};
}

frame::ClassSpec DelegateCompiledOrgDef::spec() {
  static PyMethodDef methods[] = {
      frame::method<&org_id>("org_id", kOrgIdSig, "The organisation id."),
      frame::end_of_methods(),
  };
  return {"builtins.DelegateCompiledOrg",
          "An organisation definition that passed compilation (address assignment, grammar, role index and size "
          "limits): the authorisation root of delegate_check_virn_access.\n\nMade only by delegate_compile_org. "
          "It has no from_json on purpose: a compiled organisation read back from an untrusted store would skip "
          "the validation that compiling performs.",
          methods, nullptr, repr_slots<&org_repr>()};
}

frame::ClassSpec DelegateAccessDecisionDef::spec() {
  static PyMethodDef methods[] = {
      frame::method<&decision_audit_details>(
          "audit_details", kAuditDetailsSig,
          "The decision's audit details as a new dict of str to str, keys in ascending order."),
      frame::method<&decision_to_json>(
          "to_json", kDecisionToJsonSig,
          "The whole decision as JSON with no whitespace: \"allowed\", \"reason\", \"step_reached\", "
          "\"access_path\" (null when absent) and \"audit_details\", in that order."),
      frame::end_of_methods(),
  };
  // The four plain fields are properties, while audit_details and to_json are methods because they
  // build a new result on each call. Moving a name from one table to the other breaks callers, who
  // would have to add or drop the parentheses.
  static PyGetSetDef getsets[] = {
      frame::getter<&decision_allowed>("allowed", "Whether access was granted."),
      frame::getter<&decision_reason>("reason", "Human-readable explanation of the decision."),
      frame::getter<&decision_step>("step_reached",
                                    "Which step of the five-step access check (0 to 4) produced the decision."),
      frame::getter<&decision_path>("access_path",
                                    "Which sub-path granted access (for example \"3a: same_unit\"), or None."),
      frame::end_of_getsets(),
  };
  return {"builtins.DelegateAccessDecision",
          "A granted knowledge access.\n\nMade only by delegate_check_virn_access, which raises "
          "DelegateAccessDeniedError for every denial, so allowed is always True on a decision you hold.",
          methods, getsets, repr_slots<&decision_repr>()};
}

frame::ClassSpec DelegateEffectiveEnvelopeSnapshotDef::spec() {
  static PyMethodDef methods[] = {
      frame::method<&snapshot_envelope_to_json>(
          "envelope_to_json", kEnvelopeToJsonSig,
          "The effective envelope as JSON, the text DelegateVirnConstraintEnvelope.to_json writes."),
      frame::method<&snapshot_chain>("chain", kChainSig,
                                     "The chain's addresses, root first, as display texts (\"D1-T2-R1\")."),
      frame::method<&snapshot_version_hash>(
          "version_hash_hex", kVersionHashSig,
          "The SHA-256 over the chain's version numbers as 64 lower-case hexadecimal digits (provenance only, no "
          "freshness proof)."),
      frame::method<&snapshot_computed_at>(
          "computed_at", kComputedAtSig,
          "When the snapshot was computed, RFC 3339 with a fraction only when needed and the offset \"+00:00\"."),
      frame::method<&snapshot_to_json>(
          "to_json", kSnapshotToJsonSig,
          "The whole snapshot as JSON with no whitespace: \"envelope\", \"chain\" (address wire forms, root "
          "first), \"version_hash\" (32 numbers) and \"computed_at\" (ending \"Z\"), in that order."),
      frame::end_of_methods(),
  };
  // The method table, the missing property table and the repr are passed by position, so their
  // order must match the fields of ClassSpec.
  return {"builtins.DelegateEffectiveEnvelopeSnapshot",
          "The effective envelope of a role-envelope chain: the per-dimension intersection, narrowed by an "
          "optional task envelope.\n\nMade only by delegate_effective_multi_role_envelope; an output only, with no "
          "from_json, so an envelope chain cannot be brought back from an untrusted store.",
          methods, nullptr, repr_slots<&snapshot_repr>()};
}

}  // namespace quorvel::python
