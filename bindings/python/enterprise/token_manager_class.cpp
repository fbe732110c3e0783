// TokenManager, its config and claims readers, its token dicts and the
// Python token store.
#include "enterprise/token_manager_class.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "convert/convert.hpp"
#include "enterprise/enterprise_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

namespace tokens = quorvel::enterprise::tokens;
using common::time::UtcDateTime;
using quorvel::enterprise::EnterpriseError;
using tokens::IssuedToken;
using tokens::TokenClaims;
using tokens::TokenType;

// The log target shared by the store adapter's warnings, which come from its get and list_active
// reads.
constexpr std::string_view kLogTarget = "quorvel_python::enterprise::tokens";

// ---------------------------------------------------------------------------
// Claims

// A custom claim's value as JSON holds it: bytes and non-finite floats
// become null, arrays and objects are walked.
core::Value json_form(const core::Value& v) {
  // Only bytes, non-finite floats and containers need work. For example, an object holding a as
  // b"x" and b as [1.5, nan] comes out with a as null and b as [1.5, null].
  switch (v.kind()) {
    case core::ValueKind::Bytes:
      return core::Value();
    case core::ValueKind::Float:
      // The test covers NaN and both infinities, since JSON has no number for them.
      return std::isfinite(*v.as_float()) ? v : core::Value();
    case core::ValueKind::Array: {
      std::vector<core::Value> items;
      // Each element becomes null in place when JSON can't hold it and is never dropped, so
      // positions and the array's length stay the same.
      for (const core::Value& item : *v.as_array()) items.push_back(json_form(item));
      return core::Value(core::Array(std::move(items)));
    }
    case core::ValueKind::Object: {
      core::ValueMap out;
      // Keys are carried over unchanged, so an entry whose value can't be kept still shows up,
      // with null.
      for (const auto& [key, item] : *v.as_object()) out.insert(key, json_form(item));
      return core::Value(std::move(out));
    }
    default:
      return v;
  }
}

// An optional str entry of a dict: absent leaves `out` unset; a present
// entry (None included) must be a str.
bool optional_str_item(PyObject* dict, const char* key, std::optional<std::string>& out) {
  // dict_item has two ways to come back empty-handed: failed is set when the lookup itself broke,
  // and an empty Ref without it means that the key is absent. The first has to be tested before
  // the second, or a Python error would pass for a missing key.
  bool failed = false;
  frame::Ref item = dict_item(dict, key, failed);
  if (failed) return false;
  if (!item) return true;
  std::string_view text;
  if (!frame::arg_str(item.get(), key, text)) return false;
  // The text is copied because the view points into the Python string, and the reference that item
  // holds on it ends with this function.
  out = std::string(text);
  return true;
}

// Appends the scopes in order, with duplicates kept. A bad element stops the loop with the earlier
// ones already in out, so a caller has to discard out on false, as the callers here do.
bool read_scopes(PyObject* o, std::vector<std::string>& out) {
  if (!frame::arg_sequence(o, "scopes")) return false;
  // PySequence_Fast returns a list or tuple itself and copies another iterable into a new list.
  // Either way the elements read below are borrowed, and items has to stay alive through the loop.
  frame::Ref items = frame::Ref::steal(PySequence_Fast(o, "scopes must be a sequence"));
  if (!items) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::string_view text;
    if (!frame::arg_str(PySequence_Fast_GET_ITEM(items.get(), i), "scopes", text)) return false;
    out.emplace_back(text);
  }
  return true;
}

// Converts the dict in two steps per value: py_to_value makes a core value of the Python object,
// then json_form reduces it to what JSON can hold. Keys have to be str.
bool read_custom(PyObject* o, core::ValueMap& out) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "custom must be a dict");
    return false;
  }
  // A snapshot of the entries, each held while its value is converted.
  frame::Ref items = frame::Ref::steal(PyDict_Items(o));
  if (!items) return false;
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The extra reference keeps the pair, and with it the key's text and the value, alive until
    // the end of this pass. The key view is still in use at the insert, after the conversion.
    frame::Ref pair = frame::Ref::steal(Py_NewRef(PyList_GET_ITEM(items.get(), i)));
    std::string_view key;
    core::Value value;
    if (!frame::arg_str(PyTuple_GET_ITEM(pair.get(), 0), "custom", key) ||
        !py_to_value(PyTuple_GET_ITEM(pair.get(), 1), value)) {
      return false;
    }
    out.insert(key, json_form(value));
  }
  return true;
}

