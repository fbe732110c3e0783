// The signed lineage records and their aggregate, OvexTrustLineageChain: readers, dict and JSON
// forms, and their re-verifying readers from dicts.
#include "ovex/lineage_classes.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "common/worker_pool.hpp"
#include "convert/json_tree.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/canonical.hpp"
#include "ovex/delegation/signing.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::python {

// Exposes signed lineage records to Python as read-only views over C++ values, with dict and JSON
// forms and readers that rebuild a record from a dict. Input flows one way: dict to JsonValue
// tree, algorithm check, typed record, verification where the record is signed, and then a Python
// object, so a failed step leaves no object behind. Output flows the other way: record to JSON
// text, then through json.loads here, and for to_json through json.dumps as well. Each class
// repeats one layout of signatures, error texts, readers, getters and static tables, which the
// spec functions at the end hand to the class builder. The chain is the aggregate: its getters
// wrap copies of its children in the other classes.
PyObject* loads_written(const Result<std::string, ovex::OvexError>& text) {
  if (!text) {
    // A record that cannot be written raises RuntimeError, while bad input to the from_dict
    // readers raises ValueError, so a caller can tell the two apart.
    frame::raise(PyExc_RuntimeError, "serialization failed: " + text.error().message());
    return nullptr;
  }
  // The Ref owns the temporary str, so it is released on each way out, including when json.loads
  // fails.
  frame::Ref doc = frame::Ref::steal(frame::str(*text));
  if (!doc) return nullptr;
  return frame::call_json(frame::JsonFunction::loads, doc.get());
}

namespace {

namespace records = ovex::records;
namespace lineage = ovex::lineage;
using ovex::canonical::JsonValue;

// The null result lets a function returning PyObject* write "return value_error(...)" in one step.
// The helpers returning an optional ignore it and return nullopt themselves.
PyObject* value_error(std::string_view text) {
  frame::raise(PyExc_ValueError, text);
  return nullptr;
}

// Takes over the caller's reference to the dict. A null argument means that building the dict
// failed, with its exception already set, so it is passed on untouched; this is what lets to_json
// nest the dict builder directly in this call.
PyObject* dumps_of(PyObject* dict) {
  frame::Ref owned = frame::Ref::steal(dict);
  if (!owned) return nullptr;
  return frame::call_json(frame::JsonFunction::dumps, owned.get());
}

// What one reader from a dict says at each step.
struct DictTexts {
  // The views refer to string literals in the constexpr tables below, so they stay valid for the
  // whole run. The first three are used while the dict is being checked, the last one when the
  // typed record is read.
  std::string_view invalid;      // "invalid <what> dict: "
  std::string_view not_object;   // "<what> dict must be a JSON object"
  std::string_view missing_alg;  // "missing alg_id: ..."
  std::string_view cannot_read;  // "cannot deserialize <record>: "
};

// The dict as json.dumps and the reader would give it: built straight from
// the objects when they are plain JSON (a dict read back from to_dict or
// json.loads always is), else through the text, whose errors are then the
// ones raised.
std::optional<JsonValue> dumped_and_parsed(PyObject* data, const DictTexts& texts) {
  // A false result means "not plain JSON", not failure: the half-built tree is dropped at the end
  // of this statement and the dict goes through json.dumps instead. On success the text and the
  // second parse are skipped altogether.
  if (JsonValue tree; plain_json_tree(data, tree)) return tree;
  frame::Ref text = frame::Ref::steal(frame::call_json(frame::JsonFunction::dumps, data));
  // The exception json.dumps raised, such as TypeError for a value it cannot write, is left as it
  // is and not turned into a ValueError.
  if (!text) return std::nullopt;
  Py_ssize_t size = 0;
  // The bytes belong to the str object and live no longer than it does, so the Ref named text must
  // stay in scope until parse_json has returned.
  const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (bytes == nullptr) return std::nullopt;
  auto parsed = ovex::canonical::parse_json(std::string_view(bytes, static_cast<std::size_t>(size)));
  if (!parsed) {
    // A Serialization error carries its own text, which is used bare behind the prefix. For
    // another kind of error get gives null, and the general message is used instead.
    const auto* serialization = parsed.error().get<ovex::OvexError::Serialization>();
    value_error(std::string(texts.invalid) + (serialization ? serialization->value : parsed.error().message()));
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Steps 1 to 7 of every reader from a dict: the parsed copy of `data`, its
// alg_id checked (and left in), or nullopt with the ValueError or the json
// module's own exception set.
std::optional<JsonValue> parsed_record_dict(PyObject* data, const char* param, const DictTexts& texts) {
  // The name in param comes from the caller's parsed signature. The type check comes first so that
  // a list or a string is refused before json.dumps, which would write either of them without
  // complaint.
  if (!frame::arg_dict(data, param)) return std::nullopt;
  std::optional<JsonValue> parsed = dumped_and_parsed(data, texts);
  if (!parsed) return std::nullopt;
  const JsonValue::Object* members = parsed->as_object();
  // The argument has passed the dict check, but the tree is what gets used from here on. This test
  // is what allows the callers to dereference as_object() on the result without checking again.
  if (members == nullptr) {
    value_error(texts.not_object);
    return std::nullopt;
  }
  // An absent key and a wrong type give different errors. For {} the find fails and the
  // missing_alg text is raised; for {"alg_id": None} the key is found, as_string gives null, and
  // "alg_id must be a string" is raised.
  const auto alg = members->find("alg_id");
  if (alg == members->end()) {
    value_error(texts.missing_alg);
    return std::nullopt;
  }
  const std::string* token = alg->second.as_string();
  if (token == nullptr) {
    value_error("alg_id must be a string");
    return std::nullopt;
  }
  // The algorithm is settled before the record's own fields are read. A dict with both an
  // unsupported token and a broken field therefore reports the token, and its message is raised
  // without a prefix.
  if (auto active = ovex::require_active(*token); !active) {
    value_error(active.error().message());
    return std::nullopt;
  }
  // The pointers members and token refer into this tree, so the move has to come after their last
  // use.
  return std::move(*parsed);
}

// Steps 8 to 10: the record read by `read`, verified by `verify`, then held
// by a new instance of Py.
template <class Py, class Read, class Verify>
PyObject* record_from_dict(PyObject* data, const char* param, const DictTexts& texts, Read read, Verify verify) {
  // The tree is a local, modifiable copy. Whatever read removes from it is not seen by the
  // caller's dict.
  std::optional<JsonValue> value = parsed_record_dict(data, param, texts);
  if (!value) return nullptr;
  // The two callables differ in their errors: the one from read is text that is appended directly,
  // while the one from verify is an object with message(). A new record class has to supply
  // callables of the same shape.
  auto record = read(*value);  // the parsed copy: a reader may take members out
  if (!record) return value_error(std::string(texts.cannot_read) + record.error());
  // Verification stands between reading and creation, so a record that fails it never becomes a
  // Python object. The record is moved into the new instance only after this test.
  if (auto ok = verify(*record); !ok) return value_error("signature re-verification failed: " + ok.error().message());
  return Py::create(std::move(*record));
}

// Shared by the from_dict signatures of the six classes, each of which takes the single argument
// data.
constexpr frame::Param kDataParams[] = {{"data"}};
constexpr frame::Signature kNoArgs{"()", {}, 0};

PyObject* signature_hex(const ovex::Signature& signature) { return frame::str(signature.to_hex()); }

// ---------------------------------------------------------------------------
// OvexConstraintEnvelope

using ovex::envelope::ConstraintEnvelope;

constexpr frame::Signature kEnvelopeFromDictSig{"OvexConstraintEnvelope.from_dict()", kDataParams, 1};
constexpr frame::Signature kEnvelopeToDictSig{"OvexConstraintEnvelope.to_dict()", {}, 0};
constexpr frame::Signature kEnvelopeToJsonSig{"OvexConstraintEnvelope.to_json()", {}, 0};

// The four texts are matched to the fields of DictTexts by position. They have the same type, so
// swapping two of them still compiles and shows up only as a wrong error message.
constexpr DictTexts kEnvelopeTexts{
    "invalid envelope dict: ", "envelope dict must be a JSON object",
    "missing alg_id: every L2 envelope dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)",
    "cannot deserialize constraint envelope: "};

// The unnamed first parameter is the self slot, which a static method does not use. The same holds
// for the other from_dict functions.
PyObject* envelope_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kEnvelopeFromDictSig, args, nargs, kwnames)) return nullptr;
  // The envelope holds no token and its reader refuses unknown keys: the
  // checked alg_id is taken out before the read. Nothing is signed to verify.
  return record_from_dict<PyOvexConstraintEnvelope>(
      a[0], a.name(0), kEnvelopeTexts,
      [](JsonValue& v) {
        // The dereference relies on parsed_record_dict having returned an object. The lambda takes
        // a non-const reference because it edits the tree, unlike the readers of records that keep
        // their own alg_id.
        v.as_object()->erase("alg_id");
        return ovex::envelope::read_constraint_envelope_value(v);
      },
      [](const ConstraintEnvelope&) { return Result<void, ovex::OvexError>{}; });
}

