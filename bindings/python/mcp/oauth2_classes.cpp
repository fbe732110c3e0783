// OAuth2Client, OAuth2AuthRequest and OAuth2TokenResponse.
#include "mcp/oauth2_classes.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::mcp_area {
namespace {

using mcp::OAuth2Error;
using mcp::OAuth2TokenResponse;
using ErrorKind = OAuth2Error::Kind;

// The wait ends with the exchange, which the client's bounds end.
bridge::Policy oauth2_calls(AsyncRuntime& runtime) { return {bridge::on(runtime), bridge::Interrupted::finish}; }

// Turns a core error into a set Python exception; the caller must hold the interpreter lock and
// then return nullptr. The four listed kinds become ValueError, which is what verify_state
// documents for a state mismatch. exchange and client_cache also hand this function to
// outcome_to_py, so a change to the mapping reaches the network calls as well as the constructor.
void raise_oauth2(const OAuth2Error& error) {
  switch (error.kind()) {
    case ErrorKind::InvalidEndpoint:
    case ErrorKind::InsecureScheme:
    case ErrorKind::MissingField:
    case ErrorKind::StateMismatch:
      frame::raise(PyExc_ValueError, error.to_string());
      return;
    // A kind added to the core later lands here as RuntimeError with no compiler warning, so one
    // that means a bad argument has to be listed above by hand.
    default:
      frame::raise(PyExc_RuntimeError, error.to_string());
  }
}

// The current time in whole UNIX seconds, rounded down: 1.9 s after the epoch gives 1. A clock set
// at or before the epoch gives 0, since casting a negative count to unsigned would wrap to a huge
// number and make tokens look long expired.
std::uint64_t wall_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// ---------------------------------------------------------------------------
// OAuth2TokenResponse

template <class F>
PyObject* read_token(PyObject* self, F f) {
  // The token sits inside a TokenRecord, so this unwraps it once for the getters and the repr. `f`
  // runs under the shared borrow and must return a finished Python object, not a reference into
  // the record.
  return frame::read_shared<PyOAuth2TokenResponse>(self, [&](const TokenRecord& r) { return f(r.token); });
}

// Gives the token in clear, since the caller has to send it; token_repr leaves this field out
// altogether.
PyObject* token_access_token(PyObject* self) {
  return read_token(self, [](const OAuth2TokenResponse& t) { return frame::str(t.access_token); });
}
PyObject* token_token_type(PyObject* self) {
  return read_token(self, [](const OAuth2TokenResponse& t) { return frame::str(t.token_type); });
}
PyObject* token_expires_in(PyObject* self) {
  return read_token(self, [](const OAuth2TokenResponse& t) { return PyLong_FromUnsignedLongLong(t.expires_in); });
}
// An absent refresh token arrives in Python as None, which differs from an empty string. The same
// holds for scope and id_token below.
PyObject* token_refresh_token(PyObject* self) {
  return read_token(self, [](const OAuth2TokenResponse& t) { return frame::optional_str(t.refresh_token); });
}
PyObject* token_scope(PyObject* self) {
  return read_token(self, [](const OAuth2TokenResponse& t) { return frame::optional_str(t.scope); });
}
PyObject* token_id_token(PyObject* self) {
  return read_token(self, [](const OAuth2TokenResponse& t) { return frame::optional_str(t.id_token); });
}
PyObject* token_expires_at(PyObject* self) {
  return read_token(self, [](const OAuth2TokenResponse& t) { return PyLong_FromUnsignedLongLong(t.expires_at); });
}

// The text "60" and the "default 60" in the method's doc string are only descriptions; the value
// used is kExpirySkewSeconds in token_is_expired. If the constant changes, both texts must change
// with it.
constexpr frame::Param kIsExpiredParams[] = {{"skew_secs", false, "60"}};
constexpr frame::Signature kIsExpiredSig{"OAuth2TokenResponse.is_expired()", kIsExpiredParams, 1};

// Judges expiry against the local wall clock at the moment of the call. With expires_at 1000 and
// the default skew of 60, a clock at 939 gives False and one at 940 gives True.
PyObject* token_is_expired(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOAuth2TokenResponse, 1> call;
  if (!call.begin(kIsExpiredSig, self, args, nargs, kwnames)) return nullptr;
  // Holds the default until an argument overwrites it; a null slot means the caller passed
  // nothing, and then arg_u64 is not called at all.
  std::uint64_t skew = mcp::OAuth2Client::kExpirySkewSeconds;
  if (call[0] != nullptr && !frame::arg_u64(call[0], call.name(0), skew)) return nullptr;
  return frame::boolean(call.value().token.is_expired(wall_seconds(), skew));
}

// Meant to be fit for logs: access_token and id_token do not appear, and the refresh token shows
// only whether there is one. A token without scope or refresh token that lives an hour reads in
// part "expires_in=3600, scope=None" and ends in "refresh_token=None)".
PyObject* token_repr(PyObject* self) {
  return read_token(self, [](const OAuth2TokenResponse& t) {
    std::string text = "OAuth2TokenResponse(token_type=" + frame::debug_quoted(t.token_type) +
                       ", expires_in=" + std::to_string(t.expires_in) + ", scope=";
    text += t.scope ? "Some(" + frame::debug_quoted(*t.scope) + ")" : std::string("None");
    text += ", expires_at=" + std::to_string(t.expires_at) + ", refresh_token=";
    text += t.refresh_token ? "<redacted>" : "None";
    text += ")";
    return frame::str(text);
  });
}

// The interpreter keeps pointers into this table for as long as the type lives, so it must have
// static storage, and the last entry must stay the end marker.
PyMethodDef kTokenMethods[] = {
    frame::method<&token_is_expired>("is_expired", kIsExpiredSig,
                                     "True when the current time plus `skew_secs` (default 60) is at or past "
                                     "`expires_at`."),
    frame::end_of_methods(),
};

PyGetSetDef kTokenGetSets[] = {
    frame::getter<&token_access_token>("access_token", "The access token."),
    frame::getter<&token_token_type>("token_type", "The token type, usually `Bearer`."),
    frame::getter<&token_expires_in>("expires_in", "Lifetime in seconds."),
    frame::getter<&token_refresh_token>("refresh_token", "Optional refresh token (None when not granted)."),
    frame::getter<&token_scope>("scope", "Granted scopes (space-separated string)."),
    frame::getter<&token_id_token>("id_token", "Optional ID token (OpenID Connect)."),
    frame::getter<&token_expires_at>("expires_at", "Wall-clock UNIX seconds when the access token expires."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new here: instances are made in C++ by new_token, from a response the core has
// returned.
PyType_Slot kTokenSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&token_repr>)},
    {0, nullptr},
};