// Fills the claims from a dict in which only "subject" is required. It serves both the caller's
// claims in manager_create and the nested claims of a token from a Python store, so a change here
// affects both. Keys it doesn't know are ignored, which lets "ttl_secs" and "exp" sit in the same
// dict for read_options. On false, out may be partly filled.
bool read_claims(PyObject* o, TokenClaims& out) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "claims must be a dict");
    return false;
  }
  bool failed = false;
  frame::Ref subject = dict_item(o, "subject", failed);
  if (failed) return false;
  if (!subject) {
    frame::raise(PyExc_KeyError, "claims dict missing required key 'subject'");
    return false;
  }
  std::string_view text;
  if (!frame::arg_str(subject.get(), "subject", text)) return false;
  out.subject = std::string(text);
  if (!optional_str_item(o, "issuer", out.issuer) || !optional_str_item(o, "audience", out.audience)) return false;
  frame::Ref scopes = dict_item(o, "scopes", failed);
  // Absent scopes leave the vector empty and are no error. claims_dict still writes an empty list
  // for them, so the key is present on the way out.
  if (failed || (scopes && !read_scopes(scopes.get(), out.scopes))) return false;
  frame::Ref custom = dict_item(o, "custom", failed);
  if (failed || (custom && !read_custom(custom.get(), out.custom))) return false;
  return true;
}

// The integer counterpart of optional_str_item: an absent key leaves out unset, so that "not
// given" stays distinct from 0, which is a real lifetime or time.
bool optional_i64_item(PyObject* dict, const char* key, std::optional<std::int64_t>& out) {
  bool failed = false;
  frame::Ref item = dict_item(dict, key, failed);
  if (failed) return false;
  if (!item) return true;
  std::int64_t n = 0;
  if (!frame::arg_i64(item.get(), key, n)) return false;
  out = n;
  return true;
}

// "ttl_secs" and "exp"; the manager refuses a lifetime past the duration
// range ("token expiry overflow: ttl too large") without adding it to a time.
bool read_options(PyObject* o, tokens::TokenOptions& out) {
  // The object checked here is the claims dict itself, which is why the message speaks of claims
  // rather than options.
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "claims must be a dict");
    return false;
  }
  return optional_i64_item(o, "ttl_secs", out.ttl_secs) && optional_i64_item(o, "exp", out.exp);
}

// ---------------------------------------------------------------------------
// Token dicts

PyObject* claims_dict(const TokenClaims& c) {
  // Values go into the writer with no null check here, so noticing a builder that failed is left
  // to DictWriter and its done().
  DictWriter d;
  d.set("subject", frame::str(c.subject));
  if (c.issuer) d.set("issuer", frame::str(*c.issuer));
  if (c.audience) d.set("audience", frame::str(*c.audience));
  d.set("scopes", frame::list_of(c.scopes, [](const std::string& s) { return frame::str(s); }));
  // Issuer, audience and custom are left out when there is nothing to say, whereas subject and
  // scopes are written every time. read_claims accepts the shorter form, so the dict can be read
  // back.
  if (!c.custom.empty()) d.set("custom", value_map_to_py_dict(c.custom));
  return d.done();
}

// The form in which a token reaches Python, both as a result of the create and refresh methods and
// as the argument of a Python store's store method. read_token_dict has to accept what is written
// here, so keys and formats need to change in both. Times are RFC 3339 text, unlike the integer
// "iat" and "exp" of validate.
PyObject* token_dict(const IssuedToken& t) {
  DictWriter d;
  d.set("value", frame::str(t.value))
      .set("token_type", frame::str(tokens::token_type_name(t.token_type)))
      .set("claims", claims_dict(t.claims))
      .set("created_at", frame::str(t.created_at.to_rfc3339_offset()));
  // A token without an expiry has no "expires_at" key at all, and read_token_dict takes the
  // missing key the same way.
  if (t.expires_at) d.set("expires_at", frame::str(t.expires_at->to_rfc3339_offset()));
  return d.done();
}

// Reads one RFC 3339 time. The key serves as the argument name for a wrong type and as part of the
// ValueError for unparsable text, for example "invalid created_at datetime"; the text itself isn't
// repeated.
bool read_time(PyObject* o, const char* key, UtcDateTime& out) {
  std::string_view text;
  if (!frame::arg_str(o, key, text)) return false;
  auto parsed = UtcDateTime::parse_rfc3339(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, std::string("invalid ") + key + " datetime");
    return false;
  }
  out = *parsed;
  return true;
}

