// OvexJwtClaims and OvexTsaConfig.
#include "ovex/claims_classes.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "common/uuid.hpp"
#include "convert/json_scalar.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/lineage_classes.hpp"

namespace quorvel::python {

namespace canonical = ovex::canonical;

// Builds JWT claim records for Python, writes them as JSON, and constructs the configuration
// object for time-stamping requests. A claims record is filled once by its constructor; the with_
// methods copy it, change the copy and return that as a new object. Both to_json and to_dict go
// through the one writer here, so the text and the dict come from the same serialization. The
// time-stamping class gets only its constructor and repr here, and its method table comes from
// tsa_config_methods().
Result<std::string, ovex::OvexError> jwt_claims_to_json(const JwtClaims& claims) {
  // The text writer reports only success or failure, so this supplies the one error that invalid
  // UTF-8 in a claim or a custom key turns into.
  const auto invalid = [] {
    return Err(ovex::OvexError(ovex::OvexError::Serialization{std::string(canonical::kUtf8TextInvalid)}));
  };
  std::string out = "{";
  const auto member = [&](std::string_view key) {
    // At size 1 the output is still just the opening brace, so the first member gets no comma and
    // later ones do.
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;  // a fixed ASCII name
    out += "\":";
  };
  // The key is already in the output when the value is refused. That does no harm, since the
  // callers then return an error and drop the partial text.
  const auto text = [&](std::string_view key, const std::string& value) {
    member(key);
    return canonical::write_json_string_utf8(value, out);
  };
  const auto number = [&](std::string_view key, std::int64_t value) {
    member(key);
    out += std::to_string(value);
  };
  // The sequence of these calls is the member order of the JSON, which the docstrings of to_json
  // and to_dict promise. An unset exp or nbf is left out entirely and not written as null.
  if (!text("iss", claims.iss) || !text("sub", claims.sub)) return invalid();
  if (claims.exp) number("exp", *claims.exp);
  if (claims.nbf) number("nbf", *claims.nbf);
  number("iat", claims.iat);
  if (!text("jti", claims.jti)) return invalid();
  for (const auto& [key, value] : claims.custom) {
    // No test for a first member is needed: iss, sub, iat and jti are written unconditionally, so
    // something always precedes a custom claim.
    out += ',';
    // Unlike the registered names, a custom key comes from the caller, so it goes through the JSON
    // string writer for quoting and escaping and can be refused.
    if (!canonical::write_json_string_utf8(key, out)) return invalid();
    out += ':';
    // A nested value has its own error from the writer, which is passed on as it is and not
    // replaced by the general one.
    if (auto written = canonical::write_utf8_json(value, out); !written) return Err(std::move(written).error());
  }
  out += '}';
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// OvexJwtClaims

constexpr frame::Param kClaimsNewParams[] = {{"issuer"}, {"subject"}};
// The number at the end is the length of the parameter table, and the handler's template argument
// has to agree with it.
constexpr frame::Signature kClaimsNewSig{"OvexJwtClaims.__new__()", kClaimsNewParams, 2};
constexpr frame::Signature kToJsonSig{"OvexJwtClaims.to_json()", {}, 0};
constexpr frame::Signature kToDictSig{"OvexJwtClaims.to_dict()", {}, 0};
constexpr frame::Param kExpiryParams[] = {{"seconds_from_now"}};
constexpr frame::Signature kWithExpirySig{"OvexJwtClaims.with_expiry()", kExpiryParams, 1};
constexpr frame::Param kCustomParams[] = {{"key"}, {"value"}};
constexpr frame::Signature kWithCustomSig{"OvexJwtClaims.with_custom()", kCustomParams, 2};

// Whole seconds since the Unix epoch from the wall clock, with the fraction cut off. The wall
// clock can be set back, so two calls are not sure to give rising values.
std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PyObject* claims_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kClaimsNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view issuer, subject;
  if (!frame::arg_str(a[0], a.name(0), issuer) || !frame::arg_str(a[1], a.name(1), subject)) return nullptr;
  JwtClaims claims;
  // The clock is read once, so nbf and iat are the same second; two readings could fall on either
  // side of a second's change and make the record valid only after it was issued. exp is not
  // touched and stays unset until with_expiry.
  const std::int64_t now = unix_seconds_now();
  claims.nbf = now;
  claims.iat = now;
  claims.iss = std::string(issuer);
  claims.sub = std::string(subject);
  // The identifier is made only here. The with_ methods copy it, so records derived from one
  // another share a jti.
  claims.jti = common::uuid_v4();
  return PyOvexJwtClaims::create_in(type, std::move(claims));
}

// The common path of the getters and repr: the callback runs on the record under a shared borrow
// and has to return a new Python object, not a reference into the record.
template <class F>
PyObject* claims_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexJwtClaims>(self, f);
}
// An unset time becomes None, which keeps it apart from 0, a valid timestamp for the start of
// 1970.
PyObject* optional_int(const std::optional<std::int64_t>& v) { return v ? PyLong_FromLongLong(*v) : frame::none(); }