// The success converter that redeem, refresh and get_valid_token pass to exchange. It takes the
// response by value and moves it into the record, and it needs the interpreter lock because it
// creates a Python object.
PyObject* new_token(OAuth2TokenResponse token) { return PyOAuth2TokenResponse::create(TokenRecord(std::move(token))); }

// ---------------------------------------------------------------------------
// OAuth2AuthRequest

PyObject* request_url(PyObject* self) {
  return frame::read_shared<PyOAuth2AuthRequest>(
      self, [](const AuthRequestRecord& r) { return frame::str(r.authorization_url); });
}
// Returns the secret in clear because the caller must store it and pass it back to
// redeem_authorization_code; request_repr hides it.
PyObject* request_verifier(PyObject* self) {
  return frame::read_shared<PyOAuth2AuthRequest>(self,
                                                 [](const AuthRequestRecord& r) { return frame::str(r.verifier.str()); });
}
PyObject* request_state(PyObject* self) {
  return frame::read_shared<PyOAuth2AuthRequest>(self, [](const AuthRequestRecord& r) { return frame::str(r.state); });
}
// The verifier is replaced by a fixed text, so neither its value nor its length shows. The URL and
// the state are printed in full.
PyObject* request_repr(PyObject* self) {
  return frame::read_shared<PyOAuth2AuthRequest>(self, [](const AuthRequestRecord& r) {
    return frame::str("OAuth2AuthRequest(authorization_url=" + frame::debug_quoted(r.authorization_url) +
                      ", verifier='<redacted>', state=" + frame::debug_quoted(r.state) + ")");
  });
}

PyGetSetDef kRequestGetSets[] = {
    frame::getter<&request_url>("authorization_url", "The fully-formed authorization URL to redirect the user to."),
    frame::getter<&request_verifier>(
        "verifier", "The PKCE verifier secret; send it to the token endpoint when the code is redeemed."),
    frame::getter<&request_state>("state",
                                  "The state parameter; it must equal the callback's `state` query parameter."),
    frame::end_of_getsets(),
};

// As with the token class, no Py_tp_new: client_build makes the instances.
PyType_Slot kRequestSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&request_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OAuth2Client