// The reverse of token_dict, for what a Python store hands back.
bool read_token_dict(PyObject* o, IssuedToken& out) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "token must be a dict");
    return false;
  }
  bool failed = false;
  std::optional<std::string> value, type;
  if (!optional_str_item(o, "value", value) || !optional_str_item(o, "token_type", type)) return false;
  // Both keys are looked up before either is judged, so a missing one gives the same KeyError
  // whichever it is. A value of the wrong type has already failed above with its own error.
  if (!value || !type) {
    frame::raise(PyExc_KeyError, "token dict missing 'value' or 'token_type'");
    return false;
  }
  // The match is exact and case-sensitive, so "JWT" is refused like any other unknown type. The
  // names have to agree with those token_type_name gives to token_dict.
  if (*type == "jwt") {
    out.token_type = TokenType::Jwt;
  } else if (*type == "opaque") {
    out.token_type = TokenType::Opaque;
  } else if (*type == "api_key") {
    out.token_type = TokenType::ApiKey;
  } else {
    frame::raise(PyExc_ValueError, "unknown token_type");
    return false;
  }
  out.value = std::move(*value);
  frame::Ref claims = dict_item(o, "claims", failed);
  if (failed) return false;
  if (!claims) {
    frame::raise(PyExc_KeyError, "token dict missing 'claims'");
    return false;
  }
  // The nested dict follows the same rules as a caller's claims, so a stored token without a
  // "subject" is refused as a whole.
  if (!read_claims(claims.get(), out.claims)) return false;
  frame::Ref created = dict_item(o, "created_at", failed);
  if (failed) return false;
  if (!created) {
    frame::raise(PyExc_KeyError, "token dict missing 'created_at'");
    return false;
  }
  if (!read_time(created.get(), "created_at", out.created_at)) return false;
  frame::Ref expires = dict_item(o, "expires_at", failed);
  if (failed) return false;
  // The expiry is the only optional time. When it isn't given, out.expires_at is left alone, which
  // for the fresh token the callers pass in means no expiry.
  if (frame::given(expires.get())) {
    UtcDateTime at;
    if (!read_time(expires.get(), "expires_at", at)) return false;
    out.expires_at = at;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The Python token store

// The store's error text as a log may show it: a store that names the
// token it failed on (a KeyError of its dict, say) must not put the token
// in the log.
std::string without_token(std::string text, std::string_view value) {
  // An empty value has to leave early: find matches it at every position, so the loop would insert
  // a marker, go on after it, match again and never end.
  if (value.empty()) return text;
  // The step of 10 is the length of "<redacted>", so the search resumes behind the marker just
  // written. Without it a value such as "red" would be found again inside the marker. For value
  // "abc", the text "no abc, abc" becomes "no <redacted>, <redacted>". A marker of another length
  // needs another step.
  for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 10)) {
    text.replace(at, value.size(), "<redacted>");
  }
  return text;
}

// Lets the C++ token manager keep its tokens in a Python object, calling the object's method of
// the same name for each operation. Every override takes the interpreter lock first; as locals are
// destroyed in reverse order, the Refs declared after it are released while the lock is still
// held. Store, revoke and update_expiry can report a Python exception as a token store error. The
// other operations return plain values with no room for an error, so a failure has to become a
// fallback answer, and none may leave a Python exception set.
class PythonTokenStorage final : public tokens::TokenStorage {
 public:
  explicit PythonTokenStorage(PyObject* store) : store_(store) {}

  Result<void, EnterpriseError> store(const IssuedToken& token) override {
    frame::GilAcquire gil;
    frame::Ref dict = frame::Ref::steal(token_dict(token));
    if (!dict) return Err(EnterpriseError::token_store("py store encode: " + frame::take_error_text(true)));
    // Encoding failures carry the prefix "py store encode: " and failures of the Python method "py
    // store.store: ", which tells the two apart in the error text.
    return write("store", "py store.store: ", dict.get());
  }

  std::optional<IssuedToken> get(std::string_view value) const override {
    frame::GilAcquire gil;
    // The temporary Ref around the string lives until the end of the full expression, so the
    // pointer stays valid for the whole call. If making the string failed, call() receives null
    // with the error set and returns an empty Ref.
    frame::Ref result = call("get", frame::Ref::steal(frame::str(value)).get());
    if (!result) {
      common::log::warn(kLogTarget, "py token store.get failed; treating token as absent",
                        {{"error", without_token(frame::take_error_text(true), value)}});
      return std::nullopt;
    }
    // None is the store's regular way to say that it has no such token, so it isn't logged, unlike
    // the failures around it.
    if (result.get() == Py_None) return std::nullopt;
    IssuedToken token;
    // An undecodable record counts as absent as a whole; the partly filled token is dropped.
    if (!read_token_dict(result.get(), token)) {
      common::log::warn(kLogTarget, "py token store.get returned an undecodable token; treating as absent",
                        {{"error", without_token(frame::take_error_text(true), value)}});
      return std::nullopt;
    }
    return token;
  }

