// AlgorithmId and SignedArtifact.
#include <chrono>
#include <string>

#include "common/quote.hpp"
#include "common/time/utc_date_time.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/canonical.hpp"
#include "ovex/key_classes.hpp"

namespace quorvel::python {
namespace {

// ---------------------------------------------------------------------------
// AlgorithmId

constexpr frame::Param kNewParams[] = {{"algorithm", false}};
// The false makes the algorithm optional, the case that algorithm_new handles before it reads any
// text.
constexpr frame::Signature kNewSig{"AlgorithmId.__new__()", kNewParams, 1};
constexpr frame::Signature kAsStrSig{"AlgorithmId.as_str()", {}, 0};
constexpr frame::Signature kCanonicalBytesSig{"AlgorithmId.canonical_bytes()", {}, 0};
constexpr frame::Signature kToDictSig{"AlgorithmId.to_dict()", {}, 0};

// Makes an AlgorithmId either from the default or from a token that passes require_active. The
// methods below rely on that check and do not repeat it.
PyObject* algorithm_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // This path skips require_active, so DEFAULT_ALG_ID must itself be an active token. Otherwise a
  // call without arguments would make an object that the same token passed explicitly could not.
  if (!frame::given(a[0])) return PyAlgorithmId::create_in(type, {std::string(ovex::DEFAULT_ALG_ID)});
  std::string_view token;
  if (!frame::arg_str(a[0], a.name(0), token)) return nullptr;
  // No fall-back to the default: a token that is not active makes no object.
  if (auto active = ovex::require_active(token); !active) {
    frame::raise(PyExc_ValueError, active.error().message());
    return nullptr;
  }
  // token is only a view into the caller's str, so the new object needs a string of its own.
  return PyAlgorithmId::create_in(type, {std::string(token)});
}

PyObject* algorithm_as_str(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAlgorithmId> call;
  if (!call.begin(kAsStrSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().token);
}

// Active tokens need no JSON escaping, so the token goes in as it is.
PyObject* algorithm_canonical_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAlgorithmId> call;
  if (!call.begin(kCanonicalBytesSig, self, args, nargs, kwnames)) return nullptr;
  // Written by hand to fix the exact bytes: no spaces and a single key. The token ovex-v1 gives
  // {"alg_id":"ovex-v1"}, 20 bytes in all. Adding a space would change the canonical form.
  const std::string text = "{\"alg_id\":\"" + call.value().token + "\"}";
  // Copies the bytes into the new object, so text may go out of scope on return.
  return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Builds a new dict at each call, so changes made to it in Python do not reach the AlgorithmId.
PyObject* algorithm_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAlgorithmId> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  frame::Ref token = frame::Ref::steal(frame::str(call.value().token));
  // Either allocation may have failed, so both are tested before use. PyDict_SetItemString takes
  // its own reference to the token, so ours is still dropped by the Ref, as is the dict if the
  // insertion fails.
  if (!dict || !token || PyDict_SetItemString(dict.get(), "alg_id", token.get()) < 0) return nullptr;
  // Hands the one owned reference to the caller. Returning dict.get() would let the Ref free the
  // dict first.
  return dict.release();
}

// Puts the token between quotes with no escaping, on the same ground as the canonical bytes.
PyObject* algorithm_repr(PyObject* self) {
  return frame::read_shared<PyAlgorithmId>(
      self, [](const AlgorithmToken& id) { return frame::str("AlgorithmId(\"" + id.token + "\")"); });
}

PyMethodDef kAlgorithmMethods[] = {
    frame::method<&algorithm_as_str>("as_str", kAsStrSig, "Returns the algorithm token string (e.g. ``\"ovex-v1\"``)."),
    frame::method<&algorithm_canonical_bytes>(
        "canonical_bytes", kCanonicalBytesSig,
        "Returns the standalone canonical bytes ``{\"alg_id\":\"<token>\"}`` (cross-SDK byte-shape, OVEX-08 "
        "v1.1).\n\nA signed record does not embed this object: it carries the bare top-level ``alg_id`` string."),
    frame::method<&algorithm_to_dict>("to_dict", kToDictSig,
                                      "Returns the standalone dict form ``{\"alg_id\": \"<token>\"}`` (OVEX-08 v1.1)."),
    frame::end_of_methods(),
};

// Equal by token; no order, and no hash (an equality without one).
PyType_Slot kAlgorithmSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&algorithm_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&algorithm_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyAlgorithmId>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SignedArtifact

constexpr frame::Param kSignParams[] = {{"payload"}, {"keypair"}, {"alg_id"}, {"key_id"}};
// alg_id is required for signing but its counterpart is optional in verify: the signer has to
// choose an algorithm, while a verifier may leave it open.
constexpr frame::Signature kSignSig{"SignedArtifact.sign()", kSignParams, 4};
constexpr frame::Param kVerifyParams[] = {{"public_key_hex"}, {"expected_alg_id", false}};
constexpr frame::Signature kVerifySig{"SignedArtifact.verify()", kVerifyParams, 2};

// Converts the arguments in order, then signs the hex text of the payload and not its raw bytes,
// so a two-byte payload is signed as four hex digits. Anyone checking the signature outside this
// class has to start from that same text.
PyObject* artifact_sign(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kSignSig, args, nargs, kwnames)) return nullptr;
  BytesArg payload;
  // The borrows are declared at function scope so that they outlast the keypair and alg pointers,
  // which are still read in the sign call.
  frame::SharedBorrow keypair_borrow, alg_borrow;
  if (!arg_bytes(a[0], a.name(0), payload)) return nullptr;
  // extract gives null for an object of the wrong type, so a plain str passed as alg_id is refused
  // below and is not turned into an AlgorithmId.
  PyOvexKeyPair::Obj* keypair = PyOvexKeyPair::extract(a[1], a.name(1), keypair_borrow);
  if (keypair == nullptr) return nullptr;
  PyAlgorithmId::Obj* alg = PyAlgorithmId::extract(a[2], a.name(2), alg_borrow);
  if (alg == nullptr) return nullptr;
  std::string_view key_id;
  if (!frame::arg_str(a[3], a.name(3), key_id)) return nullptr;
  // The time comes from the system clock once the arguments have converted; the caller cannot
  // supply one. That clock can be set back, so timestamps need not follow the order of signing.
  const auto now = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  auto artifact = ovex::SignedArtifact::sign(keypair->value, std::string(key_id),
                                             ovex::canonical::encode_hex(payload.view()), now, alg->value.token);
  if (!artifact) {
    frame::raise(PyExc_ValueError, artifact.error().message());
    return nullptr;
  }
  return PySignedArtifact::create(std::move(*artifact));
}

