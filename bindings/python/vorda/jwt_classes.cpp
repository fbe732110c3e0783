// JwtConfig and JwtClaims.
#include "vorda/jwt_classes.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "common/secret_text.hpp"
#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

using auth::RequestAuthError;
using auth::jwt::Algorithm;
using auth::jwt::JwtClaims;
using vorda::JwtConfig;

// Seconds since the Unix epoch; 0 for a clock that reads before it.
std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count cast to an unsigned type would come out as a huge number of seconds, and
  // fresh_claims would then stamp a time far in the future.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// A fresh claims record: issued now, expiring `lifetime` seconds later (at
// the largest time a token can carry rather than wrapping round).
JwtClaims fresh_claims(std::string sub, std::uint64_t lifetime) {
  JwtClaims claims;
  claims.sub = std::move(sub);
  claims.iat = unix_now();
  // The test subtracts from the maximum because iat + lifetime could already have wrapped by the
  // time it was compared. With iat 1000 and a lifetime of 3600 the sum 4600 is stored; with a
  // lifetime equal to the maximum, 1000 > 0 holds and exp becomes the maximum.
  claims.exp = claims.iat > std::numeric_limits<std::uint64_t>::max() - lifetime ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : claims.iat + lifetime;
  return claims;
}

// Sets `key` of `dict` to `value` (a new reference, stolen); false when
// `value` is null or the insertion failed.
bool put(PyObject* dict, const char* key, PyObject* value) {
  // A null value means the call that should have made it failed, so its exception is left in place
  // and the caller just returns nullptr.
  if (value == nullptr) return false;
  const int rc = PyDict_SetItemString(dict, key, value);
  // PyDict_SetItemString takes its own reference, so the one handed in is given up here whether or
  // not the insertion worked.
  Py_DECREF(value);
  return rc == 0;
}

// The texts that leave the platform's check or signing: no key, secret or
// token appears in any of them.
PyObject* raise_auth(PyObject* type, std::string_view prefix, const RequestAuthError& error) {
  frame::raise(type, std::string(prefix) + error.to_string());
  return nullptr;
}

// Wipes a local copy of a secret or a private key when it goes, whichever
// way the constructor ends.
struct WipeOnExit {
  // A reference, so the guard must be declared after the string it watches: locals are destroyed
  // in reverse order, and the wipe then runs while the string still exists. An argument that was
  // not given leaves nothing to wipe.
  std::optional<std::string>& text;
  ~WipeOnExit() {
    if (text) common::wipe_string(*text);
  }
};

// JwtConfig ------------------------------------------------------------------

constexpr frame::Param kConfigParams[] = {
    {"secret", false},     {"secret_key", false},   {"expiry_secs", false, "3600"},
    {"algorithm", false, "\"HS256\""}, {"issuer", false}, {"max_age_secs", false},
    {"private_key", false}, {"public_key", false},  {"jwks", false},
};
// The count 9 has to agree with the rows of kConfigParams and with the Args<9> that config_new
// parses into.
constexpr frame::Signature kConfigSig{"JwtConfig.__new__()", kConfigParams, 9};

// These are positions in kConfigParams and must follow its row order, since config_new uses them
// both to pick an argument and to name it to the converters. kPublic, for example, is 7 and has to
// stay the index of the "public_key" row.
enum ConfigArg : std::size_t { kSecret, kSecretKey, kExpiry, kAlgorithm, kIssuer, kMaxAge, kPrivate, kPublic, kJwks };

// The five names a configuration may carry, exactly as written.
std::optional<Algorithm> supported_algorithm(std::string_view name) {
  const std::optional<Algorithm> alg = auth::jwt::parse_algorithm(name);
  if (!alg) return std::nullopt;
  switch (*alg) {
    case Algorithm::HS256:
    case Algorithm::HS384:
    case Algorithm::HS512:
    case Algorithm::RS256:
    case Algorithm::ES256:
      return alg;
    // A name that parse_algorithm can read but that is not listed above is refused in the same way
    // as an unknown one.
    default:
      return std::nullopt;
  }
}