// The envelope getters and the repr reach the held value through this one function. The callable
// gets a const reference and returns a new Python object, so nothing handed out refers back into
// the record.
template <class F>
PyObject* envelope_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexConstraintEnvelope>(self, f);
}
// The field is a template argument, not a run-time one, so each field yields a separate function
// with the plain getter signature. The getset table needs such an address at compile time, which
// is also why the lambda captures nothing.
template <std::string ConstraintEnvelope::*Field>
PyObject* envelope_text(PyObject* self) {
  return envelope_read(self, [](const ConstraintEnvelope& e) { return frame::str(e.*Field); });
}
PyObject* envelope_subject_id(PyObject* self) {
  return envelope_read(self, [](const ConstraintEnvelope& e) { return frame::str(e.subject.id); });
}
PyObject* envelope_context(PyObject* self) {
  // Goes through optional_str because the context may be absent, in which case Python sees None
  // and not an empty string.
  return envelope_read(self, [](const ConstraintEnvelope& e) { return frame::optional_str(e.context); });
}
// The sorted tree with the fixed token added, through json.loads.
PyObject* envelope_dict(const ConstraintEnvelope& e) {
  // Sorting can fail, so its error is sent through loads_written to raise the same RuntimeError as
  // a failed write. Sorting also comes before the token is added, so sort_keys works on the
  // envelope's own members alone.
  auto sorted = ovex::canonical::sort_keys(ovex::envelope::to_json_value(e));
  if (!sorted) return loads_written(Err(sorted.error()));
  // The envelope does not remember the token that from_dict checked and erased. What is written
  // here is therefore the default token, whichever active one the source dict carried.
  sorted->set("alg_id", JsonValue(std::string(ovex::DEFAULT_ALG_ID)));
  std::string text;
  // The text is filled through the second argument and the return value reports only success or
  // failure, so text is used only after this test.
  if (auto written = ovex::canonical::write_utf8_json(*sorted, text); !written) {
    return loads_written(Err(written.error()));
  }
  return loads_written(std::move(text));
}

PyObject* envelope_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The same three steps serve the no-argument methods of each class: begin checks the arguments
  // and self, a false result means return null at once, and value() is read only after success.
  // The call object is kept in scope for as long as the reference it gave is used.
  frame::MethodCall<PyOvexConstraintEnvelope> call;
  if (!call.begin(kEnvelopeToDictSig, self, args, nargs, kwnames)) return nullptr;
  return envelope_dict(call.value());
}
PyObject* envelope_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexConstraintEnvelope> call;
  if (!call.begin(kEnvelopeToJsonSig, self, args, nargs, kwnames)) return nullptr;
  // The record is written to text, loaded as a dict and dumped again. The detour makes the result
  // equal to json.dumps(self.to_dict()), with the spacing and escapes of Python's json module and
  // not those of the C++ writer.
  return dumps_of(envelope_dict(call.value()));
}
PyObject* envelope_repr(PyObject* self) {
  return envelope_read(self, [](const ConstraintEnvelope& e) {
    return frame::str("OvexConstraintEnvelope(envelope_id='" + e.envelope_id + "', version='" + e.version +
                      "', issuer='" + e.issuer + "')");
  });
}

