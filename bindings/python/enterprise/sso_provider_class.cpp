// SSOProvider: construction from the config dict, login URLs, callbacks,
// session checks, the two setters and the awaitables.
#include "enterprise/sso_provider_class.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "bridge/to_thread.hpp"
#include "convert/sequence_args.hpp"
#include "enterprise/enterprise_args.hpp"
#include "enterprise/sso/callback.hpp"
#include "enterprise/sso/key_set_fetch.hpp"
#include "enterprise/sso/token_exchange.hpp"
#include "enterprise/sso_session_dicts.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

namespace sso = quorvel::enterprise::sso;
using sso::SsoError;
using sso::SsoProvider;
using sso::SsoSession;

// The awaitables' exchanges wait on the IdP and nothing of the caller's:
// each owns copies of its inputs and a share of the provider.
constexpr bridge::Policy kExchangeCalls{bridge::on(ProcessRuntime::Enterprise), bridge::Interrupted::leave};

// Shared by both setters through not_in_flight, so they refuse with the same text.
constexpr const char* kInFlight =
    "cannot mutate SSOProvider configuration while an async callback is in flight; configure discovery/JWKS "
    "before calling handle_callback_async";

// Returns nullptr in all cases, so a caller can raise and leave in one statement. The prefix says
// which operation failed and error.to_string() says why; the exception type is the caller's
// choice, ValueError for configuration and RuntimeError for later operations.
PyObject* raise_sso(PyObject* type, std::string_view prefix, const SsoError& error) {
  frame::raise(type, std::string(prefix) + error.to_string());
  return nullptr;
}

// ---------------------------------------------------------------------------
// The config dict

bool read_attribute_mapping(PyObject* config, sso::AttributeMapping& out) {
  // Keeps the nested dict referenced while its entries are read, independent of what happens to
  // the config dict meanwhile.
  frame::Ref o;
  if (!require_entry(config, "attribute_mapping", "config dict missing 'attribute_mapping'", o)) return false;
  // PyDict_Check also accepts subclasses of dict. The check comes before the entry helpers and
  // PyDict_Items, which work on a dict.
  if (!PyDict_Check(o.get())) {
    frame::raise(PyExc_TypeError, "attribute_mapping must be a dict");
    return false;
  }
  // Filled locally and moved to `out` at the very end, so a failure halfway leaves the caller's
  // mapping as it was.
  sso::AttributeMapping mapping;
  // Entries are read in the written order and the first failure ends the chain: a mapping without
  // both "user_id" and "email" reports 'user_id'. "name" and "roles" may be missing, but a value
  // that cannot be read still fails the whole mapping.
  if (!required_entry_text(o.get(), "user_id", "attribute_mapping missing 'user_id'", mapping.user_id) ||
      !required_entry_text(o.get(), "email", "attribute_mapping missing 'email'", mapping.email) ||
      !optional_entry_text(o.get(), "name", mapping.name) || !optional_entry_text(o.get(), "roles", mapping.roles)) {
    return false;
  }
  frame::Ref custom;
  // Two results have to be told apart: false means the lookup itself failed with an error set,
  // while true with an empty `custom` means the key is absent and the custom mapping stays empty.
  if (!find_entry(o.get(), "custom", custom)) return false;
  if (custom) {
    if (!PyDict_Check(custom.get())) {
      frame::raise(PyExc_TypeError, "attribute_mapping.custom must be a dict");
      return false;
    }
    // A snapshot of the entries, each held while it is read.
    frame::Ref items = frame::Ref::steal(PyDict_Items(custom.get()));
    // PyDict_Items returns null with the Python error set, typically when memory runs out.
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      // A borrowed reference, valid because `items` owns the list for the whole loop.
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      std::string key, claim;
      // PyDict_Items makes each element a pair of key and value, so the unchecked tuple access at
      // 0 and 1 stays in range. One key or claim that is not usable text rejects the whole config.
      if (!entry_text(PyTuple_GET_ITEM(pair, 0), key) || !entry_text(PyTuple_GET_ITEM(pair, 1), claim)) return false;
      // If two keys yield the same text, the later claim replaces the earlier one.
      mapping.custom.insert_or_assign(std::move(key), std::move(claim));
    }
  }
  out = std::move(mapping);
  return true;
}