  Result<void, EnterpriseError> revoke(std::string_view value) override {
    frame::GilAcquire gil;
    frame::Ref arg = frame::Ref::steal(frame::str(value));
    if (!arg) return Err(EnterpriseError::token_store("py store.revoke: " + frame::take_error_text(true)));
    return write("revoke", "py store.revoke: ", arg.get());
  }

  // Fails safe: anything but a bool answer counts as revoked.
  bool is_revoked(std::string_view value) const override {
    frame::GilAcquire gil;
    frame::Ref result = call("is_revoked", frame::Ref::steal(frame::str(value)).get());
    if (!result) {
      // The error has to be cleared because the answer goes back as a plain bool. Left set, it
      // would surface in some later, unrelated Python call.
      PyErr_Clear();
      return true;
    }
    // The type is tested before the value, so 0 and None count as revoked although Python treats
    // them as false. Only the False object gives false here.
    return !PyBool_Check(result.get()) || result.get() == Py_True;
  }

  // Returns the tokens that could be decoded. A store that fails or answers with something other
  // than a list gives an empty result, so an empty vector doesn't prove that the store holds no
  // active tokens.
  std::vector<IssuedToken> list_active() const override {
    frame::GilAcquire gil;
    std::vector<IssuedToken> out;
    frame::Ref result = call("list_active", nullptr);
    if (!result) {
      common::log::warn(kLogTarget, "py token store.list_active failed; treating as empty",
                        {{"error", frame::take_error_text(true)}});
      return out;
    }
    // Only a list or a subclass of it is accepted. A tuple or a generator takes the warning path,
    // even if its elements are well-formed tokens.
    if (!PyList_Check(result.get())) {
      common::log::warn(kLogTarget, "py token store.list_active returned a non-list; treating as empty");
      return out;
    }
    // A snapshot: reading an element may run Python that changes the list.
    frame::Ref items = frame::Ref::steal(PySequence_List(result.get()));
    if (!items) {
      PyErr_Clear();
      return out;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      IssuedToken token;
      if (read_token_dict(PyList_GET_ITEM(items.get(), i), token)) {
        out.push_back(std::move(token));
      } else {
        // A bad element is skipped without a log line and the rest are still read: of three
        // elements with one undecodable, two tokens are returned. The error is cleared so that the
        // next element starts without one pending.
        PyErr_Clear();
      }
    }
    return out;
  }

  // Returns the count the store reports. A bool passes the integer check, being a Python int, so
  // True counts as 1, while an exception or a non-integer answer such as None gives 0.
  std::size_t cleanup_expired() override {
    frame::GilAcquire gil;
    frame::Ref result = call("cleanup_expired", nullptr);
    if (!result || !PyLong_Check(result.get())) {
      PyErr_Clear();
      return 0;
    }
    const unsigned long long n = PyLong_AsUnsignedLongLong(result.get());
    // The conversion signals failure with a value that is also a legal result, so only the error
    // indicator tells them apart. A negative or too large integer ends here and gives 0.
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return 0;
    }
    return static_cast<std::size_t>(n);
  }

  // The new expiry reaches Python as RFC 3339 text, the same format that token_dict uses for
  // "expires_at".
  Result<void, EnterpriseError> update_expiry(std::string_view value, UtcDateTime expires_at) override {
    frame::GilAcquire gil;
    frame::Ref token = frame::Ref::steal(frame::str(value));
    frame::Ref at = frame::Ref::steal(frame::str(expires_at.to_rfc3339_offset()));
    if (!token || !at) return Err(EnterpriseError::token_store("py store.update_expiry: " + frame::take_error_text(true)));
    // Called directly because the call() helper passes at most one argument, and this method takes
    // the token and the time.
    frame::Ref result = frame::Ref::steal(
        PyObject_CallMethod(store_.get(), "update_expiry", "OO", token.get(), at.get()));
    if (!result) return Err(EnterpriseError::token_store("py store.update_expiry: " + frame::take_error_text(true)));
    return {};
  }

 private:
  // `store.<method>(arg)` (no argument when `arg` is null); an empty Ref
  // with the error set on failure.
  frame::Ref call(const char* method, PyObject* arg) const {
    frame::Ref name = frame::Ref::steal(PyUnicode_FromString(method));
    if (!name) return {};
    if (arg == nullptr) {
      // A null arg has two meanings, told apart by the error indicator: no argument wanted, or a
      // string that the caller failed to create. Checking it lets callers pass the result of
      // frame::str on untested. It also means that a call without an argument must not start with
      // an error already pending.
      if (PyErr_Occurred()) return {};
      return frame::Ref::steal(PyObject_CallMethodNoArgs(store_.get(), name.get()));
    }
    return frame::Ref::steal(PyObject_CallMethodOneArg(store_.get(), name.get(), arg));
  }

  // Shared by store and revoke. Success means only that the Python method didn't raise; what it
  // returned is dropped unread. The argument has to be checked for null by the caller, since
  // call() would otherwise take it for a call without one.
  Result<void, EnterpriseError> write(const char* method, const char* prefix, PyObject* arg) {
    frame::Ref result = call(method, arg);
    if (!result) return Err(EnterpriseError::token_store(prefix + frame::take_error_text(true)));
    return {};
  }

  // The constructor's pointer comes from a Ref that ends with manager_new, while this object lives
  // on inside the manager, so the member has to hold a reference of its own.
  frame::SharedRef store_;
};

