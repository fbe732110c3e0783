/*
 * Binds M-of-N Ed25519 signing to Python in three steps: a policy fixes the threshold and the
 * allowed public keys, a bundle gathers signatures over one payload, and validating the bundle
 * against the policy yields a result. The bundle keeps a SHA-256 of the payload and not the
 * payload, so the same bytes must be passed again to add_signature and to validate. Keys arrive as
 * hex text and are checked for length here, while the signing and counting rules belong to the
 * engine, whose errors are raised as ValueError.
 */
#include "tamrix/trust/multi_sig_classes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/hash.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/canonical.hpp"
#include "ovex/keys.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using ovex::PublicKey;
using ovex::delegation::BundleTally;

// A `bytes` argument (a subclass too) viewed in place; anything else, a
// bytearray or memoryview included, raises TypeError naming `param`.
bool arg_payload(PyObject* o, const char* param, std::string_view& out) {
  if (!PyBytes_Check(o)) {
    frame::raise_not_instance(o, "PyBytes", param);
    return false;
  }
  // The view borrows the bytes object's own storage, so it holds only while the argument is alive
  // and must not be stored. The length comes from the object and not from a terminator, so zero
  // bytes inside the payload are kept.
  out = std::string_view(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
  return true;
}

// The hex text as bytes, or ValueError "invalid hex: <decoder's text>".
bool hex_bytes(std::string_view text, std::vector<std::uint8_t>& out) {
  auto bytes = ovex::decode_hex(text);
  if (!bytes) {
    frame::raise(PyExc_ValueError, "invalid hex: " + bytes.error());
    return false;
  }
  // The output is replaced only after decoding succeeds; on failure the caller's vector is left as
  // it was.
  out = std::move(*bytes);
  return true;
}

// Serves both authorized_signers and missing_signers, so a key is spelled the same way in each and
// the strings can be matched directly.
PyObject* hex_list(const std::vector<PublicKey>& keys) {
  return frame::list_of(keys, [](const PublicKey& k) { return frame::str(ovex::canonical::encode_hex(k)); });
}

// Gives back nullptr so that a caller can raise and leave in one return statement.
PyObject* raise_ovex(const ovex::OvexError& error) {
  frame::raise(PyExc_ValueError, error.message());
  return nullptr;
}

// ---------------------------------------------------------------------------
// MultiSigPolicy

constexpr frame::Param kPolicyParams[] = {{"threshold"}, {"authorized_signers"}};
constexpr frame::Signature kPolicySig{"MultiSigPolicy.__new__()", kPolicyParams, 2};
constexpr frame::Param kValidateParams[] = {{"bundle"}, {"payload"}};
constexpr frame::Signature kValidateSig{"MultiSigPolicy.validate()", kValidateParams, 2};

// Works in two stages: both arguments are converted first, then each key text is decoded and
// measured, and the first bad key ends the call. An empty list passes through the loop untouched,
// so the engine's create() is what judges the number of keys and the threshold.
PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::uint32_t threshold = 0;
  std::vector<std::string> texts;
  if (!a.parse(kPolicySig, args, nargs, kwnames) || !frame::arg_u32(a[0], a.name(0), threshold) ||
      !arg_str_list(a[1], a.name(1), texts)) {
    return nullptr;
  }
  std::vector<PublicKey> keys;
  keys.reserve(texts.size());
  for (const std::string& text : texts) {
    std::vector<std::uint8_t> bytes;
    if (!hex_bytes(text, bytes)) return nullptr;
    // The length must be settled before the copy below, because std::copy writes as many bytes as
    // it is given into a key of fixed size. A text of 64 hex digits decodes to 32 bytes and
    // passes; 62 digits decode to 31 and raise "got 31 bytes".
    if (bytes.size() != 32) {
      frame::raise(PyExc_ValueError,
                   "expected 32-byte key (64 hex chars), got " + std::to_string(bytes.size()) + " bytes");
      return nullptr;
    }
    PublicKey& key = keys.emplace_back();
    std::copy(bytes.begin(), bytes.end(), key.begin());
  }
  auto policy = ovex::delegation::MultiSigPolicy::create(threshold, std::move(keys));
  if (!policy) return raise_ovex(policy.error());
  return PyMultiSigPolicy::create_in(type, std::move(*policy));
}

// Errors and a missed threshold are reported differently. A bad argument or an engine error
// raises, while a tally comes back as a MultiSigResult whose threshold_met may be False. Callers
// must therefore read that attribute and not take a normal return as approval.
PyObject* policy_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMultiSigPolicy, 2> call;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames)) return nullptr;
  // Declared in this scope so that the borrow on the bundle lasts until verify_bundle has finished
  // reading it; a shorter scope would leave the pointer from extract without its borrow.
  frame::SharedBorrow bundle_borrow;
  auto* bundle = PyMultiSigBundle::extract(call[0], call.name(0), bundle_borrow);
  std::string_view payload;
  if (bundle == nullptr || !arg_payload(call[1], call.name(1), payload)) return nullptr;
  auto tally = ovex::delegation::verify_bundle(call.value(), bundle->value, payload);
  if (!tally) return raise_ovex(tally.error());
  return PyMultiSigResult::create(std::move(*tally));
}

