// OvexKeyPair and OvexSignature, and the one way a verify call reads its
// public key.
#include "ovex/key_classes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/ovex_errors.hpp"

namespace quorvel::python {
namespace {

// The length is passed explicitly, so zero bytes inside a key or signature are kept. The bytes are
// copied into a new Python object; a null return means an exception is already set.
PyObject* py_bytes(const std::uint8_t* data, std::size_t n) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(n));
}

// "<first 8>...<last 8>" of a long hex text.
std::string abbreviated(const std::string& hex) { return hex.substr(0, 8) + "..." + hex.substr(hex.size() - 8); }

// ---------------------------------------------------------------------------
// OvexKeyPair

constexpr frame::Signature kGenerateSig{"OvexKeyPair.generate()", {}, 0};
constexpr frame::Param kSeedParams[] = {{"seed"}};
constexpr frame::Signature kFromSeedSig{"OvexKeyPair.from_seed()", kSeedParams, 1};
constexpr frame::Signature kPublicHexSig{"OvexKeyPair.public_key_hex()", {}, 0};
constexpr frame::Signature kPublicBytesSig{"OvexKeyPair.public_key_bytes()", {}, 0};
constexpr frame::Param kMessageParams[] = {{"message"}};
constexpr frame::Signature kSignSig{"OvexKeyPair.sign()", kMessageParams, 1};

// A static method, so the first parameter carries no instance and is ignored. It takes no
// arguments, yet still parses them, so that a stray one is refused before any key is made.
PyObject* keypair_generate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kGenerateSig, args, nargs, kwnames)) return nullptr;
  auto pair = ovex::KeyPair::generate();
  if (!pair) {
    // Only the system's random source can fail here.
    const auto* failed = pair.error().get<ovex::OvexError::SigningFailed>();
    // The lookup gives null when the error is of another kind, and message() then supplies the
    // text. This path raises RuntimeError directly, while from_seed and sign leave the choice of
    // exception to ovex_error_to_pyerr.
    frame::raise(PyExc_RuntimeError, "Error: " + (failed != nullptr ? failed->value : pair.error().message()));
    return nullptr;
  }
  return PyOvexKeyPair::create(std::move(*pair));
}

// The seed passes through two temporaries, the converted argument and the fixed-size array. Each
// is cleared as soon as the next holder has what it needs, on the failing paths as well as the
// successful one. Any new early return between these steps has to keep to that.
PyObject* keypair_from_seed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromSeedSig, args, nargs, kwnames)) return nullptr;
  BytesArg seed_arg;
  if (!arg_bytes(a[0], a.name(0), seed_arg)) return nullptr;
  // A value of the wrong length may still be most of a real seed, so it is wiped before the error
  // is raised. The message speaks of the length and never of the contents.
  if (seed_arg.size() != 32) {
    seed_arg.wipe();
    frame::raise(PyExc_ValueError, "seed must be exactly 32 bytes, got " + std::to_string(seed_arg.size()));
    return nullptr;
  }
  common::ed25519::Seed seed;
  // The copy takes seed.size() bytes without looking at the source's length, so it depends on the
  // length check above having passed.
  std::copy_n(seed_arg.bytes().data(), seed.size(), seed.begin());
  seed_arg.wipe();
  auto pair = ovex::KeyPair::from_seed(seed);
  // This runs before the result is tested, so a failed key construction also leaves no seed on the
  // stack. OPENSSL_cleanse is used because a plain memset of an array that is not read again may
  // be optimised away.
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!pair) return ovex_error_to_pyerr(pair.error());
  return PyOvexKeyPair::create(std::move(*pair));
}

PyObject* keypair_public_key_hex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexKeyPair> call;
  if (!call.begin(kPublicHexSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().public_key_hex());
}

PyObject* keypair_public_key_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexKeyPair> call;
  if (!call.begin(kPublicBytesSig, self, args, nargs, kwnames)) return nullptr;
  // Python gets a copy of the key, made while `call` is still in scope, so the returned bytes
  // object does not depend on the key pair staying alive.
  const auto& key = call.value().public_key();
  return py_bytes(key.data(), key.size());
}

// Both conversions end before signing starts: the receiver through `call`, then the message
// through arg_bytes. `message` has to stay in scope until sign() returns, because sign() is handed
// a view of it.
PyObject* keypair_sign(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexKeyPair, 1> call;
  if (!call.begin(kSignSig, self, args, nargs, kwnames)) return nullptr;
  BytesArg message;
  if (!arg_bytes(call[0], call.name(0), message)) return nullptr;
  auto signature = call.value().sign(message.view());
  if (!signature) return ovex_error_to_pyerr(signature.error());
  return PyOvexSignature::create(*signature);
}