// CPython keeps pointers into method and getset tables for as long as the type exists, so these
// arrays have static storage. The last entry marks the end; a new method goes above it, or it will
// not be found.
PyMethodDef kEnvelopeMethods[] = {
    frame::static_method<&envelope_from_dict>(
        "from_dict", kEnvelopeFromDictSig,
        "Rebuilds a constraint envelope from its dict form.\n\nThe top-level alg_id is checked and removed; any "
        "other key the envelope does not know is refused. Nothing is verified (an envelope's signature is "
        "checked where it is enforced). The dict is not changed.\n\nRaises:\n    TypeError: data is not a dict "
        "(or json.dumps cannot write it).\n    ValueError: \"invalid envelope dict: ...\", \"envelope dict must "
        "be a JSON object\", \"missing alg_id: ...\", \"alg_id must be a string\", \"unsupported-algorithm: ...\" "
        "or \"cannot deserialize constraint envelope: ...\"."),
    frame::method<&envelope_to_dict>("to_dict", kEnvelopeToDictSig,
                                     "The wire form as a new dict, keys sorted at every depth, alg_id \"ovex-v1\"."),
    frame::method<&envelope_to_json>("to_json", kEnvelopeToJsonSig, "json.dumps(self.to_dict())."),
    frame::end_of_methods(),
};
// Each entry names an accessor that builds a fresh Python object from the record on each read.
// Text fields share one template, while the subject's id and the optional context need accessors
// of their own.
PyGetSetDef kEnvelopeGetSets[] = {
    frame::getter<&envelope_text<&ConstraintEnvelope::envelope_id>>("envelope_id", "The UUID, lower case."),
    frame::getter<&envelope_text<&ConstraintEnvelope::version>>("version",
                                                                "The envelope format's version text, as the record holds it."),
    frame::getter<&envelope_text<&ConstraintEnvelope::issuer>>("issuer", "The issuing entity."),
    frame::getter<&envelope_subject_id>("subject_id", "The id of the envelope's subject."),
    frame::getter<&envelope_context>("context", "The human-readable context, or None."),
    frame::end_of_getsets(),
};
// PyType_Slot stores its function as void*, hence the cast. The trampoline is instantiated for
// this one repr function, and the zero slot ends the list.
PyType_Slot kEnvelopeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&envelope_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexDelegationRecord

using records::DelegationRecord;

constexpr frame::Signature kDelegationFromDictSig{"OvexDelegationRecord.from_dict()", kDataParams, 1};
constexpr frame::Signature kDelegationToDictSig{"OvexDelegationRecord.to_dict()", {}, 0};
constexpr frame::Signature kDelegationToJsonSig{"OvexDelegationRecord.to_json()", {}, 0};

// The first three texts are the same as those for genesis records. When a dict of one kind is
// given to the other class, only the "cannot deserialize" text says which reader refused it.
constexpr DictTexts kDelegationTexts{
    "invalid record dict: ", "record dict must be a JSON object",
    "missing alg_id: every L2 record dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)",
    "cannot deserialize delegation record: "};

PyObject* delegation_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDelegationFromDictSig, args, nargs, kwnames)) return nullptr;
  // The steps are written out here because record_from_dict would put "signature re-verification
  // failed: " in front of a verification error, and this class raises that error's text alone.
  std::optional<JsonValue> value = parsed_record_dict(a[0], a.name(0), kDelegationTexts);
  if (!value) return nullptr;
  // The record holds no token (nor does the signature cover one).
  value->as_object()->erase("alg_id");
  // The token was erased just above, so the record reader never meets it. As in the shared
  // template, its error is plain text and takes the prefix from the table.
  auto record = records::delegation_record_from_value(*value);
  if (!record) return value_error(std::string(kDelegationTexts.cannot_read) + record.error());
  // The standalone check's own text, no prefix.
  if (auto ok = ovex::delegation::verify_standalone(*record); !ok) return value_error(ok.error().message());
  // Reached only when reading and verification have both succeeded. The record is moved, not
  // copied, into the Python object.
  return PyOvexDelegationRecord::create(std::move(*record));
}

template <class F>
PyObject* delegation_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexDelegationRecord>(self, f);
}
// One accessor per text field, chosen by the member pointer, as for the envelope. The fields are
// plain strings; those of other types have their own functions below.
template <std::string DelegationRecord::*Field>
PyObject* delegation_text(PyObject* self) {
  return delegation_read(self, [](const DelegationRecord& d) { return frame::str(d.*Field); });
}
PyObject* delegation_capabilities(PyObject* self) {
  return delegation_read(self, [](const DelegationRecord& d) {
    // Capabilities are held as enum values and turned into text one by one. The result is a new
    // list, so appending to it in Python changes neither the record nor the next read.
    return frame::list_of(d.capabilities, [](records::Capability c) { return frame::str(records::display_text(c)); });
  });
}
// A new envelope on every read: a fresh id and the current time.
PyObject* delegation_constraints(PyObject* self) {
  return delegation_read(self, [](const DelegationRecord& d) {
    // The record stores constraints and resource_limits as two separate members, and the envelope
    // is derived from both at the time of the call. Code that needs a stable envelope_id must keep
    // the returned object: reading constraints twice gives two envelopes with different ids.
    return PyOvexConstraintEnvelope::create(
        lineage::constraint_envelope_from_legacy(d.constraints, d.resource_limits));
  });
}
PyObject* delegation_revoked(PyObject* self) {
  return delegation_read(self, [](const DelegationRecord& d) { return frame::boolean(d.revoked); });
}
PyObject* delegation_parent(PyObject* self) {
  return delegation_read(self, [](const DelegationRecord& d) { return frame::optional_str(d.parent_delegation_id); });
}
PyObject* delegation_signature(PyObject* self) {
  return delegation_read(self, [](const DelegationRecord& d) { return signature_hex(d.signature); });
}
PyObject* delegation_payload_version(PyObject* self) {
  return delegation_read(self, [](const DelegationRecord& d) {
    // The version is held as a coded value, and word gives its text form, one of the three listed
    // in the getter's description.
    return frame::str(records::word(d.signing_payload_version));
  });
}
// The sorted tree with the fixed token added, through json.loads.
PyObject* delegation_dict(const DelegationRecord& d) {
  // Takes the same route as envelope_dict: sort, add the default token, write, load. The record
  // has no token of its own, so the constant is the only source for it here.
  auto sorted = ovex::canonical::sort_keys(records::to_json_value(d));
  if (!sorted) return loads_written(Err(sorted.error()));
  sorted->set("alg_id", JsonValue(std::string(ovex::DEFAULT_ALG_ID)));
  std::string text;
  if (auto written = ovex::canonical::write_utf8_json(*sorted, text); !written) {
    return loads_written(Err(written.error()));
  }
  return loads_written(std::move(text));
}