PyObject* policy_threshold(PyObject* self) {
  return frame::read_shared<PyMultiSigPolicy>(
      self, [](const auto& p) { return PyLong_FromUnsignedLongLong(p.threshold()); });
}
PyObject* policy_signers(PyObject* self) {
  return frame::read_shared<PyMultiSigPolicy>(self, [](const auto& p) { return hex_list(p.authorized_signers()); });
}
PyObject* policy_repr(PyObject* self) {
  return frame::read_shared<PyMultiSigPolicy>(self, [](const auto& p) {
    return frame::str("MultiSigPolicy(threshold=" + std::to_string(p.threshold()) +
                      ", signers=" + std::to_string(p.authorized_signers().size()) + ")");
  });
}

PyMethodDef kPolicyMethods[] = {
    frame::method<&policy_validate>("validate", kValidateSig,
                                    "Validate a signature bundle against this policy.\n\n"
                                    "Args:\n"
                                    "    bundle: A MultiSigBundle containing collected signatures.\n"
                                    "    payload: The original payload bytes that were signed.\n\n"
                                    "Returns:\n"
                                    "    MultiSigResult with validation outcome."),
    frame::end_of_methods(),
};

PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_threshold>("threshold", "Minimum number of valid signatures required."),
    frame::getter<&policy_signers>("authorized_signers", "Authorized signer public keys as hex strings."),
    frame::end_of_getsets(),
};

PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// MultiSigBundle

constexpr frame::Param kBundleParams[] = {{"payload"}};
constexpr frame::Signature kBundleSig{"MultiSigBundle.__new__()", kBundleParams, 1};
constexpr frame::Param kAddParams[] = {{"private_key_hex"}, {"payload"}};
constexpr frame::Signature kAddSig{"MultiSigBundle.add_signature()", kAddParams, 2};

// A new bundle starts with the payload's hash and no signatures. Since only the hash is kept, the
// caller may drop the payload object, but needs equal bytes again for the later calls.
PyObject* bundle_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view payload;
  if (!a.parse(kBundleSig, args, nargs, kwnames) || !arg_payload(a[0], a.name(0), payload)) return nullptr;
  ovex::records::MultiSigBundle bundle;
  bundle.payload_hash = common::sha256(payload);
  return PyMultiSigBundle::create_in(type, std::move(bundle));
}

// Zeroes a buffer holding key material when the scope ends, on every path.
template <class Buffer>
struct Wipe {
  // Held by reference, so the destructor sees the buffer's final size and contents. The guard must
  // be declared after its buffer: locals are destroyed in reverse order, and the wipe then runs
  // while the buffer still exists.
  Buffer& buffer;
  ~Wipe() {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to die. The empty check skips a vector that was never filled and may have no storage.
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
  }
};