// "invalid hex: ..." with no position, unlike the signature's own parser.
Result<ovex::PublicKey, std::string> artifact_key_bytes(std::string_view hex) {
  // 64 hex digits are 32 bytes. Testing the length first gives a wrong size its own message: a key
  // with an added 0x prefix fails with "got 66", not as an invalid digit.
  if (hex.size() != 64) return Err("public key hex must be 64 chars, got " + std::to_string(hex.size()));
  auto bytes = ovex::decode_public_key_hex(hex);
  // The decoder's own error is dropped in favour of this fixed text.
  if (!bytes) return Err(std::string("invalid hex: invalid digit found in string"));
  return *bytes;
}

// The checks run from cheap to costly: argument types, key text, key validity, then the artifact
// itself. Apart from wrong argument types, each failure raises ValueError, and the message tells
// which step it was.
PyObject* artifact_verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySignedArtifact, 2> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key_hex;
  if (!frame::arg_str(call[0], call.name(0), key_hex)) return nullptr;
  // Declared outside the if block because expected, and later the view in expected_token, point
  // into the borrowed object. Inside the block the borrow would end before verify reads them.
  frame::SharedBorrow expected_borrow;
  const AlgorithmToken* expected = nullptr;
  if (frame::given(call[1])) {
    PyAlgorithmId::Obj* obj = PyAlgorithmId::extract(call[1], call.name(1), expected_borrow);
    if (obj == nullptr) return nullptr;
    expected = &obj->value;
  }
  auto bytes = artifact_key_bytes(key_hex);
  if (!bytes) {
    frame::raise(PyExc_ValueError, bytes.error());
    return nullptr;
  }
  // 32 well-formed bytes can still fail to be a usable key, which is reported apart from the hex
  // errors above.
  auto key = ovex::VerifyingKey::from_bytes(*bytes);
  if (!key) {
    frame::raise(PyExc_ValueError, "invalid public key: " + key.error());
    return nullptr;
  }
  // Stays empty when the caller named no algorithm, which differs from passing an empty token.
  std::optional<std::string_view> expected_token;
  if (expected != nullptr) expected_token = expected->token;
  // Success returns None, which is falsy. Python callers must therefore rely on the absence of an
  // exception and not test the return value.
  if (auto ok = call.value().verify(*key, expected_token); !ok) {
    frame::raise(PyExc_ValueError, ok.error().message());
    return nullptr;
  }
  return frame::none();
}

