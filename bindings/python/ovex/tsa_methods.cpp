// The three operations of OvexTsaConfig: build_timestamp_request,
// verify_timestamp_token and request_timestamp.
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"
#include "ovex/claims_classes.hpp"
#include "ovex/ovex_errors.hpp"
#include "ovex/timestamp/token_verify.hpp"

namespace quorvel::python {
namespace {

using common::time::UtcDateTime;
using ovex::timestamp::TsaConfig;

// The exchange waits on the shared OVEX runtime with the interpreter lock
// released; it owns its copies of the settings and the digest, so Ctrl-C
// may leave it to end by itself (within the 30 s timeout).
constexpr bridge::Policy kTsaCalls{bridge::on(ProcessRuntime::Ovex), bridge::Interrupted::leave};

// Each call[i] in a method body follows the order of its Param array, so reordering an array means
// renumbering the indexes in that method.
constexpr frame::Param kBuildParams[] = {{"payload_hash"}};
constexpr frame::Signature kBuildSig{"OvexTsaConfig.build_timestamp_request()", kBuildParams, 1};
// The false marks nonce as the one parameter here that may be left out, which is why
// tsa_verify_token tests call[3] before converting it.
constexpr frame::Param kVerifyParams[] = {{"token_der"}, {"payload_hash"}, {"issued_at"}, {"nonce", false}};
constexpr frame::Signature kVerifySig{"OvexTsaConfig.verify_timestamp_token()", kVerifyParams, 4};
constexpr frame::Param kRequestParams[] = {{"payload_hash"}, {"issued_at"}};
constexpr frame::Signature kRequestSig{"OvexTsaConfig.request_timestamp()", kRequestParams, 2};

// The length is passed explicitly because DER holds zero bytes, at which a C-string conversion
// would stop. The result is a new reference, or null with the exception set.
PyObject* py_bytes(std::string_view b) { return PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size())); }

// The digest's length, checked before anything is built or sent.
bool digest_of_32(const BytesArg& hash) {
  // A SHA-256 digest written as 64 hex characters has size 64 and is refused. The length is all
  // that is compared, so another 32-byte value passes.
  if (hash.size() == 32) return true;
  frame::raise(PyExc_ValueError,
               "payload_hash must be exactly 32 bytes (SHA-256), got " + std::to_string(hash.size()));
  return false;
}

// Writes `out` only when the text parses. On false the ValueError is already set, so the caller
// just returns nullptr.
bool issue_time(std::string_view text, UtcDateTime& out) {
  auto parsed = UtcDateTime::parse_rfc3339(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, "issued_at is not RFC 3339: " + parsed.error());
    return false;
  }
  out = *parsed;
  return true;
}

PyObject* tsa_build_request(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTsaConfig, 1> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  BytesArg hash;
  // The || order matters: digest_of_32 reads hash only after arg_bytes has filled it.
  if (!arg_bytes(call[0], call.name(0), hash) || !digest_of_32(hash)) return nullptr;
  auto request = ovex::timestamp::build_timestamp_request(call.value(), hash.view());
  if (!request) return ovex_error_to_pyerr(request.error());
  // The Ref owns the new bytes object, so a failure while making the nonce releases it on return.
  frame::Ref der = frame::Ref::steal(py_bytes(request->der));
  if (!der) return nullptr;
  // A request without a nonce gives None. The unsigned conversion keeps a nonce with its top bit
  // set positive: 2^63 becomes 9223372036854775808, not a negative int.
  frame::Ref nonce = frame::Ref::steal(request->nonce ? PyLong_FromUnsignedLongLong(*request->nonce) : frame::none());
  if (!nonce) return nullptr;
  // PyTuple_Pack takes references of its own, so both Refs still drop theirs here. If it fails,
  // its null is passed on with the exception it set.
  return PyTuple_Pack(2, der.get(), nonce.get());
}

// Any failure of the token itself is False; only the arguments raise.
PyObject* tsa_verify_token(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTsaConfig, 4> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  BytesArg token, hash;
  std::string_view issued_text;
  // The three required arguments are converted before any value is judged, so a wrong type in a
  // later one is reported ahead of a bad digest length.
  if (!arg_bytes(call[0], call.name(0), token) || !arg_bytes(call[1], call.name(1), hash) ||
      !frame::arg_str(call[2], call.name(2), issued_text)) {
    return nullptr;
  }
  // The optional keeps an omitted nonce apart from a nonce of 0, which is passed on as a value to
  // compare.
  std::optional<std::uint64_t> nonce;
  if (frame::given(call[3])) {
    std::uint64_t n = 0;
    if (!frame::arg_u64(call[3], call.name(3), n)) return nullptr;
    nonce = n;
  }
  UtcDateTime issued_at;
  if (!digest_of_32(hash) || !issue_time(issued_text, issued_at)) return nullptr;
  // ok() drops the error, so a malformed token and a failed signature look the same to the Python
  // caller.
  const bool verified =
      ovex::timestamp::verify_timestamp_token(token.view(), hash.view(), issued_at, nonce, call.value()).ok();
  return frame::boolean(verified);
}