// ---------------------------------------------------------------------------
// The constructor

// Decides the key-material mode; false with the Python error set.
bool key_material(PyObject* config, std::optional<tokens::TokenConfig>& out) {
  // The five entries are read before the algorithm is looked at, so a non-str value fails on its
  // type even under a key that the chosen algorithm would refuse anyway. Later tests ask only
  // whether a key is present.
  std::optional<std::string> algorithm, secret, private_key, public_key, jwks;
  if (!optional_str_item(config, "algorithm", algorithm) || !optional_str_item(config, "secret", secret) ||
      !optional_str_item(config, "private_key", private_key) ||
      !optional_str_item(config, "public_key", public_key) || !optional_str_item(config, "jwks", jwks)) {
    return false;
  }
  // A config without "algorithm" is an HS256 config and therefore needs "secret".
  const std::string alg = algorithm.value_or("HS256");
  // The outer optional is empty until a branch picks a factory, and the inner Result holds what
  // the factory answered. Every branch either sets made or returns false, which is what allows the
  // unchecked dereference after the chain.
  std::optional<Result<tokens::TokenConfig, EnterpriseError>> made;
  if (alg == "HS256") {
    // Key material for the other family is refused rather than ignored, so a config that mixes
    // "secret" with "public_key" fails under each supported algorithm.
    if (private_key || public_key || jwks) {
      frame::raise(PyExc_ValueError,
                   "`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm HS256; pass `secret` instead");
      return false;
    }
    if (!secret) {
      frame::raise(PyExc_KeyError, "config dict missing required key 'secret'");
      return false;
    }
    made = tokens::TokenConfig::hs256(*secret);
  } else if (alg == "RS256" || alg == "ES256") {
    const bool rs = alg == "RS256";
    if (secret) {
      frame::raise(PyExc_ValueError, "`secret` is not valid for asymmetric algorithm " + alg +
                                         "; pass `jwks` or `public_key` (verify-only) or `private_key`+`public_key` "
                                         "(sign)");
      return false;
    }
    // For RS256 and ES256 the order of the tests decides the mode: "jwks" alone verifies against
    // the key set, "private_key" with "public_key" signs and verifies, and "public_key" alone only
    // verifies. The private key is tested before the public one, or a signing pair would be taken
    // for a verify-only config.
    if (jwks) {
      if (private_key || public_key) {
        frame::raise(PyExc_ValueError,
                     "`jwks` is mutually exclusive with `private_key`/`public_key`; pass `jwks` alone for "
                     "verify-only JWKS, or the PEM keys for a raw-key config");
        return false;
      }
      made = tokens::TokenConfig::from_jwks(*jwks, rs ? auth::jwt::Algorithm::RS256 : auth::jwt::Algorithm::ES256);
    } else if (private_key) {
      if (!public_key) {
        frame::raise(PyExc_ValueError,
                     "asymmetric sign config requires both `private_key` and `public_key` (the public key verifies "
                     "what the private key signs)");
        return false;
      }
      made = rs ? tokens::TokenConfig::rs256_signing(std::move(*private_key), *public_key)
                : tokens::TokenConfig::es256_signing(std::move(*private_key), *public_key);
    } else if (public_key) {
      made = rs ? tokens::TokenConfig::rs256_verify_only(*public_key)
                : tokens::TokenConfig::es256_verify_only(*public_key);
    } else {
      frame::raise(PyExc_ValueError, "asymmetric algorithm " + alg +
                                         " requires `jwks` or `public_key` (verify-only) or `private_key`+`public_key` "
                                         "(sign)");
      return false;
    }
  } else {
    frame::raise(PyExc_ValueError,
                 "unsupported TokenManager algorithm: " + quoted(alg) + ", supported: HS256, RS256, ES256");
    return false;
  }
  // Here the key names have passed and the factory has judged their content. Its refusal becomes a
  // ValueError, like the refused combinations above.
  if (!*made) {
    frame::raise(PyExc_ValueError, made->error().to_string());
    return false;
  }
  out.emplace(std::move(**made));
  return true;
}