// Fills `config` in place, so after a failure it may be partly set; provider_new then throws it
// away. This function checks presence and types, while the rules between fields are left to
// SsoProvider::create.
bool read_config(PyObject* o, sso::SsoConfig& config) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "SSOProvider config must be a dict");
    return false;
  }
  std::string protocol;
  if (!required_entry_text(o, "protocol", "config dict missing 'protocol'", protocol)) return false;
  // The protocol is settled before the other fields are read. A dict holding nothing but an
  // unknown protocol therefore raises ValueError for the protocol, not a complaint about the
  // missing 'provider_name'.
  auto parsed = sso::parse_protocol(protocol);
  if (!parsed) {
    frame::raise(PyExc_ValueError, parsed.error().to_string());
    return false;
  }
  config.protocol = *parsed;
  // The && chain reads the fields in the written order and stops at the first failure, whose error
  // is the one Python sees. A dict lacking both "client_id" and "redirect_uri" reports
  // 'client_id'. The nested attribute mapping comes last, so its errors show once the flat fields
  // are in order.
  return required_entry_text(o, "provider_name", "config dict missing 'provider_name'", config.provider_name) &&
         required_entry_text(o, "client_id", "config dict missing 'client_id'", config.client_id) &&
         optional_entry_text(o, "client_secret", config.client_secret) &&
         optional_entry_text(o, "metadata_url", config.metadata_url) &&
         required_entry_text(o, "redirect_uri", "config dict missing 'redirect_uri'", config.redirect_uri) &&
         optional_entry_text(o, "issuer", config.issuer) &&
         optional_entry_text(o, "idp_certificate_pem", config.idp_certificate_pem) &&
         optional_entry_texts(o, "scopes", config.scopes) && read_attribute_mapping(o, config.attribute_mapping);
}

constexpr frame::Param kConfigParams[] = {{"config"}};
constexpr frame::Signature kNewSig{"SSOProvider.__new__()", kConfigParams, 1};

// Construction can fail at three stages: the call's arguments, the shape of the dict, and the
// provider's own checks. Only the last carries the "SSOProvider configuration error: " prefix.
PyObject* provider_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  sso::SsoConfig config;
  if (!read_config(a[0], config)) return nullptr;
  auto created = SsoProvider::create(std::move(config));
  if (!created) return raise_sso(PyExc_ValueError, "SSOProvider configuration error: ", created.error());
  // The Python object holds the provider through a shared_ptr so that an awaitable can take a
  // share of its own. The object's share is the one not_in_flight expects to find alone.
  return PySsoProvider::create_in(type, std::make_shared<SsoProvider>(std::move(*created)));
}

// ---------------------------------------------------------------------------
// Members without arguments

using Call0 = frame::MethodCall<PySsoProvider>;

// The signatures without parameters differ in nothing but the name; in the five for login URLs,
// that name is also what separates otherwise similar instantiations of login.
constexpr frame::Signature kLoginUrlSig{"SSOProvider.login_url()", {}, 0};
constexpr frame::Signature kGeneratedStateSig{"SSOProvider.login_url_with_generated_state()", {}, 0};
constexpr frame::Signature kPkceSig{"SSOProvider.login_url_with_pkce()", {}, 0};
constexpr frame::Signature kStateNonceSig{"SSOProvider.login_url_with_generated_state_and_nonce()", {}, 0};
constexpr frame::Signature kPkceNonceSig{"SSOProvider.login_url_with_pkce_and_nonce()", {}, 0};
constexpr frame::Signature kProtocolSig{"SSOProvider.protocol()", {}, 0};
constexpr frame::Signature kProviderNameSig{"SSOProvider.provider_name()", {}, 0};
constexpr frame::Signature kConfigSig{"SSOProvider.config()", {}, 0};
constexpr frame::Signature kMetadataSig{"SSOProvider.saml_metadata()", {}, 0};

constexpr const char* kLoginPrefix = "failed to generate login URL: ";
constexpr const char* kPkcePrefix = "failed to generate PKCE login URL: ";

// The URL and the generated values the method hands out, in tuple order.
enum class Shape { Url, State, PkceState, StateNonce, PkceStateNonce };