PyObject* delegation_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexDelegationRecord> call;
  if (!call.begin(kDelegationToDictSig, self, args, nargs, kwnames)) return nullptr;
  return delegation_dict(call.value());
}
PyObject* delegation_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexDelegationRecord> call;
  if (!call.begin(kDelegationToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return dumps_of(delegation_dict(call.value()));
}
PyObject* delegation_repr(PyObject* self) {
  return delegation_read(self, [](const DelegationRecord& d) {
    // The flag is shown as true or false in lower case, not as Python's True and False. The inner
    // parentheses are required, because + binds more tightly than ?: and would otherwise take the
    // flag into the string expression.
    return frame::str("OvexDelegationRecord(delegation_id='" + d.delegation_id + "', delegator='" + d.delegator +
                      "', delegate='" + d.delegate + "', revoked=" + (d.revoked ? "true" : "false") + ")");
  });
}

PyMethodDef kDelegationMethods[] = {
    frame::static_method<&delegation_from_dict>(
        "from_dict", kDelegationFromDictSig,
        "Rebuilds a delegation record from its dict form, re-verifying it standalone.\n\nThe top-level alg_id is "
        "checked and removed. The signature covers the grant as signed; it covers neither `revoked` (the state "
        "when the dict was made: revocation is authoritative only on the delegation chain) nor alg_id. A "
        "v1-legacy record, or one without delegator_public_key, is refused. The dict is not changed.\n\n"
        "Raises:\n    TypeError: data is not a dict (or json.dumps cannot write it).\n    ValueError: \"invalid "
        "record dict: ...\", \"record dict must be a JSON object\", \"missing alg_id: ...\", \"alg_id must be a "
        "string\", \"unsupported-algorithm: ...\", \"cannot deserialize delegation record: ...\" or the "
        "verification error's text (\"signature verification failed: ...\")."),
    frame::method<&delegation_to_dict>("to_dict", kDelegationToDictSig,
                                       "The wire form as a new dict, keys sorted at every depth, alg_id \"ovex-v1\"."),
    frame::method<&delegation_to_json>("to_json", kDelegationToJsonSig, "json.dumps(self.to_dict())."),
    frame::end_of_methods(),
};
// The constraints entry differs from its neighbours: it computes a new envelope on each read,
// where the others give back what the record holds.
PyGetSetDef kDelegationGetSets[] = {
    frame::getter<&delegation_text<&DelegationRecord::delegation_id>>("delegation_id", "The UUID, lower case."),
    frame::getter<&delegation_text<&DelegationRecord::delegator>>("delegator", "The granting agent."),
    frame::getter<&delegation_text<&DelegationRecord::delegate>>("delegate", "The receiving agent."),
    frame::getter<&delegation_capabilities>("capabilities", "The granted capabilities (\"llm_call\", ...)."),
    frame::getter<&delegation_constraints>(
        "constraints", "A new OvexConstraintEnvelope from the record's dimensions and limits (fresh id each read)."),
    frame::getter<&delegation_revoked>("revoked", "The revoked flag (not covered by the signature)."),
    frame::getter<&delegation_parent>("parent_delegation_id", "The parent's UUID, or None for a root."),
    frame::getter<&delegation_signature>("signature", "128 hexadecimal digits."),
    frame::getter<&delegation_payload_version>("signing_payload_version",
                                               "\"v1-legacy\", \"v2-complete\" or \"v3-complete\"."),
    frame::end_of_getsets(),
};
PyType_Slot kDelegationSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&delegation_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexGenesisRecord

using lineage::GenesisRecord;

constexpr frame::Signature kGenesisFromDictSig{"OvexGenesisRecord.from_dict()", kDataParams, 1};
constexpr frame::Signature kGenesisToDictSig{"OvexGenesisRecord.to_dict()", {}, 0};
constexpr frame::Signature kGenesisToJsonSig{"OvexGenesisRecord.to_json()", {}, 0};

constexpr DictTexts kGenesisTexts{
    "invalid record dict: ", "record dict must be a JSON object",
    "missing alg_id: every L2 record dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)",
    "cannot deserialize genesis record: "};

// The alg_id stays in the tree here, because a genesis record has an alg_id field of its own. The
// read lambda takes the tree as const, and both steps fit record_from_dict unchanged.
PyObject* genesis_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kGenesisFromDictSig, args, nargs, kwnames)) return nullptr;
  return record_from_dict<PyOvexGenesisRecord>(
      a[0], a.name(0), kGenesisTexts, [](const JsonValue& v) { return lineage::genesis_record_from_value(v); },
      [](const GenesisRecord& g) { return g.verify(); });
}

template <class F>
PyObject* genesis_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexGenesisRecord>(self, f);
}
// The member pointer is typed on records::GenesisRecord, while the lambda receives
// lineage::GenesisRecord. Applying it works when the two are the same class or the second derives
// from the first, so a field added only in lineage would need another accessor.
template <std::string records::GenesisRecord::*Field>
PyObject* genesis_text(PyObject* self) {
  return genesis_read(self, [](const GenesisRecord& g) { return frame::str(g.*Field); });
}
PyObject* genesis_created_at(PyObject* self) {
  return genesis_read(self, [](const GenesisRecord& g) { return frame::str(g.created_at.to_rfc3339_offset()); });
}
PyObject* genesis_capabilities(PyObject* self) {
  return genesis_read(self, [](const GenesisRecord& g) {
    // Uses the same enum-to-text conversion as the delegation getter, so one capability reads the
    // same on both classes.
    return frame::list_of(g.capabilities, [](records::Capability c) { return frame::str(records::display_text(c)); });
  });
}
PyObject* genesis_signature(PyObject* self) {
  return genesis_read(self, [](const GenesisRecord& g) { return signature_hex(g.signature); });
}
// The record's own writer produces the text, with the members in record order and the token taken
// from the record. There is no sorting and no default token as for envelopes and delegations.
// json.loads keeps the order, since Python dicts preserve insertion order.
PyObject* genesis_dict(const GenesisRecord& g) { return loads_written(records::genesis_record_to_json(g)); }