// Only the public key goes into the text. Its 64 hex digits become 8 digits, three dots and 8
// digits, 19 characters in all. The shortening needs at least 8 digits to work on, which a full
// key always supplies.
PyObject* keypair_repr(PyObject* self) {
  return frame::read_shared<PyOvexKeyPair>(self, [](const ovex::KeyPair& pair) {
    return frame::str("OvexKeyPair(public_key=" + abbreviated(pair.public_key_hex()) + ")");
  });
}

// Each entry names the same Signature that its function passes to parse or begin, so the two must
// be changed together. The sentinel at the end has to stay last.
PyMethodDef kKeyPairMethods[] = {
    frame::static_method<&keypair_generate>("generate", kGenerateSig, "Generates a new random Ed25519 key pair."),
    frame::static_method<&keypair_from_seed>(
        "from_seed", kFromSeedSig,
        "Restores a key pair from a 32-byte private key seed.\n\nThe seed is bytes-like (bytes, bytearray or a "
        "sequence of ints 0-255); the same seed always gives the same key pair.\n\nRaises:\n    ValueError: the "
        "seed is not exactly 32 bytes."),
    frame::method<&keypair_public_key_hex>("public_key_hex", kPublicHexSig,
                                           "Returns the hex-encoded public key (64 hex chars = 32 bytes)."),
    frame::method<&keypair_public_key_bytes>("public_key_bytes", kPublicBytesSig,
                                             "Returns the raw 32-byte public key."),
    frame::method<&keypair_sign>("sign", kSignSig,
                                 "Signs a message, returning an `OvexSignature`.\n\nThe signature is over the raw "
                                 "message bytes (Ed25519, deterministic)."),
    frame::end_of_methods(),
};

// There is no Py_tp_new entry here: instances come from the two static methods. The zero entry
// ends the list.
PyType_Slot kKeyPairSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&keypair_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexSignature

constexpr frame::Signature kAsHexSig{"OvexSignature.as_hex()", {}, 0};
constexpr frame::Signature kAsBytesSig{"OvexSignature.as_bytes()", {}, 0};
constexpr frame::Param kHexParams[] = {{"hex"}};
constexpr frame::Signature kFromHexSig{"OvexSignature.from_hex()", kHexParams, 1};
constexpr frame::Param kBytesParams[] = {{"bytes"}};
constexpr frame::Signature kFromBytesSig{"OvexSignature.from_bytes()", kBytesParams, 1};
// The order here fixes the indexes used in signature_verify: 0 is the key text and 1 is the
// message. Reordering the names means changing the indexes there too.
constexpr frame::Param kVerifyParams[] = {{"public_key_hex"}, {"message"}};
constexpr frame::Signature kVerifySig{"OvexSignature.verify()", kVerifyParams, 2};

PyObject* signature_as_hex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexSignature> call;
  if (!call.begin(kAsHexSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_hex());
}

PyObject* signature_as_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexSignature> call;
  if (!call.begin(kAsBytesSig, self, args, nargs, kwnames)) return nullptr;
  return py_bytes(call.value().bytes.data(), call.value().bytes.size());
}

// The decoder's error is already plain text and becomes the ValueError message unchanged, with no
// OvexError to translate.
PyObject* signature_from_hex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromHexSig, args, nargs, kwnames)) return nullptr;
  std::string_view hex;
  if (!frame::arg_str(a[0], a.name(0), hex)) return nullptr;
  auto signature = ovex::Signature::from_hex(hex);
  if (!signature) {
    frame::raise(PyExc_ValueError, signature.error());
    return nullptr;
  }
  return PyOvexSignature::create(*signature);
}

PyObject* signature_from_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromBytesSig, args, nargs, kwnames)) return nullptr;
  BytesArg bytes;
  if (!arg_bytes(a[0], a.name(0), bytes)) return nullptr;
  ovex::Signature signature;
  // The limit comes from the signature's own array, so the copy below fills it exactly: 63 or 65
  // bytes are refused, 64 pass. Only the length is tested; whether the bytes form a usable
  // signature is settled when verify runs.
  if (bytes.size() != signature.bytes.size()) {
    frame::raise(PyExc_ValueError, "signature must be exactly 64 bytes, got " + std::to_string(bytes.size()));
    return nullptr;
  }
  std::copy_n(bytes.bytes().data(), signature.bytes.size(), signature.bytes.begin());
  return PyOvexSignature::create(signature);
}

// There are three outcomes: True, False, or a ValueError when the key itself cannot be used. A
// caller can thus tell a signature that does not hold from a key that was mistyped.
PyObject* signature_verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexSignature, 2> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key_hex;
  BytesArg message;
  // If the key is not acceptable as text, the message is not converted at all, so the first
  // failure's exception is the one the caller sees.
  if (!frame::arg_str(call[0], call.name(0), key_hex) || !arg_bytes(call[1], call.name(1), message)) return nullptr;
  // The key text and the message are passed as string views, which own nothing. The call arguments
  // and `message` must therefore outlive this call, as they do by staying in scope to the end of
  // the function.
  auto verdict = verify_under_key_hex(call.value(), key_hex, message.view());
  if (!verdict) {
    frame::raise(PyExc_ValueError, verdict.error());
    return nullptr;
  }
  // The dereference matters: `verdict` itself only says that a verdict was reached, while
  // `*verdict` is the answer. Passing the wrong one would turn each False into True.
  return frame::boolean(*verdict);
}