// One body for the five login methods without arguments. S selects both the provider call and the
// shape of the result, and Sig supplies the name for argument errors. Shape::Url gives a plain
// str, Shape::State a pair, the two shapes with one extra value a tuple of three, and
// PkceStateNonce a tuple of four: url, state, code_verifier, nonce.
template <const frame::Signature& Sig, Shape S>
PyObject* login(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call0 call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  // A reference is enough because the Python object's share keeps the provider alive during this
  // call.
  const SsoProvider& provider = *call.value();
  Result<sso::LoginRequest, SsoError> made = [&] {
    switch (S) {
      case Shape::PkceState: return provider.login_url_with_pkce();
      case Shape::StateNonce: return provider.login_url_with_generated_state_and_nonce();
      case Shape::PkceStateNonce: return provider.login_url_with_pkce_and_nonce();
      // Url and State both land here: they make the same request, and Url merely drops the
      // generated state further down.
      default: return provider.login_url_with_generated_state();
    }
  }();
  // Known at compile time; it selects the error prefix as well as whether the verifier is handed
  // out.
  constexpr bool pkce = S == Shape::PkceState || S == Shape::PkceStateNonce;
  if (!made) return raise_sso(PyExc_RuntimeError, pkce ? kPkcePrefix : kLoginPrefix, made.error());
  if constexpr (S == Shape::Url) return frame::str(made->url);
  // These are views into `made`, which must stay alive until the Python strings have been created.
  // The order of the pushes is the order of the tuple, on which callers that unpack it depend.
  std::vector<std::string_view> parts{made->url, made->state};
  // Dereferencing relies on the provider having set code_verifier for the PKCE requests; the nonce
  // below has the same precondition for its two shapes.
  if (pkce) parts.push_back(*made->code_verifier);
  if (S == Shape::StateNonce || S == Shape::PkceStateNonce) parts.push_back(*made->nonce);
  // Sized from `parts`, so the tuple cannot disagree with the number of values pushed above.
  frame::Ref tuple = frame::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    PyObject* item = frame::str(parts[i]);
    // Leaving here lets `tuple` release the half-filled tuple. Slots not yet set are null, which a
    // tuple's deallocation allows.
    if (item == nullptr) return nullptr;
    // PyTuple_SET_ITEM takes over the reference to `item`, so there is nothing to release
    // afterwards.
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release();
}

// Returns the name made by protocol_name from the parsed value, not the text the caller put in the
// config dict.
PyObject* protocol_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call0 call;
  if (!call.begin(kProtocolSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(sso::protocol_name(call.value()->protocol()));
}

PyObject* provider_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call0 call;
  if (!call.begin(kProviderNameSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value()->config().provider_name);
}

// Makes a new Python list on each call, so changing the returned "scopes" does not reach the
// provider's configuration.
PyObject* text_list(const std::vector<std::string>& texts) {
  return frame::list_of(texts, [](const std::string& s) { return frame::str(s); });
}

// Writes a chosen set of fields, so a field added to SsoConfig stays hidden until it is listed
// here. The client secret is reduced to a bool, and the certificate and the attribute mapping are
// left out. Absent optional texts appear as None, so these keys are present either way.
PyObject* config_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call0 call;
  if (!call.begin(kConfigSig, self, args, nargs, kwnames)) return nullptr;
  const sso::SsoConfig& c = call.value()->config();
  return DictWriter()
      .set("protocol", frame::str(sso::protocol_name(c.protocol)))
      .set("provider_name", frame::str(c.provider_name))
      .set("client_id", frame::str(c.client_id))
      .set("redirect_uri", frame::str(c.redirect_uri))
      .set("metadata_url", frame::optional_str(c.metadata_url))
      .set("issuer", frame::optional_str(c.issuer))
      .set("scopes", text_list(c.scopes))
      .set("has_client_secret", frame::boolean(c.client_secret.has_value()))
      .done();
}

// Failure to build the metadata is a RuntimeError and not a ValueError, in line with the other
// operations on a provider that was already constructed.
PyObject* saml_metadata(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call0 call;
  if (!call.begin(kMetadataSig, self, args, nargs, kwnames)) return nullptr;
  auto xml = call.value()->saml_metadata();
  if (!xml) return raise_sso(PyExc_RuntimeError, "failed to build SP metadata: ", xml.error());
  return frame::str(*xml);
}