PyObject* value_error(const std::string& text) {
  frame::raise(PyExc_ValueError, text);
  return nullptr;
}

// Works in three stages: each argument is converted to a C++ value, then the algorithm and the mix
// of key arguments are checked, and last the settings are moved into the new object. A failure at
// any stage returns before create_in, so no half-built JwtConfig reaches Python.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<9> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  std::optional<std::string> secret, secret_key, issuer, private_key, public_key, jwks;
  const WipeOnExit wipe_secret{secret}, wipe_secret_key{secret_key}, wipe_private{private_key};
  std::uint64_t expiry = 3600;
  std::string algorithm_text = "HS256";
  std::optional<std::uint64_t> max_age;
  if (!frame::arg_optional_str(a[kSecret], a.name(kSecret), secret) ||
      !frame::arg_optional_str(a[kSecretKey], a.name(kSecretKey), secret_key)) {
    return nullptr;
  }
  if (a[kExpiry] != nullptr && !frame::arg_u64(a[kExpiry], a.name(kExpiry), expiry)) return nullptr;
  if (a[kAlgorithm] != nullptr && !frame::arg_text(a[kAlgorithm], a.name(kAlgorithm), algorithm_text)) return nullptr;
  if (!frame::arg_optional_str(a[kIssuer], a.name(kIssuer), issuer)) return nullptr;
  if (frame::given(a[kMaxAge])) {
    std::uint64_t v = 0;
    if (!frame::arg_u64(a[kMaxAge], a.name(kMaxAge), v)) return nullptr;
    max_age = v;
  }
  if (!frame::arg_optional_str(a[kPrivate], a.name(kPrivate), private_key) ||
      !frame::arg_optional_str(a[kPublic], a.name(kPublic), public_key) ||
      !frame::arg_optional_str(a[kJwks], a.name(kJwks), jwks)) {
    return nullptr;
  }

  // This is settled before the key arguments are looked at, because which of them are allowed
  // depends on whether the algorithm is HMAC.
  const std::optional<Algorithm> algorithm = supported_algorithm(algorithm_text);
  if (!algorithm) {
    return value_error("unsupported JWT algorithm: " + algorithm_text +
                       ", supported: HS256, HS384, HS512, RS256, ES256");
  }
  const bool hmac = vorda::is_hmac_algorithm(*algorithm);
  const bool any_key = private_key || public_key || jwks;
  const std::string hmac_refusal =
      "`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm " + algorithm_text + "; pass `secret` instead";

  JwtConfig config;
  config.algorithm = *algorithm;
  if (secret && secret_key) return value_error("provide either `secret` or `secret_key`, not both");
  if (secret || secret_key) {
    if (!hmac) {
      return value_error("`secret`/`secret_key` is not valid for asymmetric algorithm " + algorithm_text +
                         "; pass `public_key` (verify-only), `private_key`+`public_key` (sign), or `jwks` "
                         "(verify-only)");
    }
    if (any_key) return value_error(hmac_refusal);
    // Both branches of the conditional are lvalues of the same type, so the move takes the chosen
    // string itself instead of a copy. The enclosing test guarantees that secret_key is set when
    // secret is not.
    config.secret = std::move(secret ? *secret : *secret_key);
  } else if (hmac) {
    // With HMAC and no secret, a key argument gets the more telling message; the plain
    // missing-secret message is left for a call that gave no key at all.
    if (any_key) return value_error(hmac_refusal);
    return value_error("either `secret` or `secret_key` is required");
  } else if (jwks) {
    if (private_key || public_key) return value_error("provide either `jwks` or `private_key`/`public_key`, not both");
    auto set = vorda::read_jwt_key_set(*jwks);
    if (!set) return value_error(set.error().to_string());
    config.jwks = std::move(set).value();
  } else {
    // For example, algorithm="RS256" with just private_key passes the secret, HMAC and jwks
    // branches and ends here, while just public_key goes on to the verify-only shape.
    if (private_key && !public_key) {
      return value_error(
          "asymmetric sign config requires both `private_key` and `public_key` (the public key verifies what the "
          "private key signs)");
    }
    if (!public_key) {
      return value_error("asymmetric algorithm requires `public_key` (verify-only) or `private_key`+`public_key` (sign)");
    }
    // The test above guarantees public_key is set, so it may be dereferenced; private_key may
    // still be empty, which means verify-only.
    auto keys = vorda::read_jwt_key_material(*algorithm, std::move(private_key), *public_key);
    if (!keys) return value_error(keys.error().to_string());
    config.key_material = std::move(keys).value();
  }
  config.expiry_secs = expiry;
  config.issuer = std::move(issuer);
  config.max_age_secs = max_age;
  return PyJwtConfig::create_in(type, std::move(config));
}