PyObject* genesis_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexGenesisRecord> call;
  if (!call.begin(kGenesisToDictSig, self, args, nargs, kwnames)) return nullptr;
  return genesis_dict(call.value());
}
PyObject* genesis_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexGenesisRecord> call;
  if (!call.begin(kGenesisToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return dumps_of(genesis_dict(call.value()));
}
PyObject* genesis_repr(PyObject* self) {
  return genesis_read(self, [](const GenesisRecord& g) {
    return frame::str("OvexGenesisRecord(org_id='" + g.org_id + "', alg_id='" + g.alg_id + "')");
  });
}

// The docstrings list the error texts of the reading steps in the order in which the code checks
// them. A change to a DictTexts table or to a prefix has to be repeated here by hand.
PyMethodDef kGenesisMethods[] = {
    frame::static_method<&genesis_from_dict>(
        "from_dict", kGenesisFromDictSig,
        "Rebuilds a genesis record from its dict form, re-verifying it.\n\nThe record must be self-signed by the "
        "chain owner (signer_public_key equal to public_key_hex) and its signature must verify. The dict is not "
        "changed.\n\nRaises:\n    TypeError: data is not a dict (or json.dumps cannot write it).\n    ValueError: "
        "\"invalid record dict: ...\", \"record dict must be a JSON object\", \"missing alg_id: ...\", \"alg_id "
        "must be a string\", \"unsupported-algorithm: ...\", \"cannot deserialize genesis record: ...\" or "
        "\"signature re-verification failed: ...\"."),
    frame::method<&genesis_to_dict>("to_dict", kGenesisToDictSig,
                                    "The wire form as a new dict, alg_id first, members in record order."),
    frame::method<&genesis_to_json>("to_json", kGenesisToJsonSig, "json.dumps(self.to_dict())."),
    frame::end_of_methods(),
};
PyGetSetDef kGenesisGetSets[] = {
    frame::getter<&genesis_text<&records::GenesisRecord::alg_id>>("alg_id", "The algorithm token."),
    frame::getter<&genesis_text<&records::GenesisRecord::org_id>>("org_id", "The organisation owning the chain."),
    frame::getter<&genesis_text<&records::GenesisRecord::public_key_hex>>("public_key_hex",
                                                                          "The chain owner's key, as held."),
    frame::getter<&genesis_created_at>("created_at", "RFC 3339 with the offset +00:00."),
    frame::getter<&genesis_capabilities>("capabilities", "The capabilities (\"llm_call\", ...), as a new list."),
    frame::getter<&genesis_text<&records::GenesisRecord::signer_public_key>>("signer_public_key",
                                                                             "The signer's key, as held."),
    frame::getter<&genesis_signature>("signature", "128 hexadecimal digits."),
    frame::end_of_getsets(),
};
PyType_Slot kGenesisSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&genesis_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexAuditAnchor

using records::AuditAnchor;

constexpr frame::Signature kAnchorFromDictSig{"OvexAuditAnchor.from_dict()", kDataParams, 1};
constexpr frame::Signature kAnchorToDictSig{"OvexAuditAnchor.to_dict()", {}, 0};
constexpr frame::Signature kAnchorToJsonSig{"OvexAuditAnchor.to_json()", {}, 0};

constexpr DictTexts kAnchorTexts{
    "invalid anchor dict: ", "anchor dict must be a JSON object",
    "missing alg_id: every L2 anchor dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)",
    "cannot deserialize audit anchor: "};

PyObject* anchor_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kAnchorFromDictSig, args, nargs, kwnames)) return nullptr;
  // Like genesis, the anchor keeps its token in the tree and supplies its own verify. A failure is
  // raised behind the shared "signature re-verification failed: " prefix.
  return record_from_dict<PyOvexAuditAnchor>(
      a[0], a.name(0), kAnchorTexts, [](const JsonValue& v) { return records::audit_anchor_from_value(v); },
      [](const AuditAnchor& anchor) { return anchor.verify(); });
}

template <class F>
PyObject* anchor_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexAuditAnchor>(self, f);
}
template <std::string AuditAnchor::*Field>
PyObject* anchor_text(PyObject* self) {
  return anchor_read(self, [](const AuditAnchor& a) { return frame::str(a.*Field); });
}
// An anchor holds its audit event as a nested value, so the event's text fields need a second
// template that goes through a.event. Python sees both kinds of field side by side on the one
// object.
template <std::string records::AuditEvent::*Field>
PyObject* anchor_event_text(PyObject* self) {
  return anchor_read(self, [](const AuditAnchor& a) { return frame::str(a.event.*Field); });
}
PyObject* anchor_prev_hash(PyObject* self) {
  // Comes from the nested event, whereas reasoning_trace_hash below belongs to the anchor itself.
  // Both may be absent and then read as None.
  return anchor_read(self, [](const AuditAnchor& a) { return frame::optional_str(a.event.prev_hash); });
}
PyObject* anchor_reasoning_trace_hash(PyObject* self) {
  return anchor_read(self, [](const AuditAnchor& a) { return frame::optional_str(a.reasoning_trace_hash); });
}
PyObject* anchor_signature(PyObject* self) {
  return anchor_read(self, [](const AuditAnchor& a) { return signature_hex(a.signature); });
}
// Written by the record's own function, as for genesis. Both to_dict and to_json start from here,
// so the two forms cannot drift apart.
PyObject* anchor_dict(const AuditAnchor& a) { return loads_written(records::audit_anchor_to_json(a)); }

PyObject* anchor_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexAuditAnchor> call;
  if (!call.begin(kAnchorToDictSig, self, args, nargs, kwnames)) return nullptr;
  return anchor_dict(call.value());
}
PyObject* anchor_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexAuditAnchor> call;
  if (!call.begin(kAnchorToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return dumps_of(anchor_dict(call.value()));
}
PyObject* anchor_repr(PyObject* self) {
  return anchor_read(self, [](const AuditAnchor& a) {
    // Takes the event's id and action from the nested value and the token from the anchor.
    return frame::str("OvexAuditAnchor(event_id='" + a.event.event_id + "', action='" + a.event.action +
                      "', alg_id='" + a.alg_id + "')");
  });
}

PyMethodDef kAnchorMethods[] = {
    frame::static_method<&anchor_from_dict>(
        "from_dict", kAnchorFromDictSig,
        "Rebuilds an audit anchor from its dict form, re-verifying its signature.\n\nVerification proves the "
        "embedded signer_public_key signed the anchor, not that the signer may sign for the chain: anchor the key "
        "yourself. schema_version is not signed. The dict is not changed.\n\nRaises:\n    TypeError: data is not "
        "a dict (or json.dumps cannot write it).\n    ValueError: \"invalid anchor dict: ...\", \"anchor dict must "
        "be a JSON object\", \"missing alg_id: ...\", \"alg_id must be a string\", \"unsupported-algorithm: ...\", "
        "\"cannot deserialize audit anchor: ...\" or \"signature re-verification failed: ...\"."),
    frame::method<&anchor_to_dict>("to_dict", kAnchorToDictSig,
                                   "The wire form as a new dict, alg_id first, members in record order."),
    frame::method<&anchor_to_json>("to_json", kAnchorToJsonSig, "json.dumps(self.to_dict())."),
    frame::end_of_methods(),
};
PyGetSetDef kAnchorGetSets[] = {
    frame::getter<&anchor_text<&AuditAnchor::alg_id>>("alg_id", "The algorithm token."),
    frame::getter<&anchor_event_text<&records::AuditEvent::event_id>>("event_id", "The audited event's id."),
    frame::getter<&anchor_event_text<&records::AuditEvent::actor>>("actor", "The event's actor."),
    frame::getter<&anchor_event_text<&records::AuditEvent::action>>("action", "The event's action."),
    frame::getter<&anchor_event_text<&records::AuditEvent::resource>>("resource", "The event's resource."),
    frame::getter<&anchor_prev_hash>("prev_hash", "The previous event's hash, or None for the first."),
    frame::getter<&anchor_reasoning_trace_hash>("reasoning_trace_hash", "The bound reasoning-trace hash, or None."),
    frame::getter<&anchor_text<&AuditAnchor::signer_public_key>>("signer_public_key", "The signer's key, as held."),
    frame::getter<&anchor_signature>("signature", "128 hexadecimal digits."),
    frame::end_of_getsets(),
};
PyType_Slot kAnchorSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&anchor_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexCapabilityRerozaation

using lineage::CapabilityRerozaation;

constexpr frame::Signature kRerozaationFromDictSig{"OvexCapabilityRerozaation.from_dict()", kDataParams, 1};
constexpr frame::Signature kRerozaationToDictSig{"OvexCapabilityRerozaation.to_dict()", {}, 0};
constexpr frame::Signature kRerozaationToJsonSig{"OvexCapabilityRerozaation.to_json()", {}, 0};

constexpr DictTexts kRerozaationTexts{
    "invalid rerozaation dict: ", "rerozaation dict must be a JSON object",
    "missing alg_id: every L2 rerozaation dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)",
    "cannot deserialize capability rerozaation: "};

PyObject* rerozaation_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kRerozaationFromDictSig, args, nargs, kwnames)) return nullptr;
  // Verification is a free function in lineage here, not a member of the record, so it is wrapped
  // in a lambda to fit the shape record_from_dict expects.
  return record_from_dict<PyOvexCapabilityRerozaation>(
      a[0], a.name(0), kRerozaationTexts,
      [](const JsonValue& v) { return records::capability_rerozaation_from_value(v); },
      [](const CapabilityRerozaation& r) { return lineage::verify_rerozaation(r); });
}