constexpr frame::Param kClientNewParams[] = {
    {"client_id"},
    {"token_endpoint"},
    {"authorization_endpoint", false},
    {"redirect_uri", false},
    {"client_secret", false},
    {"scopes", false},
    {"allow_insecure_localhost", false, "False"},
};
// client_new reads its arguments by position in kClientNewParams, a[0] being client_id and a[6]
// allow_insecure_localhost, so reordering the table means renumbering there too.
constexpr frame::Signature kClientNewSig{"OAuth2Client.__new__()", kClientNewParams, 2};

// Goes from the cheap checks to the costly ones: arguments, token endpoint, shared runtime, core
// client, Python object. Each failing step returns nullptr with an exception set, and no
// half-built client reaches Python.
PyObject* client_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<7> a;
  if (!a.parse(kClientNewSig, args, nargs, kwnames)) return nullptr;
  mcp::OAuth2ClientConfig config;
  // The converter writes to a plain string, so the secret waits here until it can move into a
  // SecretText.
  std::optional<std::string> secret;
  // The chain stops at the first argument that fails, so conversion follows parameter order and
  // the error names the earliest bad one. Omitted optional arguments leave the config's own
  // defaults in place.
  if (!frame::arg_text(a[0], a.name(0), config.client_id) || !frame::arg_text(a[1], a.name(1), config.token_endpoint) ||
      !frame::arg_optional_str(a[2], a.name(2), config.authorization_endpoint) ||
      !frame::arg_optional_str(a[3], a.name(3), config.redirect_uri) ||
      !frame::arg_optional_str(a[4], a.name(4), secret) ||
      (frame::given(a[5]) && !arg_str_list(a[5], a.name(5), config.scopes)) ||
      (a[6] != nullptr && !frame::arg_bool(a[6], a.name(6), config.allow_insecure_localhost))) {
    // Conversion can fail after the secret was read, for example when client_secret is fine but
    // scopes is not a list of str. The secret then ends its life in a SecretText, as it would on
    // the successful path.
    if (secret) {
      mcp::SecretText wiped(std::move(*secret));
    }
    return nullptr;
  }
  // Without a secret the config field keeps its default, which is the case of a public client
  // relying on PKCE.
  if (secret) config.client_secret = mcp::SecretText(std::move(*secret));
  // The token endpoint is judged before a runtime exists; create() judges it
  // again, warns of insecure-localhost mode and then judges the
  // authorization endpoint.
  if (auto ok = mcp::OAuth2Client::parse_endpoint_url(config.token_endpoint, config.allow_insecure_localhost); !ok) {
    raise_oauth2(ok.error());
    return nullptr;
  }
  std::optional<GuardedRuntime> runtime =
      process_runtime_guard(ProcessRuntime::McpOAuth2, "failed to build the OAuth2Client async runtime: ");
  // The guard has already set the exception, with the prefix given above, so nothing is raised
  // here.
  if (!runtime) return nullptr;
  // The client is bound to this runtime's io, so the runtime has to outlive it. `config` is moved
  // from and must not be read afterwards; later reads go through client->config().
  auto made = mcp::OAuth2Client::create((*runtime)->io(), std::move(config));
  if (!made) {
    raise_oauth2(made.error());
    return nullptr;
  }
  // Shared so that a running exchange can hold its own reference, and const because several Python
  // threads may call into the same client at once.
  std::shared_ptr<const mcp::OAuth2Client> client(std::move(made).value());
  // `type` is the class actually being instantiated, so it is passed on instead of assuming
  // OAuth2Client. Client and runtime are stored together so that holding the handle keeps both
  // alive.
  return PyOAuth2Client::create_in(type, OAuth2ClientHandle{std::move(client), std::move(*runtime)});
}

PyObject* client_id(PyObject* self) {
  return frame::read_shared<PyOAuth2Client>(
      self, [](const OAuth2ClientHandle& h) { return frame::str(h.client->config().client_id); });
}
PyObject* client_token_endpoint(PyObject* self) {
  return frame::read_shared<PyOAuth2Client>(
      self, [](const OAuth2ClientHandle& h) { return frame::str(h.client->config().token_endpoint); });
}
// Shows two config fields only; whether a client secret is set is not revealed.
PyObject* client_repr(PyObject* self) {
  return frame::read_shared<PyOAuth2Client>(self, [](const OAuth2ClientHandle& h) {
    return frame::str("OAuth2Client(client_id=" + frame::debug_quoted(h.client->config().client_id) +
                      ", token_endpoint=" + frame::debug_quoted(h.client->config().token_endpoint) + ")");
  });
}