template <class F>
PyObject* read_config(PyObject* self, F f) {
  return frame::read_shared<PyJwtConfig>(self, f);
}

PyObject* get_expiry_secs(PyObject* self) {
  return read_config(self, [](const JwtConfig& c) { return PyLong_FromUnsignedLongLong(c.expiry_secs); });
}
PyObject* get_algorithm(PyObject* self) {
  return read_config(self, [](const JwtConfig& c) { return frame::str(auth::jwt::algorithm_name(c.algorithm)); });
}
PyObject* get_issuer(PyObject* self) {
  return read_config(self, [](const JwtConfig& c) { return frame::optional_str(c.issuer); });
}
PyObject* get_max_age_secs(PyObject* self) {
  return read_config(self, [](const JwtConfig& c) {
    return c.max_age_secs ? PyLong_FromUnsignedLongLong(*c.max_age_secs) : frame::none();
  });
}

constexpr frame::Signature kValidateSig{"JwtConfig.validate()", {}, 0};

// Runs check_keys on demand; config_new makes no such call itself. A failure is a ValueError,
// since the configuration is at fault, whereas create_jwt and decode_jwt report signing and token
// failures as RuntimeError.
PyObject* config_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyJwtConfig> call;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames)) return nullptr;
  if (auto checked = call.value().check_keys(); !checked) {
    return raise_auth(PyExc_ValueError, "JWT config validation failed: ", checked.error());
  }
  return frame::none();
}

constexpr frame::Param kClaimsParams[] = {{"claims"}};
constexpr frame::Signature kCreateSig{"JwtConfig.create_jwt()", kClaimsParams, 1};

// `key` of the claims dict as a str when present; nullopt when absent.
// A present value of any other type (None included) raises TypeError.
bool claim_text(PyObject* dict, const char* key, std::optional<std::string>& out) {
  PyObject* value = PyDict_GetItemString(dict, key);
  // An absent key counts as success and leaves out as it was, which is nullopt for the claims that
  // fresh_claims made.
  if (value == nullptr) return true;
  std::string text;
  if (!frame::arg_text(value, key, text)) return false;
  out = std::move(text);
  return true;
}

// Copies the claims it needs out of the dict while it holds the interpreter lock, then signs the
// copy with the lock released. A missing "sub" is a ValueError, a signing failure a RuntimeError.
PyObject* config_create_jwt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyJwtConfig, 1> call;
  if (!call.begin(kCreateSig, self, args, nargs, kwnames)) return nullptr;
  PyObject* dict = call[0];
  if (!frame::arg_dict(dict, call.name(0))) return nullptr;
  PyObject* sub = PyDict_GetItemString(dict, "sub");
  if (sub == nullptr) return value_error("claims dict must contain 'sub' key");
  std::string sub_text;
  if (!frame::arg_text(sub, "sub", sub_text)) return nullptr;
  const JwtConfig& config = call.value();
  // The times come from the clock and expiry_secs, so a token's lifetime is set through the
  // configuration and not through the dict. With expiry_secs 600 and a clock at 1000, the claims
  // carry iat 1000 and exp 1600.
  JwtClaims claims = fresh_claims(std::move(sub_text), config.expiry_secs);
  // "aud", "exp", "iat", "permissions" and every other key are not read.
  if (!claim_text(dict, "role", claims.role) || !claim_text(dict, "tenant_id", claims.tenant_id) ||
      !claim_text(dict, "iss", claims.iss)) {
    return nullptr;
  }
  // Other Python threads may run during this call, so the lambda must not touch a Python object;
  // claims holds C++ copies, and call keeps its borrow of the configuration until the method
  // returns.
  auto token = bridge::call_released([&] { return config.issue_token(claims); });
  if (!token) return raise_auth(PyExc_RuntimeError, "JWT creation failed: ", token.error());
  return frame::str(*token);
}