template <class F>
PyObject* rerozaation_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexCapabilityRerozaation>(self, f);
}
template <std::string CapabilityRerozaation::*Field>
PyObject* rerozaation_text(PyObject* self) {
  return rerozaation_read(self, [](const CapabilityRerozaation& r) { return frame::str(r.*Field); });
}
// The timestamp counterpart of the text template. It serves valid_from and valid_until, so the two
// ends of the period are formatted in the same way.
template <records::UtcDateTime CapabilityRerozaation::*Field>
PyObject* rerozaation_time(PyObject* self) {
  return rerozaation_read(self,
                          [](const CapabilityRerozaation& r) { return frame::str((r.*Field).to_rfc3339_offset()); });
}
PyObject* rerozaation_capabilities(PyObject* self) {
  return rerozaation_read(self, [](const CapabilityRerozaation& r) {
    // These capabilities are held as strings, not as the enum used by genesis and delegation
    // records. They are passed on exactly as stored, with no display_text conversion.
    return frame::list_of(r.capabilities, [](const std::string& c) { return frame::str(c); });
  });
}
// The map written as JSON text and given to json.loads, as the dict form
// writes it.
PyObject* rerozaation_constraints(PyObject* self) {
  return rerozaation_read(self, [](const CapabilityRerozaation& r) -> PyObject* {
    JsonValue::Object map;
    // Keys and values are copied, because the record is shared and const while the temporary map
    // is moved into the writer below. A record without constraints gives an empty object, which
    // Python receives as a new empty dict.
    for (const auto& [k, v] : r.constraints) map.emplace(k, v);
    using Text = Result<std::string, ovex::OvexError>;
    std::string text;
    // Both outcomes end in loads_written: a failed write becomes its RuntimeError, and a good one
    // becomes a dict.
    if (auto written = ovex::canonical::write_utf8_json(JsonValue(std::move(map)), text); !written) {
      return loads_written(Text(Err(written.error())));
    }
    return loads_written(Text(std::move(text)));
  });
}
PyObject* rerozaation_signature(PyObject* self) {
  return rerozaation_read(self, [](const CapabilityRerozaation& r) { return signature_hex(r.signature); });
}
PyObject* rerozaation_dict(const CapabilityRerozaation& r) {
  return loads_written(records::capability_rerozaation_to_json(r));
}