// Reads one optional lifetime and passes it to the given setter, so both lifetimes share a single
// path. The setter decides which values are acceptable; an absent key skips it and leaves the
// config's own default in place.
bool read_lifetime(PyObject* config, const char* key,
                   Result<void, EnterpriseError> (tokens::TokenConfig::*set)(std::int64_t), tokens::TokenConfig& c) {
  std::optional<std::int64_t> seconds;
  if (!optional_i64_item(config, key, seconds)) return false;
  if (!seconds) return true;
  if (auto r = (c.*set)(*seconds); !r) {
    frame::raise(PyExc_ValueError, r.error().to_string());
    return false;
  }
  return true;
}

constexpr frame::Param kNewParams[] = {{"config"}};
constexpr frame::Signature kNewSig{"TokenManager.__new__()", kNewParams, 1};

// Builds the manager in a fixed order: key material first, since the config object doesn't exist
// before it, then the optional settings, then the store. With several mistakes in the dict, the
// first in that order is the one reported. Each failure returns before the manager is made.
PyObject* manager_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  PyObject* config = a[0];
  if (!PyDict_Check(config)) {
    frame::raise(PyExc_TypeError, "config must be a dict");
    return nullptr;
  }
  std::optional<tokens::TokenConfig> made;
  if (!key_material(config, made)) return nullptr;
  // A reference into made, so the setters below change the config held there and made must not be
  // reset before the config is moved out.
  tokens::TokenConfig& c = *made;
  if (!read_lifetime(config, "default_ttl_secs", &tokens::TokenConfig::set_default_ttl, c) ||
      !read_lifetime(config, "refresh_ttl_secs", &tokens::TokenConfig::set_refresh_ttl, c)) {
    return nullptr;
  }
  std::optional<std::string> prefix, rotation, issuer;
  if (!optional_str_item(config, "api_key_prefix", prefix) || !optional_str_item(config, "rotation_policy", rotation)) {
    return nullptr;
  }
  if (prefix) c.set_api_key_prefix(std::move(*prefix));
  // An absent policy leaves the config's default; a present one has to be exactly "none" or
  // "on_refresh".
  if (rotation) {
    if (*rotation == "none") {
      c.set_rotation_policy(tokens::RotationPolicy::None);
    } else if (*rotation == "on_refresh") {
      c.set_rotation_policy(tokens::RotationPolicy::OnRefresh);
    } else {
      frame::raise(PyExc_ValueError, "rotation_policy must be 'none' or 'on_refresh', got " + quoted(*rotation));
      return nullptr;
    }
  }
  if (!optional_str_item(config, "issuer", issuer)) return nullptr;
  if (issuer) c.set_issuer(std::move(*issuer));
  bool failed = false;
  frame::Ref store = dict_item(config, "store", failed);
  if (failed) return nullptr;
  // Only one arm of the conditional runs, so the config is moved once, and c must not be used
  // afterwards. The store object's methods aren't looked up here: one that is missing shows up
  // when the manager first needs it.
  auto manager = store ? std::make_shared<tokens::TokenManager>(std::move(c),
                                                                std::make_shared<PythonTokenStorage>(store.get()))
                       : std::make_shared<tokens::TokenManager>(std::move(c));
  return PyTokenManager::create_in(type, std::move(manager));
}

// ---------------------------------------------------------------------------
// Methods

constexpr frame::Param kClaimsParams[] = {{"claims"}};
// The three create signatures are template arguments of manager_create, taken by reference. The
// language allows that only for objects with static storage duration, so they can't become locals.
constexpr frame::Signature kCreateJwtSig{"TokenManager.create_jwt()", kClaimsParams, 1};
constexpr frame::Signature kCreateOpaqueSig{"TokenManager.create_opaque()", kClaimsParams, 1};
constexpr frame::Signature kCreateApiKeySig{"TokenManager.create_api_key()", kClaimsParams, 1};
constexpr frame::Param kTokenParams[] = {{"token_value"}};
constexpr frame::Signature kValidateSig{"TokenManager.validate()", kTokenParams, 1};
constexpr frame::Signature kRefreshSig{"TokenManager.refresh()", kTokenParams, 1};
constexpr frame::Signature kRevokeSig{"TokenManager.revoke()", kTokenParams, 1};
constexpr frame::Signature kIsRevokedSig{"TokenManager.is_revoked()", kTokenParams, 1};
constexpr frame::Signature kListActiveSig{"TokenManager.list_active()", {}, 0};