// One exchange of `make(client)` on the OAuth2 runtime, the lock released;
// an OAuth2Error raised by its kind.
template <class Make, class Convert>
PyObject* exchange(const OAuth2ClientHandle& h, Make make, Convert convert) {
  // Checked before any work is handed to the runtime; on false the exception is already set.
  if (!usable_in_this_process(*h.runtime)) return nullptr;
  // Passing h.client lets the call keep the client alive until the work ends. `make` is moved in
  // and should own whatever it uses, because it runs without the interpreter lock and must not
  // touch Python objects. `convert` runs afterwards and does build one: it takes the result's
  // value, or nothing when the result is void.
  auto outcome = bridge::call_holding(oauth2_calls(*h.runtime), h.client, std::move(make));
  return outcome_to_py(std::move(outcome), std::move(convert), &raise_oauth2);
}

// The texts in these signatures name the method in argument errors, and the order of each
// parameter table fixes the call[i] indexes used below.
constexpr frame::Signature kBuildSig{"OAuth2Client.build_authorization_request()", {}, 0};
constexpr frame::Param kVerifyParams[] = {{"expected"}, {"actual"}};
constexpr frame::Signature kVerifySig{"OAuth2Client.verify_state()", kVerifyParams, 2};
constexpr frame::Param kRedeemParams[] = {{"code"}, {"verifier"}};
constexpr frame::Signature kRedeemSig{"OAuth2Client.redeem_authorization_code()", kRedeemParams, 2};
constexpr frame::Param kRefreshParams[] = {{"refresh_token"}};
constexpr frame::Signature kRefreshSig{"OAuth2Client.refresh_token()", kRefreshParams, 1};
constexpr frame::Param kCacheParams[] = {{"key"}, {"token"}};
constexpr frame::Signature kCacheSig{"OAuth2Client.cache_token()", kCacheParams, 2};
constexpr frame::Param kValidParams[] = {{"key"}};
constexpr frame::Signature kValidSig{"OAuth2Client.get_valid_token()", kValidParams, 1};
constexpr frame::Param kRevokeParams[] = {{"revocation_endpoint"}, {"token"}, {"token_type_hint"}};
constexpr frame::Signature kRevokeSig{"OAuth2Client.revoke_token()", kRevokeParams, 3};

// Unlike the token calls this does not go through exchange: it is a plain synchronous call on the
// client, made with the interpreter lock held.
PyObject* client_build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOAuth2Client> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  auto built = call.value().client->build_authorization_request();
  if (!built) {
    raise_oauth2(built.error());
    return nullptr;
  }
  // The verifier goes straight into a SecretText, while URL and state stay plain strings because
  // they are not hidden in the repr either. `built` is emptied by the moves.
  return PyOAuth2AuthRequest::create(AuthRequestRecord{std::move(built->authorization_url),
                                                       mcp::SecretText(std::move(built->verifier)),
                                                       std::move(built->state)});
}

// Uses nothing of the client's own state, as the core check is static. The two views point at text
// owned by the arguments, which is fine for a call that finishes here but would not do for work
// handed to the runtime.
PyObject* client_verify_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOAuth2Client, 2> call;
  std::string_view expected, actual;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), expected) ||
      !frame::arg_str(call[1], call.name(1), actual)) {
    return nullptr;
  }
  // A mismatch is an exception, not a False result. Success returns None, which is falsy, so
  // Python callers must not test the return value.
  if (auto ok = mcp::OAuth2Client::verify_state(expected, actual); !ok) {
    raise_oauth2(ok.error());
    return nullptr;
  }
  return frame::none();
}

PyObject* client_redeem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOAuth2Client, 2> call;
  // Owned copies, not views as in client_verify_state: the exchange runs with the lock released
  // and must not depend on Python's string storage.
  std::string code, verifier;
  if (!call.begin(kRedeemSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), code) ||
      !frame::arg_text(call[1], call.name(1), verifier)) {
    return nullptr;
  }
  // A copy of the handle, so that client and runtime stay alive through the wait whatever happens
  // to the Python object meanwhile.
  const OAuth2ClientHandle h = call.value();
  return exchange(
      h,
      [code = std::move(code), verifier = mcp::SecretText(std::move(verifier))](const mcp::OAuth2Client& c) {
        // Reads the verifier from the lambda's own SecretText; the local strings were moved from
        // when the lambda was built.
        return c.redeem_authorization_code(code, verifier.str());
      },
      &new_token);
}