PyObject* rerozaation_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexCapabilityRerozaation> call;
  if (!call.begin(kRerozaationToDictSig, self, args, nargs, kwnames)) return nullptr;
  return rerozaation_dict(call.value());
}
PyObject* rerozaation_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexCapabilityRerozaation> call;
  if (!call.begin(kRerozaationToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return dumps_of(rerozaation_dict(call.value()));
}
PyObject* rerozaation_repr(PyObject* self) {
  return rerozaation_read(self, [](const CapabilityRerozaation& r) {
    // Shows how many capabilities there are and not their names, so a record with two of them
    // reads capabilities=2.
    return frame::str("OvexCapabilityRerozaation(agent_id='" + r.agent_id +
                      "', capabilities=" + std::to_string(r.capabilities.size()) + ", alg_id='" + r.alg_id + "')");
  });
}

PyMethodDef kRerozaationMethods[] = {
    frame::static_method<&rerozaation_from_dict>(
        "from_dict", kRerozaationFromDictSig,
        "Rebuilds a capability rerozaation from its dict form, re-verifying its signature.\n\nVerification proves "
        "the embedded signer_public_key signed the record, not that the signer may reroza for the agent: anchor "
        "the key and the issuer yourself. The dict is not changed.\n\nRaises:\n    TypeError: data is not a dict "
        "(or json.dumps cannot write it).\n    ValueError: \"invalid rerozaation dict: ...\", \"rerozaation dict "
        "must be a JSON object\", \"missing alg_id: ...\", \"alg_id must be a string\", \"unsupported-algorithm: "
        "...\", \"cannot deserialize capability rerozaation: ...\" or \"signature re-verification failed: ...\"."),
    frame::method<&rerozaation_to_dict>("to_dict", kRerozaationToDictSig,
                                        "The wire form as a new dict, alg_id first, members in record order."),
    frame::method<&rerozaation_to_json>("to_json", kRerozaationToJsonSig, "json.dumps(self.to_dict())."),
    frame::end_of_methods(),
};
PyGetSetDef kRerozaationGetSets[] = {
    frame::getter<&rerozaation_text<&CapabilityRerozaation::alg_id>>("alg_id", "The algorithm token."),
    frame::getter<&rerozaation_text<&CapabilityRerozaation::agent_id>>("agent_id", "The agent the record is for."),
    frame::getter<&rerozaation_capabilities>("capabilities", "The capabilities as stored, as a new list."),
    frame::getter<&rerozaation_constraints>("constraints", "The constraint map, as a new dict."),
    frame::getter<&rerozaation_text<&CapabilityRerozaation::issuer>>("issuer", "The issuing authority."),
    frame::getter<&rerozaation_time<&CapabilityRerozaation::valid_from>>("valid_from",
                                                                         "RFC 3339 with the offset +00:00."),
    frame::getter<&rerozaation_time<&CapabilityRerozaation::valid_until>>("valid_until",
                                                                          "RFC 3339 with the offset +00:00."),
    frame::getter<&rerozaation_text<&CapabilityRerozaation::signer_public_key>>("signer_public_key",
                                                                                "The signer's key, as held."),
    frame::getter<&rerozaation_signature>("signature", "128 hexadecimal digits."),
    frame::end_of_getsets(),
};
PyType_Slot kRerozaationSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&rerozaation_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexTrustLineageChain

using lineage::TrustLineageChain;

constexpr frame::Signature kLineageFromDictSig{"OvexTrustLineageChain.from_dict()", kDataParams, 1};
constexpr frame::Signature kLineageVerifySig{"OvexTrustLineageChain.verify_all()", {}, 0};
constexpr frame::Signature kLineageEffectiveSig{"OvexTrustLineageChain.effective_constraints()", {}, 0};
constexpr frame::Signature kLineageToDictSig{"OvexTrustLineageChain.to_dict()", {}, 0};
constexpr frame::Signature kLineageToJsonSig{"OvexTrustLineageChain.to_json()", {}, 0};

constexpr DictTexts kLineageTexts{
    "invalid lineage dict: ", "lineage dict must be a JSON object",
    "missing alg_id: every L2 lineage dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)",
    "cannot deserialize lineage chain: "};

PyObject* lineage_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kLineageFromDictSig, args, nargs, kwnames)) return nullptr;
  // The shared checks run while the interpreter lock is still held, since they touch the caller's
  // dict. The alg_id is left in the tree for the chain reader.
  std::optional<JsonValue> value = parsed_record_dict(a[0], a.name(0), kLineageTexts);
  if (!value) return nullptr;
  // The tree is Python's no longer: the records are read from it, then it
  // is freed on the pool while the signatures are checked, with the
  // interpreter lock released throughout.
  std::optional<Result<TrustLineageChain, std::string>> chain;
  // Starts out as success and is assigned only when verification runs. If the chain cannot be read
  // it keeps that value, so it means nothing until chain has been tested.
  Result<void, ovex::OvexError> verdict;
  // No Python object may be touched and no exception raised inside this lambda, because the lock
  // is not held. Errors are therefore stored in chain and verdict and raised after the call, when
  // the lock is back.
  bridge::call_released([&] {
    chain.emplace(lineage::trust_lineage_chain_from_value(*value));
    // Leaves the lambda, not the function. Nothing is verified in this case, and the tree is freed
    // when value goes out of scope.
    if (!*chain) return;
    // Two jobs are expressed as indexes 0 and 1. The inner loop copes with either split: one call
    // with the range 0 to 2 does both in turn, and two calls with 0 to 1 and 1 to 2 can run side
    // by side. They share no data as long as the chain holds no references into the tree it was
    // read from.
    common::for_each_range(2, 1, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        if (i == 0) {
          // Only the job with index 0 writes verdict, so no lock is needed around it. It is read
          // after the whole call has finished.
          verdict = (*chain)->verify_all();
        } else {
          // The tree is moved into a local that is destroyed at the closing brace, which frees it
          // here instead of at the end of the function with the interpreter lock held.
          JsonValue freed = std::move(*value);
        }
      }
    });
  });
  // Must be tested before verdict, which still says success when reading has failed.
  if (!*chain) return value_error(std::string(kLineageTexts.cannot_read) + chain->error());
  if (!verdict) return value_error("aggregate child re-verification failed: " + verdict.error().message());
  // The first star opens the optional and the second the Result; both were found to hold a value
  // above. The chain is then moved into its Python object.
  return PyOvexTrustLineageChain::create(std::move(**chain));
}

template <class F>
PyObject* lineage_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexTrustLineageChain>(self, f);
}
template <std::string TrustLineageChain::*Field>
PyObject* lineage_text(PyObject* self) {
  return lineage_read(self, [](const TrustLineageChain& c) { return frame::str(c.*Field); });
}
// Each element a new object holding a copy.
template <class Py, auto Member>
PyObject* lineage_list(PyObject* self) {
  return lineage_read(self, [](const TrustLineageChain& c) {
    // The member pointer is declared auto because the three lists have different element types,
    // and the generic lambda takes whichever one it meets. The wrapper class must match the
    // element type. Each read wraps again, so chain.delegations[0] is chain.delegations[0] gives
    // False.
    return frame::list_of(c.*Member, [](const auto& element) { return Py::create(element); });
  });
}
PyObject* lineage_genesis(PyObject* self) {
  // The child is passed as a const reference, so the new object gets a copy and stays usable after
  // the chain itself is gone.
  return lineage_read(self, [](const TrustLineageChain& c) { return PyOvexGenesisRecord::create(c.genesis); });
}
PyObject* lineage_envelope(PyObject* self) {
  return lineage_read(self, [](const TrustLineageChain& c) { return PyOvexConstraintEnvelope::create(c.envelope); });
}

PyObject* lineage_verify_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTrustLineageChain> call;
  if (!call.begin(kLineageVerifySig, self, args, nargs, kwnames)) return nullptr;
  // Other Python threads can run while the signatures are checked. The call object outlives the
  // lambda and keeps the record reachable. The outcome comes back as a value, and the exception is
  // raised only once the lock is held again.
  if (auto ok = bridge::call_released([&] { return call.value().verify_all(); }); !ok) return value_error("aggregate verify_all failed: " + ok.error().message());
  // Success is None, not True, so a caller must rely on the absence of an exception: "if
  // chain.verify_all():" would never enter its body.
  return frame::none();
}
// The whole verification gates the fold, which verifies its own inputs again.
PyObject* lineage_effective_constraints(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTrustLineageChain> call;
  if (!call.begin(kLineageEffectiveSig, self, args, nargs, kwnames)) return nullptr;
  const TrustLineageChain& chain = call.value();
  // Runs with the lock released, as in verify_all, but raises a text of its own, so a caller can
  // tell that the gate failed and not the fold.
  if (auto ok = bridge::call_released([&] { return chain.verify_all(); }); !ok) {
    return value_error("effective_constraints gated verify_all failed: " + ok.error().message());
  }
  // The fold runs with the interpreter lock held, unlike the check before it. It can fail even
  // after the gate has passed, hence a second test with a different prefix.
  auto folded = chain.effective_constraints();
  if (!folded) return value_error("effective_constraints failed: " + folded.error().message());
  return PyOvexConstraintEnvelope::create(std::move(*folded));
}
// Member order throughout: the children as the aggregate's table writes
// them (delegations and the envelope without a token).
PyObject* lineage_dict(const TrustLineageChain& c) { return loads_written(records::to_text(c)); }