PyObject* claims_iss(PyObject* self) {
  return claims_read(self, [](const JwtClaims& c) { return frame::str(c.iss); });
}
PyObject* claims_sub(PyObject* self) {
  return claims_read(self, [](const JwtClaims& c) { return frame::str(c.sub); });
}
PyObject* claims_exp(PyObject* self) {
  return claims_read(self, [](const JwtClaims& c) { return optional_int(c.exp); });
}
PyObject* claims_nbf(PyObject* self) {
  return claims_read(self, [](const JwtClaims& c) { return optional_int(c.nbf); });
}
PyObject* claims_iat(PyObject* self) {
  return claims_read(self, [](const JwtClaims& c) { return PyLong_FromLongLong(c.iat); });
}
PyObject* claims_jti(PyObject* self) {
  return claims_read(self, [](const JwtClaims& c) { return frame::str(c.jti); });
}

PyObject* claims_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexJwtClaims> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  // Serialization can fail even though construction succeeded, because a custom value is checked
  // by the writer only when it is written. Python then sees RuntimeError with the writer's message
  // after the prefix.
  auto text = jwt_claims_to_json(call.value());
  if (!text) {
    frame::raise(PyExc_RuntimeError, "serialization failed: " + text.error().message());
    return nullptr;
  }
  return frame::str(*text);
}

PyObject* claims_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexJwtClaims> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  // The result is passed on unopened, failure included, so loads_written is the place that deals
  // with a serialization error as well as with parsing the text.
  return loads_written(jwt_claims_to_json(call.value()));
}

// A copy whose exp is now plus the seconds; the record itself never changes.
PyObject* claims_with_expiry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexJwtClaims, 1> call;
  if (!call.begin(kWithExpirySig, self, args, nargs, kwnames)) return nullptr;
  std::int64_t seconds = 0;
  if (!frame::arg_i64(call[0], call.name(0), seconds)) return nullptr;
  std::int64_t exp = 0;
  // Signed overflow is undefined in C++, so the sum is made with a checked addition. With a clock
  // past 1970, 9223372036854775807 seconds overflows and raises OverflowError, while -60 is
  // accepted and gives an expiry one minute in the past.
  if (__builtin_add_overflow(unix_seconds_now(), seconds, &exp)) {
    frame::raise(PyExc_OverflowError, "exp out of range");
    return nullptr;
  }
  // Copies the whole record, so iat, nbf, jti and the custom claims carry over. The new expiry
  // counts from the time of this call and not from iat, and it replaces an earlier one.
  JwtClaims out = call.value();
  out.exp = exp;
  return PyOvexJwtClaims::create(std::move(out));
}