// Follows the same path as client_redeem. It takes the refresh token as text, not as a token
// object, so an OAuth2TokenResponse the caller already holds is left unchanged and the new one
// comes back as a separate object.
PyObject* client_refresh(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOAuth2Client, 1> call;
  std::string refresh;
  if (!call.begin(kRefreshSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), refresh)) {
    return nullptr;
  }
  const OAuth2ClientHandle h = call.value();
  return exchange(
      h,
      [refresh = mcp::SecretText(std::move(refresh))](const mcp::OAuth2Client& c) {
        return c.refresh_token(refresh.str());
      },
      &new_token);
}

// cache_token as an exchange: the store's put, which cannot fail.
boost::asio::awaitable<Result<void, OAuth2Error>> store_copy(const mcp::OAuth2Client& c, std::string key,
                                                             OAuth2TokenResponse token) {
  // Built before the co_await: GCC 12 destroys such temporaries twice.
  auto stored = c.cache_token(std::move(key), token);
  // An asio awaitable does not start until it is awaited, so the token is wiped before the store
  // has run. This works only while cache_token takes its token by value; with a reference
  // parameter the wipe would empty what is about to be stored.
  mcp::wipe_token_secrets(token);
  // An awaitable can only be moved and can be awaited once.
  co_await std::move(stored);
  // The result type is there so that outcome_to_py can treat this call like those that do report
  // an OAuth2Error.
  co_return Result<void, OAuth2Error>();
}

// Stores a copy, so the caller's token object stays usable. The secrets pass through two further
// copies on the way, one here and one in store_copy, and each of those functions wipes its own.
PyObject* client_cache(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOAuth2Client, 2> call;
  std::string key;
  if (!call.begin(kCacheSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), key)) {
    return nullptr;
  }
  // Must be declared before extract and live as long as `given` is used, since it is what keeps
  // the record readable. Being a shared borrow, it does not stop other threads from reading the
  // token.
  frame::SharedBorrow borrow;
  auto* given = PyOAuth2TokenResponse::extract(call[1], call.name(1), borrow);
  if (given == nullptr) return nullptr;
  // Taken while the interpreter lock is held, so the work on the runtime never looks into the
  // Python object.
  OAuth2TokenResponse copy = given->value.token;
  const OAuth2ClientHandle h = call.value();
  // Capturing locals by reference is allowed here because the call does not return before the work
  // has ended. `key` is moved out inside the lambda, so the lambda can be run only once.
  auto outcome = bridge::call_holding(oauth2_calls(*h.runtime), h.client,
                                      [&](const mcp::OAuth2Client& c) { return store_copy(c, std::move(key), copy); });
  // Has to come after the wait, because the lambda reads `copy`; it comes before the outcome is
  // looked at, so success and failure both wipe.
  mcp::wipe_token_secrets(copy);
  return outcome_to_py(std::move(outcome), [] { return frame::none(); }, &raise_oauth2);
}

// Any refresh happens inside the same exchange, so this call may wait on the network even though
// it reads a cache. The converter accepts only a token, so a failure shows as an exception and
// never as None.
PyObject* client_get_valid(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOAuth2Client, 1> call;
  std::string key;
  if (!call.begin(kValidSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), key)) {
    return nullptr;
  }
  const OAuth2ClientHandle h = call.value();
  return exchange(
      h, [key = std::move(key)](const mcp::OAuth2Client& c) { return c.get_valid_token(key); }, &new_token);
}

// All three arguments are required. The hint is passed on as given, with no check here against the
// two values named in the doc string; only the token travels in a SecretText. Success returns
// None.
PyObject* client_revoke(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOAuth2Client, 3> call;
  std::string endpoint, token, hint;
  if (!call.begin(kRevokeSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), endpoint) ||
      !frame::arg_text(call[1], call.name(1), token) || !frame::arg_text(call[2], call.name(2), hint)) {
    return nullptr;
  }
  const OAuth2ClientHandle h = call.value();
  return exchange(
      h,
      [endpoint = std::move(endpoint), token = mcp::SecretText(std::move(token)),
       hint = std::move(hint)](const mcp::OAuth2Client& c) { return c.revoke_token(endpoint, token.str(), hint); },
      [] { return frame::none(); });
}