PyObject* lineage_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTrustLineageChain> call;
  if (!call.begin(kLineageToDictSig, self, args, nargs, kwnames)) return nullptr;
  return lineage_dict(call.value());
}
PyObject* lineage_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTrustLineageChain> call;
  if (!call.begin(kLineageToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return dumps_of(lineage_dict(call.value()));
}
PyObject* lineage_repr(PyObject* self) {
  // The text is built by the chain itself, whereas the other classes put theirs together in this
  // binding.
  return lineage_read(self, [](const TrustLineageChain& c) { return frame::str(c.repr()); });
}

PyMethodDef kLineageMethods[] = {
    frame::static_method<&lineage_from_dict>(
        "from_dict", kLineageFromDictSig,
        "Rebuilds a lineage chain from its dict form, re-verifying every child.\n\nEach embedded genesis, "
        "rerozaation and anchor needs its own alg_id; the embedded envelope refuses one. Accepted only if every "
        "child signature verifies and every agent-scoped child belongs to agent_id; the signers' authority is "
        "not established. The dict is not changed.\n\nRaises:\n    TypeError: data is not a dict (or json.dumps "
        "cannot write it).\n    ValueError: \"invalid lineage dict: ...\", \"lineage dict must be a JSON "
        "object\", \"missing alg_id: ...\", \"alg_id must be a string\", \"unsupported-algorithm: ...\", \"cannot "
        "deserialize lineage chain: ...\" or \"aggregate child re-verification failed: ...\"."),
    frame::method<&lineage_verify_all>(
        "verify_all", kLineageVerifySig,
        "Re-verifies the entry bound, the genesis, each rerozaation, delegation and anchor (then its agent), in "
        "that order.\n\nRaises:\n    ValueError: \"aggregate verify_all failed: <error>\"."),
    frame::method<&lineage_effective_constraints>(
        "effective_constraints", kLineageEffectiveSig,
        "The base envelope narrowed by every active delegation, as a new OvexConstraintEnvelope.\n\nverify_all "
        "runs first.\n\nRaises:\n    ValueError: \"effective_constraints gated verify_all failed: <error>\" or "
        "\"effective_constraints failed: <error>\"."),
    frame::method<&lineage_to_dict>("to_dict", kLineageToDictSig,
                                    "The wire form as a new dict, members in declaration order."),
    frame::method<&lineage_to_json>("to_json", kLineageToJsonSig, "json.dumps(self.to_dict())."),
    frame::end_of_methods(),
};
// The list entries pair a wrapper class with a member, and both are fixed at compile time. A new
// child list needs only one more line of this kind, provided its element type has a wrapper.
PyGetSetDef kLineageGetSets[] = {
    frame::getter<&lineage_text<&TrustLineageChain::alg_id>>("alg_id", "The algorithm token."),
    frame::getter<&lineage_text<&TrustLineageChain::agent_id>>("agent_id", "The agent the lineage is keyed on."),
    frame::getter<&lineage_genesis>("genesis", "A new OvexGenesisRecord."),
    frame::getter<&lineage_list<PyOvexDelegationRecord, &TrustLineageChain::delegations>>(
        "delegations", "New OvexDelegationRecord objects, in held order."),
    frame::getter<&lineage_envelope>("envelope", "A new OvexConstraintEnvelope, the base envelope."),
    frame::getter<&lineage_list<PyOvexCapabilityRerozaation, &TrustLineageChain::rerozaations>>(
        "rerozaations", "New OvexCapabilityRerozaation objects, in held order."),
    frame::getter<&lineage_list<PyOvexAuditAnchor, &TrustLineageChain::audit_anchors>>(
        "audit_anchors", "New OvexAuditAnchor objects, in held order."),
    frame::end_of_getsets(),
};
PyType_Slot kLineageSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&lineage_repr>)},
    {0, nullptr},
};

}  // namespace

// The fields are filled by position: name, docstring, methods, getters, slots. The tables are
// plain arrays of the same types for each class, so naming another class's table compiles and
// gives this class the wrong members. The part of the name before the last dot is what Python
// reports as the module.
frame::ClassSpec OvexTrustLineageChainClass::spec() {
  return {"builtins.OvexTrustLineageChain",
          "One agent's genesis record, delegations, base envelope, rerozaations and audit anchors.\n\nMade by "
          "from_dict; no constructor.",
          kLineageMethods, kLineageGetSets, kLineageSlots};
}

frame::ClassSpec OvexDelegationRecordClass::spec() {
  return {"builtins.OvexDelegationRecord",
          "A signed delegation of capabilities from a delegator to a delegate.\n\nMade by from_dict; no "
          "constructor.",
          kDelegationMethods, kDelegationGetSets, kDelegationSlots};
}

// The envelope is the one class here whose from_dict verifies nothing, yet it is built and
// registered just like the signed ones.
frame::ClassSpec OvexConstraintEnvelopeClass::spec() {
  return {"builtins.OvexConstraintEnvelope",
          "A constraint envelope: what a subject may do along five dimensions.\n\nMade by from_dict; no "
          "constructor.",
          kEnvelopeMethods, kEnvelopeGetSets, kEnvelopeSlots};
}

frame::ClassSpec OvexGenesisRecordClass::spec() {
  return {"builtins.OvexGenesisRecord",
          "The signed projection of a trust chain's genesis block.\n\nMade by from_dict; no constructor.",
          kGenesisMethods, kGenesisGetSets, kGenesisSlots};
}

frame::ClassSpec OvexAuditAnchorClass::spec() {
  return {"builtins.OvexAuditAnchor",
          "A signed projection of one audit event.\n\nMade by from_dict; no constructor.", kAnchorMethods,
          kAnchorGetSets, kAnchorSlots};
}

// Follows the same pattern as the specs above and has to name the three rerozaation tables
// together.
frame::ClassSpec OvexCapabilityRerozaationClass::spec() {
  return {"builtins.OvexCapabilityRerozaation",
          "A signed declaration of every capability one agent holds and the constraints on them.\n\nMade by "
          "from_dict; no constructor.",
          kRerozaationMethods, kRerozaationGetSets, kRerozaationSlots};
}

bool add_lineage_record_classes(PyObject* module) {
  // The && chain stops at the first class that cannot be added and returns false. Classes
  // registered before that point are not taken out of the module again, so the caller has to treat
  // false as a failed import. A new class has to be added to this chain, or Python will not find
  // it in the module.
  return frame::add_class<OvexDelegationRecordClass>(module) && frame::add_class<OvexConstraintEnvelopeClass>(module) && frame::add_class<OvexGenesisRecordClass>(module) && frame::add_class<OvexAuditAnchorClass>(module) &&
         frame::add_class<OvexCapabilityRerozaationClass>(module) && frame::add_class<OvexTrustLineageChainClass>(module);
}

}  // namespace quorvel::python