constexpr frame::Param kTokenParams[] = {{"token"}};
constexpr frame::Signature kDecodeSig{"JwtConfig.decode_jwt()", kTokenParams, 1};

// The decoded dict: the named claims in their order, then the other
// members by name; "permissions" never leaves.
PyObject* claims_dict(const JwtClaims& c) {
  // Ref owns the dict until release(), so each early return below frees the partly filled dict.
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  auto texts = [&](const std::vector<std::string>& items) {
    return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
  };
  if (!put(d.get(), "sub", frame::str(c.sub)) || !put(d.get(), "exp", PyLong_FromUnsignedLongLong(c.exp)) ||
      !put(d.get(), "iat", PyLong_FromUnsignedLongLong(c.iat))) {
    return nullptr;
  }
  // For the optional named claims, an unset one gets no key at all instead of a None value, so
  // callers should test for presence.
  if (c.role && !put(d.get(), "role", frame::str(*c.role))) return nullptr;
  if (c.tenant_id && !put(d.get(), "tenant_id", frame::str(*c.tenant_id))) return nullptr;
  if (c.iss && !put(d.get(), "iss", frame::str(*c.iss))) return nullptr;
  if (c.aud && !put(d.get(), "aud", texts(*c.aud))) return nullptr;
  for (const auto& [key, value] : c.extra) {
    frame::Ref k = frame::Ref::steal(frame::str(key.view()));
    frame::Ref v = frame::Ref::steal(value_to_py(value));
    // Unlike put, PyDict_SetItem works here with references the loop still owns: the dict takes
    // its own, and k and v drop theirs at the end of each round.
    if (!k || !v || PyDict_SetItem(d.get(), k.get(), v.get()) != 0) return nullptr;
  }
  return d.release();
}

PyObject* config_decode_jwt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyJwtConfig, 1> call;
  if (!call.begin(kDecodeSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view token;
  if (!frame::arg_str(call[0], call.name(0), token)) return nullptr;
  // The text stays put while the lock is away: the caller holds the str,
  // and a str never changes. The configuration is only read, under the
  // shared borrow this call holds.
  const JwtConfig& config = call.value();
  auto claims = bridge::call_released([&] { return config.validate_token(token); });
  if (!claims) return raise_auth(PyExc_RuntimeError, "JWT decode failed: ", claims.error());
  return claims_dict(*claims);
}

PyObject* config_repr(PyObject* self) {
  return read_config(self, [](const JwtConfig& c) {
    std::string s = "JwtConfig(algorithm=";
    frame::append_debug_quoted(s, auth::jwt::algorithm_name(c.algorithm));
    // Just the algorithm and the lifetime are printed. A repr easily ends up in logs and
    // tracebacks, so key material has to stay out of it.
    s += ", expiry_secs=" + std::to_string(c.expiry_secs) + ")";
    return frame::str(s);
  });
}

// Each row names the same signature that its function parses with, so the two have to be changed
// together. The rows must outlive the type, because Python keeps pointers to them, and the last
// row marks the end.
PyMethodDef kConfigMethods[] = {
    frame::method<&config_validate>("validate", kValidateSig, "Validate the configuration (e.g. secret strength)."),
    frame::method<&config_create_jwt>(
        "create_jwt", kCreateSig,
        "Create a signed JWT token from a claims dict.\n\n"
        "Args:\n"
        "    claims: Dict with \"sub\" (required) and optional \"role\", \"tenant_id\", \"iss\", \"aud\".\n\n"
        "Returns:\n"
        "    The encoded JWT token string.\n\n"
        "Raises:\n"
        "    RuntimeError: If signing fails."),
    frame::method<&config_decode_jwt>("decode_jwt", kDecodeSig,
                                      "Decode and validate a JWT token, returning its claims as a dict.\n\n"
                                      "Raises:\n"
                                      "    RuntimeError: If the token is invalid, expired or fails validation."),
    frame::end_of_methods(),
};

// Only getters are listed: a configuration must not change after construction, since create_jwt
// and decode_jwt read it with the interpreter lock released.
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&get_expiry_secs>("expiry_secs", "The token expiry in seconds."),
    frame::getter<&get_algorithm>("algorithm", "The JWT algorithm as a string."),
    frame::getter<&get_issuer>("issuer", "The issuer claim (if configured)."),
    frame::getter<&get_max_age_secs>("max_age_secs", "Maximum absolute token age in seconds (if configured)."),
    frame::end_of_getsets(),
};