// Limited to protocol and provider name, so the client id, URLs and secret do not turn up in logs
// through the repr.
PyObject* provider_repr(PyObject* self) {
  return frame::read_shared<PySsoProvider>(self, [](const std::shared_ptr<SsoProvider>& p) {
    return frame::str("SSOProvider(protocol=" + quoted(sso::protocol_name(p->protocol())) +
                      ", provider=" + quoted(p->config().provider_name) + ")");
  });
}

// ---------------------------------------------------------------------------
// Login URLs with the caller's values

constexpr frame::Param kStateParams[] = {{"state"}};
// The two signatures for values chosen by the caller; the arguments are required, so neither
// method falls back to generating one.
constexpr frame::Signature kWithStateSig{"SSOProvider.login_url_with_state()", kStateParams, 1};
constexpr frame::Param kStateNonceParams[] = {{"state"}, {"nonce"}};
constexpr frame::Signature kWithStateNonceSig{"SSOProvider.login_url_with_state_and_nonce()", kStateNonceParams, 2};

// Returns the URL alone, since the caller already has the state and must keep it to compare at the
// callback.
PyObject* login_with_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 1> call;
  if (!call.begin(kWithStateSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view state;
  if (!frame::arg_str(call[0], call.name(0), state)) return nullptr;
  auto url = call.value()->login_url_with_state(state);
  if (!url) return raise_sso(PyExc_RuntimeError, kLoginPrefix, url.error());
  return frame::str(*url);
}

// Works like login_with_state with a nonce added. The caller keeps both values: the state for the
// expected_state argument of the callback methods and the nonce for expected_nonce.
PyObject* login_with_state_nonce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 2> call;
  if (!call.begin(kWithStateNonceSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view state, nonce;
  if (!frame::arg_str(call[0], call.name(0), state) || !frame::arg_str(call[1], call.name(1), nonce)) return nullptr;
  auto url = call.value()->login_url_with_state_and_nonce(state, nonce);
  if (!url) return raise_sso(PyExc_RuntimeError, kLoginPrefix, url.error());
  return frame::str(*url);
}

// ---------------------------------------------------------------------------
// Callbacks and sessions

constexpr frame::Param kCallbackParams[] = {{"callback_data"}};
constexpr frame::Signature kCallbackSig{"SSOProvider.handle_callback()", kCallbackParams, 1};
// The `false` marks a parameter the caller may omit. It still counts towards the signature's
// total, so this one says 3, in step with MethodCall<PySsoProvider, 3>, and the async form says 4.
constexpr frame::Param kWithStateCallbackParams[] = {{"callback_data"}, {"expected_state"}, {"expected_nonce", false}};
constexpr frame::Signature kCallbackWithStateSig{"SSOProvider.handle_callback_with_state()", kWithStateCallbackParams,
                                                 3};
constexpr frame::Param kAsyncCallbackParams[] = {
    {"callback_data"}, {"expected_state"}, {"expected_nonce", false}, {"code_verifier", false}};
constexpr frame::Signature kCallbackAsyncSig{"SSOProvider.handle_callback_async()", kAsyncCallbackParams, 4};
constexpr frame::Param kSessionParams[] = {{"session"}};
constexpr frame::Signature kValidateSig{"SSOProvider.validate_session()", kSessionParams, 1};
constexpr frame::Signature kLogoutSig{"SSOProvider.logout_url()", kSessionParams, 1};
constexpr frame::Signature kRefreshSig{"SSOProvider.refresh_session()", kSessionParams, 1};
constexpr frame::Signature kRefreshAsyncSig{"SSOProvider.refresh_session_async()", kSessionParams, 1};

// An argument that is a str or, omitted or None, absent.
bool optional_text_arg(PyObject* o, const char* param, std::optional<std::string>& out) {
  // Omitted or None leaves `out` untouched and is a success. An empty str is different: it yields
  // a present, empty value, which is passed on as an expectation.
  if (!frame::given(o)) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out = std::string(text);
  return true;
}

// The common end of the synchronous and the awaited paths: a session becomes a Python dict and an
// SsoError becomes a RuntimeError with the caller's prefix. The result is taken by value so that
// run_exchange can move its outcome in.
PyObject* session_or_raise(Result<SsoSession, SsoError> session, std::string_view prefix) {
  if (!session) return raise_sso(PyExc_RuntimeError, prefix, session.error());
  return sso_session_to_py(*session);
}

// Runs entirely on the calling thread, so the view of the argument's text stays valid throughout
// and no copy is needed.
PyObject* handle_callback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 1> call;
  if (!call.begin(kCallbackSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view data;
  if (!frame::arg_str(call[0], call.name(0), data)) return nullptr;
  return session_or_raise(sso::handle_callback(*call.value(), data), "SSO callback failed: ");
}

// Differs from handle_callback in requiring the state from the login step. The nonce is optional;
// when it is omitted, std::nullopt tells the callback code that none was expected.
PyObject* handle_callback_with_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 3> call;
  if (!call.begin(kCallbackWithStateSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view data, state;
  std::optional<std::string> nonce;
  if (!frame::arg_str(call[0], call.name(0), data) || !frame::arg_str(call[1], call.name(1), state) ||
      !optional_text_arg(call[2], call.name(2), nonce)) {
    return nullptr;
  }
  return session_or_raise(sso::handle_callback_with_state(*call.value(), data, state, nonce), "SSO callback failed: ");
}

// Shared opening of the session methods. The && matters: call[0] may be read only after begin has
// parsed the arguments. Both `call` and `session` belong to the caller, which goes on to use the
// provider through `call` and can have the session parsed straight into its final place.
bool session_arg(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, frame::MethodCall<PySsoProvider, 1>& call, SsoSession& session) {
  return call.begin(sig, self, args, nargs, kwnames) && parse_sso_session_dict(call[0], session);
}

// An expired session gives False, whereas a dict that cannot be read as a session raises, so
// callers have to expect both.
PyObject* validate_session(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 1> call;
  SsoSession session;
  if (!session_arg(self, kValidateSig, args, nargs, kwnames, call, session)) return nullptr;
  return frame::boolean(call.value()->validate_session(session));
}

// No error is raised for a provider without a logout address: the empty optional turns into None,
// and the caller must test for it before redirecting.
PyObject* logout_url(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 1> call;
  SsoSession session;
  if (!session_arg(self, kLogoutSig, args, nargs, kwnames, call, session)) return nullptr;
  return frame::optional_str(call.value()->logout_url(session));
}

// Kept as a thin wrapper that reports the provider's answer with the prefix "session refresh
// failed: ".
PyObject* refresh_session(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 1> call;
  SsoSession session;
  if (!session_arg(self, kRefreshSig, args, nargs, kwnames, call, session)) return nullptr;
  return session_or_raise(call.value()->refresh_session(session), "session refresh failed: ");
}

// ---------------------------------------------------------------------------
// The awaitables

// What one awaitable runs: the copied inputs and a share of the provider.
// The run takes both out, so the share goes when the exchange ends (the
// executor may drop the callable later).
struct ExchangeWork {
  // Selects which inputs below are in use: the texts for Callback, `session` for Refresh. It is
  // set before the work is handed to the thread and not written afterwards, so run_exchange can
  // read it without the lock.
  enum class Kind : unsigned char { Callback, Refresh };
  Kind kind = Kind::Callback;
  std::mutex mu;  // held only to take the inputs out
  // Doubles as the marker for used work: the first run moves it out, and a null pointer tells a
  // later run that it came too late. It points to const, so an exchange cannot change the
  // configuration through it.
  std::shared_ptr<const SsoProvider> provider;
  // The inputs are owned strings, not views, because the exchange runs after the Python call that
  // supplied them has returned.
  std::string callback_data;
  std::string expected_state;
  std::optional<std::string> expected_nonce;
  std::optional<std::string> code_verifier;
  SsoSession session;
};

// Body of the worker thread. It claims the work, runs the matching exchange on the enterprise
// runtime, gives up its share of the provider and then turns the outcome into a session dict or an
// exception.
PyObject* run_exchange(ExchangeWork& work) {
  std::shared_ptr<const SsoProvider> provider;
  {
    // If two threads run the same work at once, the lock lets exactly one of them take the share,
    // since moving from a shared_ptr leaves it empty. It covers just this move, so nobody waits on
    // it for the length of a network exchange.
    std::lock_guard lock(work.mu);
    provider = std::move(work.provider);
  }
  const bool callback = work.kind == ExchangeWork::Kind::Callback;
  // Reached by every run after the first. The inputs have been moved out by then, so repeating the
  // exchange is impossible and the caller gets an error naming the method.
  if (!provider) {
    frame::raise(PyExc_RuntimeError, callback ? "handle_callback_async coroutine was awaited more than once"
                                              : "refresh_session_async coroutine was awaited more than once");
    return nullptr;
  }
  AsyncRuntime* runtime = bridge::background_runtime(ProcessRuntime::Enterprise);
  // The share was already claimed, so this failure also uses up the work: a second attempt reports
  // that it was awaited more than once.
  if (runtime == nullptr) return nullptr;
  boost::asio::io_context& io = runtime->io();
  // Has two layers of failure. An empty optional means the bridged call ended with no result and a
  // Python error pending; a filled one holds either a session or an SsoError.
  std::optional<Result<SsoSession, SsoError>> outcome;
  if (callback) {
    // Moving the inputs out of `work` without the lock is sound because only the run that obtained
    // the provider gets this far.
    outcome = bridge::call_holding(kExchangeCalls, provider, [&](const SsoProvider&) {
      return sso::handle_callback_async(io, provider, std::move(work.callback_data), std::move(work.expected_state),
                                        std::move(work.expected_nonce), std::move(work.code_verifier), {});
    });
  } else {
    outcome = bridge::call_holding(kExchangeCalls, provider, [&](const SsoProvider&) {
      return sso::refresh_session_async(io, provider, std::move(work.session), {});
    });
  }
  // Dropped before the result is built, so that code resuming from the await does not find the
  // setters blocked by this function's share.
  provider.reset();
  // The Python error is already set here, so it is passed on without an SSO prefix.
  if (!outcome) return nullptr;
  return session_or_raise(std::move(*outcome),
                          callback ? "SSO async callback failed: " : "SSO async session refresh failed: ");
}

// The coroutine asyncio.to_thread makes of `work`'s exchange.
PyObject* to_thread(std::unique_ptr<ExchangeWork> work) {
  // Ownership becomes shared because the lambda captures it by value: a unique_ptr would make the
  // callable impossible to copy. The work then lives as long as any copy of the callable.
  std::shared_ptr<ExchangeWork> shared = std::move(work);
  return bridge::to_thread([shared]() -> PyObject* { return run_exchange(*shared); });
}

// Checks and copies everything up front, so bad argument types raise at the call itself. The
// exchange, and with it any SSO error, waits until the returned coroutine runs.
PyObject* handle_callback_async(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 4> call;
  if (!call.begin(kCallbackAsyncSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view data, state;
  // Created before the arguments are read so that the optional texts can be written directly into
  // it; on a bad argument the unique_ptr frees it.
  auto work = std::make_unique<ExchangeWork>();
  if (!frame::arg_str(call[0], call.name(0), data) || !frame::arg_str(call[1], call.name(1), state) ||
      !optional_text_arg(call[2], call.name(2), work->expected_nonce) ||
      !optional_text_arg(call[3], call.name(3), work->code_verifier)) {
    return nullptr;
  }
  work->callback_data = std::string(data);
  work->expected_state = std::string(state);
  // Takes the second share of the provider. From here the setters refuse, even if the coroutine
  // has not been awaited, until the run finishes or the work is destroyed.
  work->provider = call.value();
  return to_thread(std::move(work));
}

// Same path as handle_callback_async, with the session dict parsed straight into the work object.
// Later changes to the caller's dict do not affect the exchange.
PyObject* refresh_session_async(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySsoProvider, 1> call;
  auto work = std::make_unique<ExchangeWork>();
  if (!session_arg(self, kRefreshAsyncSig, args, nargs, kwnames, call, work->session)) return nullptr;
  // Needed because the default kind is Callback: without this line the run would process empty
  // callback data instead of the session.
  work->kind = ExchangeWork::Kind::Refresh;
  work->provider = call.value();
  return to_thread(std::move(work));
}

// ---------------------------------------------------------------------------
// The setters

constexpr frame::Param kDiscoveryParams[] = {{"discovery"}};
constexpr frame::Signature kDiscoverySig{"SSOProvider.set_oidc_discovery()", kDiscoveryParams, 1};
constexpr frame::Param kJwksParams[] = {{"jwks_json"}};
constexpr frame::Signature kJwksSig{"SSOProvider.set_oidc_jwks()", kJwksParams, 1};

// Checks the document's shape only. Issuer, authorization endpoint, token endpoint and key-set
// address are required; the rest may be missing. As in read_config, the first failing entry in the
// written order decides the error.
bool read_discovery(PyObject* o, sso::OidcDiscovery& d) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "discovery must be a dict");
    return false;
  }
  return required_entry_text(o, "issuer", "discovery missing 'issuer'", d.issuer) &&
         required_entry_text(o, "authorization_endpoint", "discovery missing 'authorization_endpoint'",
                             d.authorization_endpoint) &&
         required_entry_text(o, "token_endpoint", "discovery missing 'token_endpoint'", d.token_endpoint) &&
         optional_entry_text(o, "userinfo_endpoint", d.userinfo_endpoint) &&
         required_entry_text(o, "jwks_uri", "discovery missing 'jwks_uri'", d.jwks_uri) &&
         optional_entry_text(o, "end_session_endpoint", d.end_session_endpoint) &&
         optional_entry_texts(o, "response_types_supported", d.response_types_supported) &&
         optional_entry_texts(o, "scopes_supported", d.scopes_supported) &&
         optional_entry_texts(o, "id_token_signing_alg_values_supported", d.id_token_signing_alg_values_supported);
}

// The in-flight guard: an awaitable's work holds another share.
bool not_in_flight(const std::shared_ptr<SsoProvider>& provider) {
  // One share is the Python object's own, so a count of 1 means no exchange holds the provider; a
  // single pending awaitable makes it 2 and the change is refused. The parameter must stay a
  // reference: passed by value, it would itself raise the count and block every change.
  if (provider.use_count() == 1) return true;
  frame::raise(PyExc_RuntimeError, kInFlight);
  return false;
}

// Uses MutatingCall where the other methods use MethodCall, because it changes the provider in
// place. The document is read into a local first, so a malformed dict leaves the earlier discovery
// data standing.
PyObject* set_oidc_discovery(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PySsoProvider, 1> call;
  if (!call.begin(kDiscoverySig, self, args, nargs, kwnames)) return nullptr;
  sso::OidcDiscovery discovery;
  // The guard comes after the dict has been read, directly before the change, so its count is
  // current. It also means that a malformed dict is reported as such even while an exchange is in
  // flight.
  if (!read_discovery(call[0], discovery) || !not_in_flight(call.value())) return nullptr;
  call.value()->set_oidc_discovery(std::move(discovery));
  return frame::none();
}

// Parses the whole key set before touching the provider, so invalid JSON raises ValueError and the
// keys in use remain.
PyObject* set_oidc_jwks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PySsoProvider, 1> call;
  if (!call.begin(kJwksSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(call[0], call.name(0), text)) return nullptr;
  auto keys = sso::parse_key_set(text);
  if (!keys) {
    frame::raise(PyExc_ValueError, "failed to parse JWKS: " + keys.error().to_string());
    return nullptr;
  }
  // Placed after parsing for the same reason as in set_oidc_discovery; the parsed keys are simply
  // discarded when the guard refuses.
  if (!not_in_flight(call.value())) return nullptr;
  call.value()->set_oidc_jwks(std::move(*keys));
  return frame::none();
}

// ---------------------------------------------------------------------------

PyMethodDef kMethods[] = {
    frame::method<&login<kLoginUrlSig, Shape::Url>>(
        "login_url", kLoginUrlSig,
        "Generate the login URL to redirect the user to.\n\nThe generated state is dropped: use "
        "login_url_with_generated_state() to keep it for the callback."),
    frame::method<&login<kGeneratedStateSig, Shape::State>>(
        "login_url_with_generated_state", kGeneratedStateSig,
        "Generate a login URL with a fresh state.\n\nReturns (url, state)."),
    frame::method<&login<kPkceSig, Shape::PkceState>>(
        "login_url_with_pkce", kPkceSig,
        "Generate an OIDC login URL with a PKCE S256 challenge.\n\nReturns (url, state, code_verifier)."),
    frame::method<&login<kStateNonceSig, Shape::StateNonce>>(
        "login_url_with_generated_state_and_nonce", kStateNonceSig,
        "Generate an OIDC login URL with a fresh state and nonce.\n\nReturns (url, state, nonce)."),
    frame::method<&login<kPkceNonceSig, Shape::PkceStateNonce>>(
        "login_url_with_pkce_and_nonce", kPkceNonceSig,
        "Generate an OIDC login URL with PKCE and a nonce.\n\nReturns (url, state, code_verifier, nonce)."),
    frame::method<&login_with_state>("login_url_with_state", kWithStateSig,
                                     "Generate a login URL carrying the caller's state (not empty)."),
    frame::method<&login_with_state_nonce>("login_url_with_state_and_nonce", kWithStateNonceSig,
                                           "Generate an OIDC login URL carrying the caller's state and nonce."),
    frame::method<&handle_callback>(
        "handle_callback", kCallbackSig,
        "Process the IdP callback after authentication.\n\nNo state is checked: use handle_callback_with_state() "
        "against CSRF. An OIDC callback must carry a pre-fetched token response; an authorization code is "
        "exchanged only by handle_callback_async()."),
    frame::method<&handle_callback_with_state>(
        "handle_callback_with_state", kCallbackWithStateSig,
        "Process the IdP callback after checking its state (and the ID token's nonce when one is expected)."),
    frame::method<&handle_callback_async>(
        "handle_callback_async", kCallbackAsyncSig,
        "Process the IdP callback, exchanging an authorization code at the token endpoint.\n\nReturns an "
        "awaitable (asyncio.to_thread) resolving to the session dict; state and nonce are checked when it is "
        "awaited. While it is held the setters refuse."),
    frame::method<&validate_session>(
        "validate_session", kValidateSig,
        "Validate whether an SSO session is still valid.\n\nOnly the local expiry, token and user id are "
        "checked; nothing is verified at the IdP."),
    frame::method<&logout_url>("logout_url", kLogoutSig,
                               "Generate the IdP logout URL if supported.\n\nOIDC sends only the session's ID token "
                               "as id_token_hint; None when the provider has no logout endpoint."),
    frame::method<&refresh_session>(
        "refresh_session", kRefreshSig,
        "Refresh an SSO session (OIDC only, requires refresh token).\n\nThis synchronous form never refreshes: it "
        "always raises; use refresh_session_async()."),
    frame::method<&refresh_session_async>(
        "refresh_session_async", kRefreshAsyncSig,
        "Refresh an OIDC session at the token endpoint.\n\nReturns an awaitable (asyncio.to_thread) resolving to "
        "the refreshed session dict."),
    frame::method<&set_oidc_discovery>("set_oidc_discovery", kDiscoverySig,
                                       "Set the OIDC discovery document (for testing or pre-fetched discovery)."),
    frame::method<&set_oidc_jwks>("set_oidc_jwks", kJwksSig,
                                  "Set the IdP key set (JWKS JSON) used to verify ID tokens."),
    frame::method<&protocol_of>("protocol", kProtocolSig, "The protocol: \"oidc\" or \"saml2\"."),
    frame::method<&provider_name>("provider_name", kProviderNameSig, "The configured provider name."),
    frame::method<&config_of>(
        "config", kConfigSig,
        "A new dict of the configuration without secrets.\n\n\"has_client_secret\" tells whether a client secret "
        "was configured (an empty one counts); the secret and the IdP certificate are never returned."),
    frame::method<&saml_metadata>("saml_metadata", kMetadataSig, "The service-provider metadata XML (SAML 2.0)."),
    frame::end_of_methods(),
};

// Construction and repr are the only special slots; all other behaviour is reached through the
// method table.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&provider_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&provider_repr>)},
    {0, nullptr},
};

}  // namespace

// No getter table is given, so protocol, provider_name and config are methods and Python code has
// to call them, as in provider.protocol().
frame::ClassSpec SsoProviderClass::spec() {
  return {"builtins.SSOProvider",
          frame::class_doc("SSOProvider", kNewSig,
                           "Single Sign-On (SSO) provider supporting OIDC and SAML 2.0 protocols.\n\nA unified API "
                           "for login URL generation, callback handling, session validation and logout."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::enterprise_bindings