PyObject* tsa_request(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTsaConfig, 2> call;
  if (!call.begin(kRequestSig, self, args, nargs, kwnames)) return nullptr;
  BytesArg hash;
  std::string_view issued_text;
  if (!arg_bytes(call[0], call.name(0), hash) || !frame::arg_str(call[1], call.name(1), issued_text)) {
    return nullptr;
  }
  UtcDateTime issued_at;
  // Both checks come before the runtime is fetched, so a bad argument starts no exchange.
  if (!digest_of_32(hash) || !issue_time(issued_text, issued_at)) return nullptr;
  AsyncRuntime* rt = bridge::background_runtime(ProcessRuntime::Ovex);
  if (rt == nullptr) return nullptr;
  // The digest goes in as a std::string because hash.view() points into the caller's Python
  // object, which may be freed while an exchange left behind by Ctrl-C is still running.
  auto outcome = bridge::call(
      kTsaCalls, ovex::timestamp::request_timestamp(rt->io(), call.value(), std::string(hash.view()), issued_at));
  // The first callback turns a stamp into the dict and the second turns an OvexError into the
  // Python exception. Both use the Python API, so they need the interpreter lock, which was given
  // up only for the wait.
  return outcome_to_py(
      std::move(outcome),
      [](ovex::records::Rfc3161Timestamp stamp) -> PyObject* {
        frame::Ref d = frame::Ref::steal(PyDict_New());
        if (!d) return nullptr;
        // This view copies nothing and is valid only while stamp lives; py_bytes then makes the
        // copy that Python owns.
        const std::string_view token(reinterpret_cast<const char*>(stamp.tsa_response.data()),
                                     stamp.tsa_response.size());
        frame::Ref response = frame::Ref::steal(py_bytes(token));
        frame::Ref url = frame::Ref::steal(frame::str(stamp.tsa_url));
        // The null tests come first because PyDict_SetItemString must not receive a null value. It
        // adds its own references, so the Refs stay owners of theirs, and Py_True and Py_False can
        // be passed as borrowed.
        if (!response || !url || PyDict_SetItemString(d.get(), "tsa_response", response.get()) != 0 ||
            PyDict_SetItemString(d.get(), "tsa_url", url.get()) != 0 ||
            PyDict_SetItemString(d.get(), "verified", stamp.verified ? Py_True : Py_False) != 0) {
          return nullptr;
        }
        return d.release();
      },
      [](const ovex::OvexError& error) { ovex_error_to_pyerr(error); });
}

// CPython keeps pointers into this table for as long as the methods exist, so it has static
// storage. The last entry ends the scan and must stay last.
PyMethodDef kTsaMethods[] = {
    frame::method<&tsa_build_request>(
        "build_timestamp_request", kBuildSig,
        "Builds the DER TimeStampReq for a 32-byte SHA-256 digest, offline.\n\nReturns (request bytes, nonce): "
        "version 1, the SHA-256 imprint, a fresh random 64-bit nonce and certReq TRUE.\n\nRaises:\n    "
        "ValueError: payload_hash is not 32 bytes."),
    frame::method<&tsa_verify_token>(
        "verify_timestamp_token", kVerifySig,
        "Verifies a time-stamp token against a digest and an issue time, offline.\n\nTrue when the imprint is "
        "the SHA-256 digest, genTime lies within the tolerance of issued_at (RFC 3339; the bound included), the "
        "nonce is echoed when given, and the signer (the pinned certificate), its critical time-stamping usage, "
        "the signed attributes, the token's DER encoding and the signature hold; any other token gives False. "
        "Without pinned_cert the answer is always False, with a WARN \"no pinned TSA certificate: the "
        "timestamp's signer is not trusted\": a token may embed any self-made certificate.\n\nRaises:\n    ValueError: "
        "payload_hash is not 32 bytes, or issued_at is not RFC 3339."),
    frame::method<&tsa_request>(
        "request_timestamp", kRequestSig,
        "Sends a fresh request to the TSA, verifies the token it returns and gives a dict with tsa_response "
        "(the DER token), tsa_url and verified (always True).\n\nRuns with the interpreter lock released, at "
        "most 30 seconds for the exchange.\n\nRaises:\n    ValueError: payload_hash is not 32 bytes, or "
        "issued_at is not RFC 3339 (nothing is sent).\n    OvexError: the exchange or the token's verification "
        "failed; the message is redacted (it may otherwise show the URL)."),
    frame::end_of_methods(),
};

}  // namespace

PyMethodDef* tsa_config_methods() { return kTsaMethods; }

}  // namespace quorvel::python