using ManagerCall = frame::MethodCall<PyTokenManager, 1>;
using Create = Result<IssuedToken, EnterpriseError> (tokens::TokenManager::*)(const TokenClaims&,
                                                                             const tokens::TokenOptions&) const;

// The common end of the create methods and refresh: an error from the manager becomes a
// RuntimeError, while bad arguments have already raised their own types before this point.
PyObject* issued_to_py(Result<IssuedToken, EnterpriseError> issued) {
  if (!issued) {
    frame::raise(PyExc_RuntimeError, issued.error().to_string());
    return nullptr;
  }
  return token_dict(*issued);
}

// One body for the three create methods, with the signature and the manager's member function
// fixed at compile time. The single dict is read twice: from subject "u1" and ttl_secs 60,
// read_claims takes the subject and read_options the 60. Neither reader looks at the other's keys.
template <const frame::Signature& Sig, Create Make>
PyObject* manager_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ManagerCall call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  TokenClaims claims;
  tokens::TokenOptions options;
  if (!read_claims(call[0], claims) || !read_options(call[0], options)) return nullptr;
  // The configured issuer stands in for an absent one, in the token's
  // claims as in its payload.
  if (!claims.issuer) claims.issuer = call.value()->config().issuer();
  return issued_to_py(((*call.value()).*Make)(claims, options));
}

// Reads the token string with the parameter's declared name for the error text. The view is into
// the argument, so it is only good while the call's arguments are alive.
bool token_arg(const ManagerCall& call, std::string_view& out) { return frame::arg_str(call[0], call.name(0), out); }

// Turns the outcome into a dict instead of raising, since a bad token is an ordinary answer here.
// Exceptions are left for a wrong argument or a dict that can't be built.
PyObject* manager_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ManagerCall call;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view token;
  if (!token_arg(call, token)) return nullptr;
  const tokens::TokenValidation v = call.value()->validate(token);
  DictWriter d;
  d.set("status", frame::str(v.status_name()));
  // The status decides which further keys exist. Only a valid token exposes its claims and times
  // and only an invalid one has a "reason"; other outcomes, such as expired, carry the status
  // alone, so callers should test it before reading more.
  switch (v.status) {
    case tokens::TokenValidation::Status::Valid:
      d.set("claims", claims_dict(v.claims));
      if (v.jti) d.set("jti", frame::str(*v.jti));
      d.set("iat", PyLong_FromLongLong(v.issued_at));
      // A valid token without an expiry has no "exp" key, just as "jti" is missing when the
      // validation found none.
      if (v.expires_at) d.set("exp", PyLong_FromLongLong(*v.expires_at));
      break;
    case tokens::TokenValidation::Status::Invalid:
      d.set("reason", frame::str(v.reason));
      break;
    default:
      break;
  }
  return d.done();
}