// Python calls tp_new with a tuple and a dict, while config_new takes an argument array with
// keyword names; the trampoline stands between the two shapes.
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// JwtClaims ------------------------------------------------------------------

constexpr std::uint64_t kClaimsLifetime = 3600;

constexpr frame::Param kClaimsNewParams[] = {{"sub"}, {"role", false}, {"tenant_id", false}};
// The count must equal the rows above and the Args<3> in claims_new, which reads them by position:
// 0 is sub, 1 role and 2 tenant_id.
constexpr frame::Signature kClaimsNewSig{"JwtClaims.__new__()", kClaimsNewParams, 3};

PyObject* claims_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kClaimsNewSig, args, nargs, kwnames)) return nullptr;
  std::string sub;
  std::optional<std::string> role, tenant_id;
  if (!frame::arg_text(a[0], a.name(0), sub) || !frame::arg_optional_str(a[1], a.name(1), role) ||
      !frame::arg_optional_str(a[2], a.name(2), tenant_id)) {
    return nullptr;
  }
  // The lifetime is the fixed 3600 seconds and no JwtConfig is consulted, so a record made at 1000
  // expires at 4600.
  JwtClaims claims = fresh_claims(std::move(sub), kClaimsLifetime);
  claims.role = std::move(role);
  claims.tenant_id = std::move(tenant_id);
  return PyJwtClaims::create_in(type, std::move(claims));
}

template <class F>
PyObject* read_claims(PyObject* self, F f) {
  return frame::read_shared<PyJwtClaims>(self, f);
}

PyObject* get_sub(PyObject* self) {
  return read_claims(self, [](const JwtClaims& c) { return frame::str(c.sub); });
}
PyObject* get_role(PyObject* self) {
  return read_claims(self, [](const JwtClaims& c) { return frame::optional_str(c.role); });
}
PyObject* get_tenant_id(PyObject* self) {
  return read_claims(self, [](const JwtClaims& c) { return frame::optional_str(c.tenant_id); });
}
// The unsigned 64-bit conversion matters: fresh_claims can store the maximum,
// 18446744073709551615, which a signed conversion would turn negative.
PyObject* get_exp(PyObject* self) {
  return read_claims(self, [](const JwtClaims& c) { return PyLong_FromUnsignedLongLong(c.exp); });
}
PyObject* get_iat(PyObject* self) {
  return read_claims(self, [](const JwtClaims& c) { return PyLong_FromUnsignedLongLong(c.iat); });
}

constexpr frame::Signature kToDictSig{"JwtClaims.to_dict()", {}, 0};