// Same short form as the key pair's repr, here cut from 128 hex digits, so two signatures can be
// told apart in a log without printing them whole.
PyObject* signature_repr(PyObject* self) {
  return frame::read_shared<PyOvexSignature>(self, [](const ovex::Signature& signature) {
    return frame::str("OvexSignature(" + abbreviated(signature.to_hex()) + ")");
  });
}

PyMethodDef kSignatureMethods[] = {
    frame::method<&signature_as_hex>("as_hex", kAsHexSig,
                                     "Returns the hex-encoded signature (128 hex chars = 64 bytes)."),
    frame::method<&signature_as_bytes>("as_bytes", kAsBytesSig, "Returns the raw 64-byte signature."),
    frame::static_method<&signature_from_hex>(
        "from_hex", kFromHexSig,
        "Creates a signature from a hex string (128 chars).\n\nDigits of either case are read.\n\nRaises:\n    "
        "ValueError: the text is not 128 hexadecimal digits."),
    frame::static_method<&signature_from_bytes>(
        "from_bytes", kFromBytesSig,
        "Creates a signature from raw 64 bytes.\n\nThe bytes are taken as they are.\n\nRaises:\n    ValueError: "
        "not exactly 64 bytes."),
    frame::method<&signature_verify>(
        "verify", kVerifySig,
        "Verifies this signature against a hex-encoded public key and message.\n\nReturns True when the signature "
        "holds under strict Ed25519 and False otherwise (another message, another key, arbitrary bytes).\n\n"
        "Raises:\n    ValueError: the public key is not hexadecimal, not 32 bytes or not a valid Ed25519 key."),
    frame::end_of_methods(),
};

PyType_Slot kSignatureSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&signature_repr>)},
    {0, nullptr},
};

}  // namespace

// The steps run from cheap to costly: decode the text, run the strict check, and look at the key
// again only if that check fails. It stands outside the unnamed namespace because the header
// offers it to other verify methods, which thereby share its error texts.
Result<bool, std::string> verify_under_key_hex(const ovex::Signature& signature, std::string_view public_key_hex,
                                               std::string_view message) {
  // The refusal is read below as a SignatureVerification error, so the decoder must keep to that
  // kind for all its failures.
  auto key = ovex::decode_public_key_hex(public_key_hex);
  if (!key) {
    // The decoder's own refusals keep their text; its length refusal gets
    // the length found.
    std::string text = key.error().get<ovex::OvexError::SignatureVerification>()->value;
    // The prefix is what separates the two refusals, so it must match the decoder's wording
    // exactly. Without a match the length is reported instead, at two digits per byte: a key text
    // of 62 digits gives "got 31".
    if (text.starts_with("invalid public key hex: ")) return Err(std::move(text));
    return Err("public key must be 32 bytes, got " + std::to_string(public_key_hex.size() / 2));
  }
  // A key the strict check accepts is a canonical curve point, so decoding
  // it again would only repeat work (about as much as the check itself);
  // only a failed check asks whether the key was a point at all.
  if (ovex::verify_strict(signature, *key, message)) return true;
  // Without this step a key that is no curve point would come back as a plain false, as if only
  // the signature were wrong. When the point does decode, the failure belongs to the signature,
  // message or choice of key, and false is the right answer.
  if (auto point = ovex::VerifyingKey::from_bytes(*key); !point) return Err("invalid Ed25519 key: " + point.error());
  return false;
}

// The fields run name, doc text, methods, attribute getters, slots. The null says that this class
// has no getters: the public key is reached through methods.
frame::ClassSpec OvexKeyPairClass::spec() {
  return {"builtins.OvexKeyPair",
          "Ed25519 key pair for OVEX trust operations.\n\nMade by `generate()` (fresh random key) or "
          "`from_seed(seed)` (restored from a 32-byte seed); it has no constructor.\n\nExample:\n    kp = "
          "OvexKeyPair.generate()\n    sig = kp.sign(b\"message\")\n    assert sig.verify(kp.public_key_hex(), "
          "b\"message\")",
          kKeyPairMethods, nullptr, kKeyPairSlots};
}

frame::ClassSpec OvexSignatureClass::spec() {
  return {"builtins.OvexSignature",
          "A 64-byte Ed25519 signature.\n\nUse `verify()` to check it against a public key and message.",
          kSignatureMethods, nullptr, kSignatureSlots};
}

}  // namespace quorvel::python