// The key is taken verbatim: a registered name such as "iss" is a custom
// claim too, so the JSON then holds that key twice.
PyObject* claims_with_custom(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexJwtClaims, 2> call;
  if (!call.begin(kWithCustomSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key;
  if (!frame::arg_str(call[0], call.name(0), key)) return nullptr;
  canonical::JsonValue value;
  // Converting a value of another type can run its Python str() method, which may raise, so this
  // is finished before the record is copied.
  if (!py_to_json_scalar(call[1], value)) return nullptr;
  JwtClaims out = call.value();
  // insert_or_assign is what makes a second call with the same key replace the value; a plain
  // insert would keep the old one. The key is copied into a string of its own because the view
  // only borrows the argument's text.
  out.custom.insert_or_assign(std::string(key), std::move(value));
  return PyOvexJwtClaims::create(std::move(out));
}

// The texts go in as they are: a quote in them is not escaped.
PyObject* claims_repr(PyObject* self) {
  return claims_read(self, [](const JwtClaims& c) {
    return frame::str("OvexJwtClaims(iss='" + c.iss + "', sub='" + c.sub + "', jti='" + c.jti + "')");
  });
}

// Both with_ methods return a new record, which is what lets calls be chained; a caller that
// ignores the result has changed nothing.
PyMethodDef kClaimsMethods[] = {
    frame::method<&claims_with_expiry>(
        "with_expiry", kWithExpirySig,
        "Returns a copy whose exp is the current time plus seconds_from_now (an int; negative values allowed); "
        "this record is unchanged.\n\nRaises:\n    OverflowError: the sum leaves the signed 64-bit range."),
    frame::method<&claims_with_custom>(
        "with_custom", kWithCustomSig,
        "Returns a copy with the custom claim `key` set to `value` (replacing an earlier one of the key).\n\nThe "
        "key is used verbatim (by convention prefixed \"ovex:\"). None, bool, int (64-bit), float (NaN and the "
        "infinities as null) and str are kept as such; any other value becomes the text str() gives it."),
    frame::method<&claims_to_json>("to_json", kToJsonSig,
                                   "Serialize to a JSON string.\n\nMembers in the order iss, sub, exp, nbf, iat, jti "
                                   "(exp and nbf only when set), then the custom claims by key."),
    frame::method<&claims_to_dict>("to_dict", kToDictSig,
                                   "Convert to a Python dict containing all claims.\n\nThe dict json.loads makes of "
                                   "to_json(), so its keys come in the same order."),
    frame::end_of_methods(),
};

// The table holds getters only. A changed claim is obtained through a with_ method, and a new
// setter would break the rule that a record stays as it was made.
PyGetSetDef kClaimsGetSets[] = {
    frame::getter<&claims_iss>("iss", "The issuer (iss) claim."),
    frame::getter<&claims_sub>("sub", "The subject (sub) claim."),
    frame::getter<&claims_exp>("exp", "Expiration time as Unix timestamp (if set)."),
    frame::getter<&claims_nbf>("nbf", "Not-before time as Unix timestamp (if set)."),
    frame::getter<&claims_iat>("iat", "Issued-at time as Unix timestamp."),
    frame::getter<&claims_jti>("jti", "JWT ID (unique identifier)."),
    frame::end_of_getsets(),
};

PyType_Slot kClaimsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&claims_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&claims_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexTsaConfig

constexpr frame::Param kTsaNewParams[] = {{"url"}, {"gen_time_tolerance_secs", false}, {"pinned_cert", false}};
// Only the URL is required. The two optional parameters carry no default text here, since their
// defaults are those a fresh TsaConfig starts with.
constexpr frame::Signature kTsaNewSig{"OvexTsaConfig.__new__()", kTsaNewParams, 3};

// The URL is not looked at here: a malformed one fails only when a request
// uses it.
PyObject* tsa_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kTsaNewSig, args, nargs, kwnames)) return nullptr;
  ovex::timestamp::TsaConfig config;
  std::string_view url;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  config.url = std::string(url);
  // The conversion writes straight into the configuration, so the built-in tolerance remains when
  // the argument is not given. If it fails, the half-filled local is dropped and no Python object
  // is made.
  if (frame::given(a[1]) && !frame::arg_u64(a[1], a.name(1), config.gen_time_tolerance_secs)) return nullptr;
  if (frame::given(a[2])) {
    BytesArg cert;
    if (!arg_bytes(a[2], a.name(2), cert)) return nullptr;
    // The bytes are copied into the configuration, which outlives the argument object they were
    // viewed from. They are not parsed here, so a malformed certificate does not fail at
    // construction.
    config.pinned_cert = std::string(cert.view());
  }
  return PyOvexTsaConfig::create_in(type, std::move(config));
}