PyObject* manager_refresh(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ManagerCall call;
  if (!call.begin(kRefreshSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view token;
  if (!token_arg(call, token)) return nullptr;
  return issued_to_py(call.value()->refresh(token));
}

PyObject* manager_revoke(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ManagerCall call;
  if (!call.begin(kRevokeSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view token;
  if (!token_arg(call, token)) return nullptr;
  // The store's or manager's error is first turned into text and then wrapped in a token error, so
  // the RuntimeError names the failed operation and keeps the cause behind it.
  if (auto r = call.value()->revoke(token); !r) {
    frame::raise(PyExc_RuntimeError,
                 EnterpriseError::token("failed to revoke token: " + r.error().to_string()).to_string());
    return nullptr;
  }
  return frame::none();
}

PyObject* manager_is_revoked(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ManagerCall call;
  if (!call.begin(kIsRevokedSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view token;
  if (!token_arg(call, token)) return nullptr;
  return frame::boolean(call.value()->is_revoked(token));
}

PyObject* manager_list_active(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTokenManager> call;
  if (!call.begin(kListActiveSig, self, args, nargs, kwnames)) return nullptr;
  // Asks the storage directly, with no filtering by the manager. With a Python store the answer is
  // therefore what the adapter could decode, and a failing store gives an empty list instead of an
  // exception.
  return frame::list_of(call.value()->storage()->list_active(), &token_dict);
}

// The count comes from a full listing, so with a Python store even a repr runs the store's
// list_active and decodes every element. Two decodable tokens give
// "TokenManager(active_tokens=2)", and a failing store shows 0.
PyObject* manager_repr(PyObject* self) {
  return frame::read_shared<PyTokenManager>(self, [](const auto& m) {
    return frame::str("TokenManager(active_tokens=" + std::to_string(m->storage()->list_active().size()) + ")");
  });
}

// Each entry repeats the signature that its function parses with, so the two have to change
// together. The closing end_of_methods entry has to stay last, because Python reads the table up
// to its terminator.
PyMethodDef kMethods[] = {
    frame::method<&manager_create<kCreateJwtSig, &tokens::TokenManager::create_jwt>>(
        "create_jwt", kCreateJwtSig,
        "Creates a JWT token.\n\nPer-call lifetime overrides are read from the claims dict: \"ttl_secs\" (relative "
        "seconds) and \"exp\" (absolute Unix seconds, which takes precedence over \"ttl_secs\"); absent both, the "
        "configured default lifetime is used. A negative \"ttl_secs\" or a past \"exp\" makes a token that is "
        "already expired.\n\nRaises:\n    TypeError / KeyError: a bad claims dict.\n    RuntimeError: \"Token "
        "error: token expiry overflow: ttl too large\" for a lifetime past +-9223372036854775 s, and the token "
        "manager's other errors."),
    frame::method<&manager_create<kCreateOpaqueSig, &tokens::TokenManager::create_opaque>>(
        "create_opaque", kCreateOpaqueSig,
        "Creates an opaque token (64 hexadecimal digits).\n\nHonours \"ttl_secs\" and \"exp\" as create_jwt."),
    frame::method<&manager_create<kCreateApiKeySig, &tokens::TokenManager::create_api_key>>(
        "create_api_key", kCreateApiKeySig,
        "Creates an API key with the configured prefix.\n\nThe prefix and 64 hexadecimal digits; honours "
        "\"ttl_secs\" and \"exp\" as create_jwt."),
    frame::method<&manager_validate>(
        "validate", kValidateSig,
        "Validates a token string.\n\nReturns a dict whose \"status\" is valid (with claims, jti, iat, exp), "
        "expired, revoked or invalid (with a reason); never raises for the token's content."),
    frame::method<&manager_refresh>(
        "refresh", kRefreshSig,
        "Refreshes a token according to the configured rotation policy.\n\nUnder \"on_refresh\" the old token is "
        "revoked first and a new one of the same kind issued with the default lifetime. Under the default "
        "\"none\" an opaque token or API key keeps its value and gets the refresh lifetime; JWTs require the "
        "\"on_refresh\" policy because a JWT's expiry lives inside its signed payload, so refreshing a JWT "
        "raises RuntimeError rather than returning a token that validate would still report as \"expired\"."),
    frame::method<&manager_revoke>(
        "revoke", kRevokeSig,
        "Revokes a token.\n\nAny value is marked revoked, issued or not; a JWT whose signature holds is revoked "
        "by its header and payload and its jti too, so another encoding of its signature stays revoked."),
    frame::method<&manager_is_revoked>("is_revoked", kIsRevokedSig, "Returns True if the token has been revoked."),
    frame::method<&manager_list_active>("list_active", kListActiveSig,
                                        "The tokens the store reports active (neither revoked nor expired)."),
    frame::end_of_methods(),
};

// Construction hangs on tp_new, so a config that is refused yields no object at all. The zero
// entry ends the table.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&manager_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

}  // namespace

// The method and slot tables are handed over as pointers to namespace-scope arrays. Python goes on
// using method definitions for as long as the class exists, so they must not become locals of this
// function.
frame::ClassSpec TokenManagerClass::spec() {
  return {"builtins.TokenManager",
          frame::class_doc(
              "TokenManager", kNewSig,
              "Token lifecycle manager supporting JWT, opaque, and API key tokens.\n\nconfig keys: algorithm "
              "(HS256, RS256, ES256), secret (HS256), private_key + public_key or public_key or jwks (RS256 / "
              "ES256), default_ttl_secs, refresh_ttl_secs, api_key_prefix, rotation_policy (none, on_refresh), "
              "issuer, store (an object with store, get, revoke, is_revoked, list_active, cleanup_expired and "
              "update_expiry; its failed reads answer absent / revoked / empty / 0)."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::enterprise_bindings