// Fixes the class for the getters and the repr below, so each of them supplies only the field it
// converts.
template <class F>
PyObject* read(PyObject* self, F f) {
  return frame::read_shared<PySignedArtifact>(self, f);
}
PyObject* artifact_version(PyObject* self) {
  return read(self, [](const ovex::SignedArtifact& a) { return PyLong_FromUnsignedLong(a.version); });
}
// Wraps the token in an AlgorithmId and not a str, so it can be passed straight back as alg_id or
// expected_alg_id. Compare it with ==, which goes by token.
PyObject* artifact_alg_id(PyObject* self) {
  return read(self, [](const ovex::SignedArtifact& a) { return PyAlgorithmId::create({a.alg_id}); });
}
PyObject* artifact_key_id(PyObject* self) {
  return read(self, [](const ovex::SignedArtifact& a) { return frame::str(a.key_id); });
}
// A str in RFC 3339 form with nanoseconds, finer than the microseconds that Python's datetime
// holds.
PyObject* artifact_timestamp(PyObject* self) {
  return read(self, [](const ovex::SignedArtifact& a) { return frame::str(a.timestamp.to_rfc3339_nanos()); });
}
// Returns a str and not the bytes given to sign, since signing works on their hex text.
PyObject* artifact_payload(PyObject* self) {
  return read(self, [](const ovex::SignedArtifact& a) { return frame::str(a.payload); });
}
PyObject* artifact_signature(PyObject* self) {
  return read(self, [](const ovex::SignedArtifact& a) { return frame::str(a.signature); });
}

// Shows what identifies the record and leaves out the timestamp, payload and signature. key_id is
// free text from the caller, so it goes through append_quoted and is not simply put between
// quotes.
PyObject* artifact_repr(PyObject* self) {
  return read(self, [](const ovex::SignedArtifact& a) {
    std::string out = "SignedArtifact(version=" + std::to_string(a.version) + ", alg_id=";
    common::append_quoted(out, a.alg_id);
    out += ", key_id=";
    common::append_quoted(out, a.key_id);
    out += ')';
    return frame::str(out);
  });
}

// sign is static because it produces the artifact, while verify works on an existing one.
PyMethodDef kArtifactMethods[] = {
    frame::static_method<&artifact_sign>(
        "sign", kSignSig,
        "Sign a payload under the given keypair and algorithm.\n\nArgs:\n    payload: bytes-like content to "
        "sign.\n    keypair: the signing OvexKeyPair.\n    alg_id: an AlgorithmId (not a str).\n    key_id: the "
        "caller's name for the signing key."),
    frame::method<&artifact_verify>(
        "verify", kVerifySig,
        "Verify a previously-signed artifact against a hex public key.\n\nReturns None on success and raises "
        "ValueError on any failure (envelope, mismatch, signature). ``expected_alg_id`` makes the caller's "
        "algorithm a requirement: a record signed for one algorithm is not accepted as another."),
    frame::end_of_methods(),
};

PyGetSetDef kArtifactGetSets[] = {
    frame::getter<&artifact_version>("version", nullptr),
    frame::getter<&artifact_alg_id>("alg_id", nullptr),
    frame::getter<&artifact_key_id>("key_id", nullptr),
    frame::getter<&artifact_timestamp>("timestamp", nullptr),
    frame::getter<&artifact_payload>("payload", nullptr),
    frame::getter<&artifact_signature>("signature", nullptr),
    frame::end_of_getsets(),
};

// Defines no comparison, so two artifacts with the same fields are unequal unless they are the
// same object, unlike AlgorithmId.
PyType_Slot kArtifactSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&artifact_repr>)},
    {0, nullptr},
};

}  // namespace

// The null in place of a getter table means that AlgorithmId has no attributes of its own;
// as_str() gives the token.
frame::ClassSpec AlgorithmIdClass::spec() {
  return {"builtins.AlgorithmId",
          frame::class_doc(
              "AlgorithmId", kNewSig,
              "Versioned algorithm identifier for signed records (OVEX-08 v1.1).\n\nOn the wire ``alg_id`` is a "
              "top-level JSON string token, byte-identical to the sibling SDK quorvel-py's "
              "``AlgorithmIdentifier``. ``\"ovex-v1\"`` is the active token and the default; a reserved or "
              "unregistered token raises ValueError (\"unsupported-algorithm\"), with no fall-through to the "
              "default."),
          kAlgorithmMethods, nullptr, kAlgorithmSlots};
}

// Takes a plain doc string, since the class has no constructor signature to show.
frame::ClassSpec SignedArtifactClass::spec() {
  return {"builtins.SignedArtifact",
          "Versioned signed-artifact wrapper.\n\nMade by the static `sign()` and checked by `verify()`; the verifier "
          "refuses an unknown version and an unknown ``alg_id`` before any cryptographic check.",
          kArtifactMethods, kArtifactGetSets, kArtifactSlots};
}

// Stops at the first class that fails, leaving those before it in the module, so false should end
// the module's setup. SignedArtifact can precede OvexKeyPair because sign needs the key pair's
// type only when it is called.
bool add_key_classes(PyObject* module) {
  return frame::add_class<AlgorithmIdClass>(module) && frame::add_class<SignedArtifactClass>(module) &&
         frame::add_class<OvexKeyPairClass>(module) && frame::add_class<OvexSignatureClass>(module);
}

}  // namespace quorvel::python