// The Python name of each method is written here and again in its signature's text; a rename has
// to touch both, or argument errors will name the old method.
PyMethodDef kClientMethods[] = {
    frame::method<&client_build>("build_authorization_request", kBuildSig,
                                 "Build an Authorization Code + PKCE flow URL.\n\nReturns an OAuth2AuthRequest: the "
                                 "URL to redirect to, plus `verifier` (PKCE secret) and `state` (CSRF token) to "
                                 "persist server-side."),
    frame::method<&client_verify_state>("verify_state", kVerifySig,
                                        "Compare the callback's state with the stored one in constant time.\n\n"
                                        "Raises:\n    ValueError: the states differ."),
    frame::method<&client_redeem>("redeem_authorization_code", kRedeemSig,
                                  "Redeem the authorization code for access + refresh tokens."),
    frame::method<&client_refresh>("refresh_token", kRefreshSig,
                                   "Refresh an access token using a refresh token (RFC 6749 \xC2\xA7 6)."),
    frame::method<&client_cache>("cache_token", kCacheSig,
                                 "Store a copy of a token response under `key` for get_valid_token."),
    frame::method<&client_get_valid>("get_valid_token", kValidSig,
                                     "The cached token for `key`, refreshed when it expires within 60 seconds."),
    frame::method<&client_revoke>("revoke_token", kRevokeSig,
                                  "RFC 7009 revocation; `token_type_hint` is \"access_token\" or \"refresh_token\"."),
    frame::end_of_methods(),
};

// Only these two settings can be read back from Python; the client secret has no getter.
PyGetSetDef kClientGetSets[] = {
    frame::getter<&client_id>("client_id", "Returns the configured client_id."),
    frame::getter<&client_token_endpoint>("token_endpoint", "Returns the configured token_endpoint."),
    frame::end_of_getsets(),
};

// The only one of the three slot tables with Py_tp_new, as this is the class that Python code
// constructs itself.
PyType_Slot kClientSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&client_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&client_repr>)},
    {0, nullptr},
};

}  // namespace

// The doc text is built from the constructor's signature, so it is made once, on the first call,
// and kept in a static pointer for later ones. The other two classes have no constructor signature
// and use plain literals.
frame::ClassSpec OAuth2ClientClass::spec() {
  static const char* doc = frame::class_doc(
      "OAuth2Client", kClientNewSig,
      "OAuth 2.1 client for MCP \xE2\x80\x94 Authorization Code + PKCE + refresh +\nrevoke.\n\n`token_endpoint` is "
      "the full token endpoint URL and MUST be https:// unless allow_insecure_localhost=True. "
      "`authorization_endpoint` is required for build_authorization_request(). `client_secret` is for confidential "
      "clients only; public clients MUST omit it and rely on PKCE. `scopes` is a list of str. "
      "`allow_insecure_localhost` permits http://localhost:* endpoints, only for tests against a local mock "
      "server (default False).\n\n    c = OAuth2Client(\"app\", \"https://as.example/token\", "
      "authorization_endpoint=\"https://as.example/authorize\", redirect_uri=\"https://app.example/cb\")\n    req = "
      "c.build_authorization_request()\n    c.verify_state(req.state, callback_state)\n    token = "
      "c.redeem_authorization_code(code, req.verifier)");
  return {"quorvel._quorvel.OAuth2Client", doc, kClientMethods, kClientGetSets, kClientSlots};
}

// The null method table is deliberate: this class offers attributes only.
frame::ClassSpec OAuth2AuthRequestClass::spec() {
  return {"quorvel._quorvel.OAuth2AuthRequest",
          "Result of `PyOAuth2Client::build_authorization_request`.\n\nPersist `verifier` and `state` server-side, "
          "keyed by your own request identifier, and redirect the user to `authorization_url`.",
          nullptr, kRequestGetSets, kRequestSlots};
}

// The token class has both tables, is_expired being its one method.
frame::ClassSpec OAuth2TokenResponseClass::spec() {
  return {"quorvel._quorvel.OAuth2TokenResponse",
          "OAuth token endpoint response.\n\nMade by redeem_authorization_code, refresh_token and get_valid_token.",
          kTokenMethods, kTokenGetSets, kTokenSlots};
}

// Stops at the first class that fails, with the exception set. Classes added before it remain in
// the module, so the caller should give up on the module instead of trying again.
bool add_oauth2_classes(PyObject* module) {
  return frame::add_class<OAuth2ClientClass>(module) && frame::add_class<OAuth2AuthRequestClass>(module) &&
         frame::add_class<OAuth2TokenResponseClass>(module);
}

}  // namespace quorvel::python::mcp_area