// The secret passes from hex text to a decoded vector, then to a fixed-size seed, then to a key
// pair, and each of the two local buffers has its own Wipe. The bundle is handed to the engine
// only in the last step, so a malformed key leaves it unchanged. MutatingCall is used in place of
// MethodCall because add_signature alters the wrapped bundle.
PyObject* bundle_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultiSigBundle, 2> call;
  if (!call.begin(kAddSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view hex;
  std::string_view payload;
  if (!frame::arg_str(call[0], call.name(0), hex) || !arg_payload(call[1], call.name(1), payload)) return nullptr;
  std::vector<std::uint8_t> decoded;
  Wipe<std::vector<std::uint8_t>> wipe_decoded{decoded};
  if (!hex_bytes(hex, decoded)) return nullptr;
  // As in policy_new, the length is checked before copying into a fixed-size buffer. The message
  // gives only the length and no part of the key.
  if (decoded.size() != 32) {
    frame::raise(PyExc_ValueError, "expected 32-byte key, got " + std::to_string(decoded.size()) + " bytes");
    return nullptr;
  }
  common::ed25519::Seed seed{};
  // Set up before the copy, so the seed is also cleared when from_seed or add_signature fails and
  // the function returns early.
  Wipe<common::ed25519::Seed> wipe_seed{seed};
  std::copy(decoded.begin(), decoded.end(), seed.begin());
  // The key pair's secret lives in the signing library's key object, which
  // wipes it when this last copy goes at the end of the call.
  auto keys = ovex::KeyPair::from_seed(seed);
  if (!keys) return raise_ovex(keys.error());
  auto added = ovex::delegation::add_signature(call.value(), *keys, payload);
  if (!added) return raise_ovex(added.error());
  return frame::none();
}

// Counts what has been collected. How many of these count toward a policy is settled by
// policy_validate, so this number can be higher than valid_signatures.
PyObject* bundle_count(PyObject* self) {
  return frame::read_shared<PyMultiSigBundle>(
      self, [](const auto& b) { return PyLong_FromSize_t(b.signatures.size()); });
}
// The hash is printed in full, 64 hex digits for SHA-256, which lets two bundles be checked for
// the same payload by eye.
PyObject* bundle_repr(PyObject* self) {
  return frame::read_shared<PyMultiSigBundle>(self, [](const auto& b) {
    return frame::str("MultiSigBundle(signatures=" + std::to_string(b.signatures.size()) +
                      ", payload_hash=" + ovex::canonical::encode_hex(b.payload_hash) + ")");
  });
}

PyMethodDef kBundleMethods[] = {
    frame::method<&bundle_add>(
        "add_signature", kAddSig,
        "Sign the payload with the given Ed25519 private key and add the\n"
        "signature to this bundle.\n\n"
        "Args:\n"
        "    private_key_hex: Hex-encoded 32-byte Ed25519 signing key (seed).\n"
        "    payload: The original payload bytes (must match the constructor payload)."),
    frame::end_of_methods(),
};

PyGetSetDef kBundleGetSets[] = {
    frame::getter<&bundle_count>("signature_count", "Number of signatures collected so far."),
    frame::end_of_getsets(),
};

PyType_Slot kBundleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&bundle_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&bundle_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// MultiSigResult

template <class F>
PyObject* result_field(PyObject* self, F f) {
  return frame::read_shared<PyMultiSigResult>(self, f);
}
PyObject* result_valid(PyObject* self) {
  return result_field(self, [](const BundleTally& t) { return PyLong_FromUnsignedLongLong(t.valid_count); });
}
PyObject* result_met(PyObject* self) {
  return result_field(self, [](const BundleTally& t) { return frame::boolean(t.threshold_met); });
}
// Taken from the size of the missing list, so it equals len(missing_signers) without building that
// list.
PyObject* result_missing_count(PyObject* self) {
  return result_field(self, [](const BundleTally& t) { return PyLong_FromSize_t(t.missing_signers.size()); });
}
// The Python list is built from the tally on each read, so changing it does not change the result.
PyObject* result_missing(PyObject* self) {
  return result_field(self, [](const BundleTally& t) { return hex_list(t.missing_signers); });
}
// The flag is spelled out by hand, in lower case and unlike Python's True, because std::to_string
// would print 1 or 0. Two valid signatures that meet the threshold with one signer absent give
// "MultiSigResult(valid=2, threshold_met=true, missing=1)".
PyObject* result_repr(PyObject* self) {
  return result_field(self, [](const BundleTally& t) {
    return frame::str("MultiSigResult(valid=" + std::to_string(t.valid_count) +
                      ", threshold_met=" + (t.threshold_met ? "true" : "false") +
                      ", missing=" + std::to_string(t.missing_signers.size()) + ")");
  });
}

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_valid>("valid_signatures", "Number of valid signatures from authorized signers."),
    frame::getter<&result_met>("threshold_met", "Whether the threshold requirement is met."),
    frame::getter<&result_missing_count>("missing_count",
                                         "Number of authorized signers who did not provide a valid signature."),
    frame::getter<&result_missing>("missing_signers", "Hex-encoded public keys of missing signers."),
    frame::end_of_getsets(),
};

// Without a Py_tp_new in this table, results are made by policy_validate and not by a Python
// constructor.
PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

}  // namespace

// The first doc line is written by hand. CPython splits a type's doc at the "--" line and offers
// the part before it as the text signature, so the class name, the parameter names and the blank
// line must keep this form and agree with kPolicyParams.
frame::ClassSpec MultiSigPolicyClass::spec() {
  return {"builtins.MultiSigPolicy",
          "MultiSigPolicy(threshold, authorized_signers)\n--\n\n"
          "Multi-signature (M-of-N) Ed25519 validation policy.\n\n"
          "Defines who must sign and how many signatures are required.\n"
          "Signers are specified as hex-encoded Ed25519 public key strings.\n\n"
          "Args:\n"
          "    threshold: Minimum number of valid signatures required.\n"
          "    authorized_signers: List of hex-encoded 32-byte public key strings.",
          kPolicyMethods, kPolicyGetSets, kPolicySlots};
}

// The hand-written signature line must likewise agree with kBundleParams.
frame::ClassSpec MultiSigBundleClass::spec() {
  return {"builtins.MultiSigBundle",
          "MultiSigBundle(payload)\n--\n\n"
          "Collects signatures from multiple signers for a single payload.\n\n"
          "Create a bundle with the payload bytes, then add signatures from\n"
          "individual key pairs given by their hex-encoded private keys.\n\n"
          "Args:\n"
          "    payload: The payload bytes to sign.",
          kBundleMethods, kBundleGetSets, kBundleSlots};
}

// No signature line is given, as there is no constructor to describe, and nullptr stands for the
// absent method table.
frame::ClassSpec MultiSigResultClass::spec() {
  return {"builtins.MultiSigResult",
          "Result of validating a multi-signature bundle against a policy.\n\n"
          "Returned by ``MultiSigPolicy.validate()``.",
          nullptr, kResultGetSets, kResultSlots};
}

}  // namespace quorvel::python::tamrix_area