// A fixed text that shows neither the URL nor the certificate. The object is not looked at, so no
// borrow is needed and nothing but building the string can fail.
PyObject* tsa_repr(PyObject*) { return frame::str("OvexTsaConfig()"); }

PyType_Slot kTsaSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tsa_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tsa_repr>)},
    {0, nullptr},
};

}  // namespace

// The docstring describes the start values set by claims_new, the version-4 UUID and the equal nbf
// and iat among them, so a change there has to be made here too.
frame::ClassSpec OvexJwtClaimsClass::spec() {
  return {"builtins.OvexJwtClaims",
          frame::class_doc(
              "OvexJwtClaims", kClaimsNewSig,
              "JWT-compatible claims structure for trust records.\n\nContains the registered claims (iss, sub, exp, "
              "nbf, iat, jti) plus custom claims, by convention prefixed \"ovex:\", which are written at the top "
              "level beside the registered ones. It produces a claims map suitable for embedding in a JWT; it "
              "performs no signing.\n\nA new record has no expiry, nbf and iat both the construction time in "
              "whole Unix seconds, and a fresh version-4 UUID as jti.\n\nExample:\n    claims = "
              "OvexJwtClaims(\"delegator-agent\", \"delegate-agent\")\n    claims = "
              "claims.with_expiry(3600).with_custom(\"ovex:trust_level\", \"supervised\")\n    "
              "claims.to_dict()"),
          kClaimsMethods, kClaimsGetSets, kClaimsSlots};
}

// The null pointer is the place of the getter table, which fits the statement in the docstring
// that the settings cannot be read back.
frame::ClassSpec OvexTsaConfigClass::spec() {
  return {"builtins.OvexTsaConfig",
          frame::class_doc(
              "OvexTsaConfig", kTsaNewSig,
              "RFC 3161 time-stamping authority (TSA) configuration plus timestamping operations.\n\nA TSA gives "
              "proof from an outside authority that a chain block existed at a time. The request builder and the "
              "verifier work offline; request_timestamp performs the network exchange with the TSA.\n\n"
              "`gen_time_tolerance_secs` (default 300) bounds how far the TSA's genTime may lie from the block's "
              "issue time; `pinned_cert` (bytes, DER) is the certificate a token's signer must match, without which "
              "verify_timestamp_token trusts no token. Requests "
              "time out after 30 seconds and always carry a fresh random nonce. The settings cannot be read "
              "back.\n\nExample:\n    tsa = OvexTsaConfig(\"https://freetsa.org/tsr\")\n    der, nonce = "
              "tsa.build_timestamp_request(hashlib.sha256(payload).digest())\n    stamp = "
              "tsa.request_timestamp(digest, \"2026-01-15T10:30:00Z\")"),
          tsa_config_methods(), nullptr, kTsaSlots};
}

bool add_tsa_config_class(PyObject* module) { return frame::add_class<OvexTsaConfigClass>(module); }
bool add_jwt_claims_class(PyObject* module) { return frame::add_class<OvexJwtClaimsClass>(module); }

}  // namespace quorvel::python