// Writes sub, exp and iat in every case, and role and tenant_id when set. The further claims that
// claims_dict writes are left out; neither claims_new nor claims_from_dict fills them.
PyObject* claims_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyJwtClaims> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  const JwtClaims& c = call.value();
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  if (!put(d.get(), "sub", frame::str(c.sub)) || !put(d.get(), "exp", PyLong_FromUnsignedLongLong(c.exp)) ||
      !put(d.get(), "iat", PyLong_FromUnsignedLongLong(c.iat))) {
    return nullptr;
  }
  if (c.role && !put(d.get(), "role", frame::str(*c.role))) return nullptr;
  if (c.tenant_id && !put(d.get(), "tenant_id", frame::str(*c.tenant_id))) return nullptr;
  return d.release();
}

constexpr frame::Param kFromDictParams[] = {{"d"}};
constexpr frame::Signature kFromDictSig{"JwtClaims.from_dict()", kFromDictParams, 1};

// Builds a new record rather than restoring one: exp and iat in the dict are ignored and stamped
// afresh. A dict with exp 4600 that is read at time 2000 gives iat 2000 and exp 5600.
PyObject* claims_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromDictSig, args, nargs, kwnames)) return nullptr;
  PyObject* dict = a[0];
  if (!frame::arg_dict(dict, a.name(0))) return nullptr;
  PyObject* sub = PyDict_GetItemString(dict, "sub");
  if (sub == nullptr) return value_error("dict must contain 'sub' key");
  std::string sub_text;
  if (!frame::arg_text(sub, "sub", sub_text)) return nullptr;
  JwtClaims claims = fresh_claims(std::move(sub_text), kClaimsLifetime);
  // A role or tenant of another type, None included, is passed over.
  if (PyObject* role = PyDict_GetItemString(dict, "role"); role != nullptr && PyUnicode_Check(role)) {
    if (!frame::arg_optional_str(role, "role", claims.role)) return nullptr;
  }
  if (PyObject* tenant = PyDict_GetItemString(dict, "tenant_id"); tenant != nullptr && PyUnicode_Check(tenant)) {
    if (!frame::arg_optional_str(tenant, "tenant_id", claims.tenant_id)) return nullptr;
  }
  // A static method is given no type, so this calls create, where claims_new passes its type on to
  // create_in.
  return PyJwtClaims::create(std::move(claims));
}

PyObject* claims_repr(PyObject* self) {
  return read_claims(self, [](const JwtClaims& c) {
    std::string s = "JwtClaims(sub=";
    frame::append_debug_quoted(s, c.sub);
    s += ", role=" + frame::debug_string(c.role) + ")";
    return frame::str(s);
  });
}

PyMethodDef kClaimsMethods[] = {
    frame::method<&claims_to_dict>("to_dict", kToDictSig, "Convert claims to a dict."),
    frame::static_method<&claims_from_dict>("from_dict", kFromDictSig, "Create claims from a dict."),
    frame::end_of_methods(),
};

PyGetSetDef kClaimsGetSets[] = {
    frame::getter<&get_sub>("sub", "The subject (user ID)."),
    frame::getter<&get_role>("role", "The user role."),
    frame::getter<&get_tenant_id>("tenant_id", "The tenant ID."),
    frame::getter<&get_exp>("exp", "The expiry timestamp (seconds since epoch)."),
    frame::getter<&get_iat>("iat", "The issued-at timestamp (seconds since epoch)."),
    frame::end_of_getsets(),
};

PyType_Slot kClaimsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&claims_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&claims_repr>)},
    {0, nullptr},
};

}  // namespace

// kConfigSig feeds the class documentation as well as the parsing in config_new, so the documented
// arguments follow the accepted ones.
frame::ClassSpec JwtConfigClass::spec() {
  return {"builtins.JwtConfig", frame::class_doc("JwtConfig", kConfigSig, "JWT authentication configuration."),
          kConfigMethods, kConfigGetSets, kConfigSlots};
}

frame::ClassSpec JwtClaimsClass::spec() {
  return {"builtins.JwtClaims", frame::class_doc("JwtClaims", kClaimsNewSig, "JWT token claims data class."),
          kClaimsMethods, kClaimsGetSets, kClaimsSlots};
}

}  // namespace quorvel::python::platform
