// ServiceClient and JsonServiceClient: the five construction steps, one
// bridge call per exchange, and the mapping of the platform's errors.
#include "vorda/service_client_classes.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/redact/url_mask.hpp"
#include "convert/convert.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "vorda/http_client_classes.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
namespace clients = vorda::clients;
using clients::ServiceClient;
using clients::ServiceClientError;
using JsonClient = clients::TypedServiceClient<core::Value>;
using JsonOutcome = Result<core::Value, ServiceClientError>;
using RawOutcome = Result<clients::HttpResponse, ServiceClientError>;

// Bodies quoted in exception messages are cut to this many bytes.
constexpr std::size_t kMessageBodyBytes = 512;

// One set of verbs for the three coroutines below. json_op and typed_op handle all four, while
// raw_op tells Post from the rest and no more.
enum class Op { Get, Delete, Put, Post };

// The coroutines own their client copies, so an operation stays whole even
// when the caller's wait ends first. One form for both classes: the verbs'
// member functions differ, the dispatch does not.
template <auto Get, auto Delete, auto Put, auto Post, class Client>
asio::awaitable<JsonOutcome> json_exchange(Client client, Op op, std::string path, core::Value body) {
  // Post leaves the switch instead of returning inside it, so the coroutine ends in a co_return
  // whichever value `op` holds. Get and Delete drop `body`; Put and Post move it on.
  switch (op) {
    case Op::Get: co_return co_await (client.*Get)(std::move(path));
    case Op::Delete: co_return co_await (client.*Delete)(std::move(path));
    case Op::Put: co_return co_await (client.*Put)(std::move(path), std::move(body));
    case Op::Post: break;
  }
  co_return co_await (client.*Post)(std::move(path), std::move(body));
}

// Not a coroutine itself: it moves its arguments into json_exchange and hands back that awaitable.
// The moved values then live in json_exchange's frame, so nothing refers to this function's
// parameters after it returns.
asio::awaitable<JsonOutcome> json_op(ServiceClient client, Op op, std::string path, core::Value body) {
  return json_exchange<&ServiceClient::get, &ServiceClient::delete_, &ServiceClient::put, &ServiceClient::post>(
      std::move(client), op, std::move(path), std::move(body));
}

// The counterpart of json_op for the typed client. Both yield a JsonOutcome, which lets
// json_result and finish serve either class.
asio::awaitable<JsonOutcome> typed_op(JsonClient client, Op op, std::string path, core::Value body) {
  return json_exchange<&JsonClient::get_typed, &JsonClient::delete_typed, &JsonClient::put_typed,
                       &JsonClient::post_typed>(std::move(client), op, std::move(path), std::move(body));
}

// A coroutine of its own, because the raw verbs yield a RawOutcome. Its by-value `client` sits in
// the coroutine frame and so outlasts the awaited call. Any `op` other than Post is sent as a GET
// and its `body` dropped, so a further raw verb needs its own branch here.
asio::awaitable<RawOutcome> raw_op(ServiceClient client, Op op, std::string path, core::Value body) {
  if (op == Op::Post) co_return co_await client.post_raw(std::move(path), std::move(body));
  co_return co_await client.get_raw(std::move(path));
}

// timeout_secs: a real number of seconds, refused with the duration texts.
bool arg_timeout(PyObject* o, const char* param, std::chrono::milliseconds& out) {
  // A null `o` is an omitted argument: `out` keeps what the caller put there, which is 30 seconds
  // in build_client.
  if (o == nullptr) return true;
  double seconds = 0;
  if (!frame::arg_f64(o, param, seconds)) return false;
  // NaN compares false here and falls through to the next check, as does positive infinity. Zero
  // passes both checks and gives 0 ms.
  if (seconds < 0) {
    frame::raise(PyExc_ValueError, "cannot convert float seconds to Duration: value is negative");
    return false;
  }
  // A duration holds up to 2**64 seconds.
  if (std::isnan(seconds) || seconds >= 18446744073709551616.0) {
    frame::raise(PyExc_ValueError, "cannot convert float seconds to Duration: value is either too big or NaN");
    return false;
  }
  // Rounding up keeps a tiny positive timeout from turning into zero: 0.0004 s is 0.4 ms and
  // becomes 1 ms, and 1.2345 s becomes 1235 ms.
  const double ms = std::ceil(seconds * 1000.0);
  constexpr auto kMax = std::chrono::milliseconds::max().count();
  // Seconds just under 2**64 pass the check above but overflow a 64-bit millisecond count, and
  // converting an out-of-range double to an integer is undefined. The comparison therefore comes
  // before the cast: 1e17 s would be 1e20 ms and is held at the maximum instead.
  out = ms >= static_cast<double>(kMax) ? std::chrono::milliseconds::max()
                                        : std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
  return true;
}

// build_client reads the arguments by position in this table, a[0] to a[4], so a reordered or
// added entry must be matched there. The "30.0" is text; the value used for an omitted timeout is
// the one build_client starts with, and the two have to change together.
constexpr frame::Param kNewParams[] = {{"base_url"},
                                       {"allowed_hosts", false, "None"},
                                       {"timeout_secs", false, "30.0"},
                                       {"bearer_token", false, "None"},
                                       {"headers", false, "None"}};
// Both constructors take the same parameters; the signatures differ in the class they name, and
// build_client parses with whichever it is given.
constexpr frame::Signature kServiceNewSig{"ServiceClient.__new__()", kNewParams, 1};
constexpr frame::Signature kJsonNewSig{"JsonServiceClient.__new__()", kNewParams, 1};

// The constructor's steps, in order; nothing is kept from a failed one.
std::optional<ServiceClient> build_client(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames) {
  // The size must equal the number of entries in kNewParams.
  frame::Args<5> a;
  if (!a.parse(sig, args, nargs, kwnames)) return std::nullopt;
  std::string base_url;
  // For hosts, token and headers the steps below test whether the optional is set, not whether its
  // content is empty. An unset one skips its step and leaves the client as it was.
  std::optional<std::vector<std::string>> hosts;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  std::optional<std::string> token;
  std::optional<StringMap> headers;
  // The conversions run left to right and stop at the first failure, whose exception is the one
  // Python sees. With both a bad base_url and a bad timeout_secs, the base_url is reported. All
  // five finish before any client exists.
  if (!frame::arg_text(a[0], a.name(0), base_url) || !arg_allowed_hosts(a[1], a.name(1), hosts) ||
      !arg_timeout(a[2], a.name(2), timeout) || !frame::arg_optional_str(a[3], a.name(3), token) ||
      !py_dict_to_string_map(a[4], a.name(4), std::nullopt, headers)) {
    return std::nullopt;
  }
  auto http = clients::HttpClient().with_timeout(timeout);
  if (hosts) http = std::move(http).with_allowed_hosts(std::move(*hosts));
  ServiceClient client(std::move(base_url), std::move(http));
  // Sets the Python exception and yields nullopt, which converts to this function's return type,
  // so each failing step can report and leave in one statement.
  auto fail = [](const ServiceClientError& e) {
    service_client_error_to_py(e);
    return std::nullopt;
  };
  // default_headers consumes the client and gives back a result, so `client` is moved-from until
  // the success value is assigned to it. On failure the function returns at once and the
  // moved-from object is not used again. The token goes before the headers, so a refused token is
  // reported ahead of a refused header.
  if (token) {
    auto with = std::move(client).default_headers(*token);
    if (!with) return fail(with.error());
    client = std::move(*with);
  }
  if (headers) {
    // The first refused name or value ends the construction, and the headers already accepted are
    // discarded with the client.
    for (auto& [name, value] : *headers) {
      auto with = std::move(client).try_with_header(name, value);
      if (!with) return fail(with.error());
      client = std::move(*with);
    }
  }
  return client;
}

// `type` is passed on to create_in because Python may hand tp_new a subtype. A null return relies
// on build_client having set the exception.
PyObject* service_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto client = build_client(kServiceNewSig, args, nargs, kwnames);
  if (!client) return nullptr;
  return PyServiceClient::create_in(type, std::move(*client));
}

// The same steps as service_new, after which the finished client is wrapped together with the
// decoder that turns an answer into a core::Value. The wrapped client stays reachable through
// client(), which json_repr uses.
PyObject* json_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto client = build_client(kJsonNewSig, args, nargs, kwnames);
  if (!client) return nullptr;
  return PyJsonServiceClient::create_in(type, JsonClient(std::move(*client), &clients::decode_json_value));
}

// The argument is an optional around a result, so three cases reach outcome_to_py: no outcome, a
// value for `convert`, and an error for service_client_error_to_py.
template <class Outcome, class Convert>
PyObject* finish(std::optional<Outcome> outcome, Convert convert) {
  return outcome_to_py(std::move(outcome), std::move(convert), &service_client_error_to_py);
}

PyObject* json_result(core::Value v) { return value_to_py(v); }
// The response is moved into the new Python object, so its body is not copied here.
PyObject* raw_result(clients::HttpResponse r) { return PyHttpResponse::create(std::move(r)); }

// The N given to QUORVEL_EXCHANGE must match the length of the table used with it: 1 for
// kPathParams, 2 for kBodyParams. exchange reads the path at index 0 and the body at index 1.
constexpr frame::Param kPathParams[] = {{"path"}};
constexpr frame::Param kBodyParams[] = {{"path"}, {"body"}};

// One exchange of class Py: `path`, and `body` when the verb takes one, then
// `launch(copy of the value, path, body)` through the bridge.
template <class Py, std::size_t N, class Launch, class Convert>
PyObject* exchange(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, Launch launch, Convert convert) {
  // begin must succeed before call[i] or call.value() is used.
  frame::MethodCall<Py, N> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string path;
  if (!frame::arg_text(call[0], call.name(0), path)) return nullptr;
  // Stays default-constructed for verbs without a body. It is passed on all the same, so one
  // launch signature fits every verb.
  core::Value body;
  // Decided at compile time, since a one-parameter call has no call[1] to read. The dict check
  // comes before the conversion, so another JSON-like value such as a list is refused. Python
  // objects are fully converted here because the exchange itself runs without the interpreter
  // lock.
  if constexpr (N == 2) {
    if (!frame::arg_dict(call[1], call.name(1)) || !py_to_json(call[1], body)) return nullptr;
  }
  // launch copies the client and builds the awaitable, which stays suspended until bridge::call
  // runs it. finish creates Python objects, so it comes after the call has returned.
  return finish(bridge::call(kOutboundCalls, launch(call.value(), std::move(path), std::move(body))),
                std::move(convert));
}

// Defines a signature named fn##_sig and a function fn, which the method tables below use as a
// pair. Adjacent literals join into the signature's name: "ServiceClient" and "get" give
// "ServiceClient.get()". N serves as both the signature's count and exchange's template argument.
// The lambda takes the client by reference; the copy is made when it is passed to the coroutine's
// by-value parameter.
#define QUORVEL_EXCHANGE(fn, Py, cls, name, N, params, op, coroutine, convert)               \
  constexpr frame::Signature fn##_sig{cls "." name "()", params, N};                         \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    return exchange<Py, N>(                                                                  \
        fn##_sig, self, args, nargs, kwnames,                                                \
        [](const typename Py::Value& c, std::string p, core::Value b) {                      \
          return coroutine(c, op, std::move(p), std::move(b));                               \
        },                                                                                   \
        convert);                                                                            \
  }

// The coroutine of each expansion has to accept the Value of its Python class: json_op and raw_op
// go with PyServiceClient, typed_op with PyJsonServiceClient. The converter must likewise fit the
// outcome, json_result for JSON and raw_result for a raw response.
QUORVEL_EXCHANGE(sc_get, PyServiceClient, "ServiceClient", "get", 1, kPathParams, Op::Get, json_op, json_result)
QUORVEL_EXCHANGE(sc_delete, PyServiceClient, "ServiceClient", "delete", 1, kPathParams, Op::Delete, json_op,
                 json_result)
QUORVEL_EXCHANGE(sc_put, PyServiceClient, "ServiceClient", "put", 2, kBodyParams, Op::Put, json_op, json_result)
QUORVEL_EXCHANGE(sc_post, PyServiceClient, "ServiceClient", "post", 2, kBodyParams, Op::Post, json_op, json_result)
QUORVEL_EXCHANGE(sc_get_raw, PyServiceClient, "ServiceClient", "get_raw", 1, kPathParams, Op::Get, raw_op, raw_result)
QUORVEL_EXCHANGE(sc_post_raw, PyServiceClient, "ServiceClient", "post_raw", 2, kBodyParams, Op::Post, raw_op,
                 raw_result)
QUORVEL_EXCHANGE(js_get, PyJsonServiceClient, "JsonServiceClient", "get_typed", 1, kPathParams, Op::Get, typed_op,
                 json_result)
QUORVEL_EXCHANGE(js_delete, PyJsonServiceClient, "JsonServiceClient", "delete_typed", 1, kPathParams, Op::Delete,
                 typed_op, json_result)
QUORVEL_EXCHANGE(js_put, PyJsonServiceClient, "JsonServiceClient", "put_typed", 2, kBodyParams, Op::Put, typed_op,
                 json_result)
QUORVEL_EXCHANGE(js_post, PyJsonServiceClient, "JsonServiceClient", "post_typed", 2, kBodyParams, Op::Post, typed_op,
                 json_result)

#undef QUORVEL_EXCHANGE

// The base URL as a repr shows it: credentials masked, nothing else changed.
std::string shown_base(const ServiceClient& c) { return common::redact::mask_url_secrets(c.base_url()); }

// The shared borrow lasts until the text is built. Of the client's state, the masked base URL
// alone is read, so the token and headers stay out of the repr.
PyObject* service_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyServiceClient::of(self)->borrow)) return nullptr;
  return frame::str("ServiceClient(base_url='" + shown_base(PyServiceClient::of(self)->value) +
                    "', ssrf_protection=enabled)");
}

// Reads the URL from the wrapped client, so both reprs mask it through shown_base.
PyObject* json_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyJsonServiceClient::of(self)->borrow)) return nullptr;
  return frame::str("JsonServiceClient(base_url='" + shown_base(PyJsonServiceClient::of(self)->value.client()) +
                    "', typed=True)");
}

// Python keeps pointers into a method table for as long as the type lives, hence static storage.
// The end_of_methods entry has to stay last, as the table carries no length.
PyMethodDef kServiceMethods[] = {
    frame::method<&sc_get>("get", sc_get_sig, "GET path; the parsed JSON body."),
    frame::method<&sc_put>("put", sc_put_sig, "PUT a dict as JSON to path; the parsed JSON body."),
    frame::method<&sc_post>("post", sc_post_sig, "POST a dict as JSON to path; the parsed JSON body."),
    frame::method<&sc_delete>("delete", sc_delete_sig, "DELETE path; the parsed JSON body."),
    frame::method<&sc_get_raw>("get_raw", sc_get_raw_sig, "GET path; the HttpResponse whatever its status."),
    frame::method<&sc_post_raw>("post_raw", sc_post_raw_sig,
                                "POST a dict as JSON to path; the HttpResponse whatever its status."),
    frame::end_of_methods(),
};

PyMethodDef kJsonMethods[] = {
    frame::method<&js_get>("get_typed", js_get_sig, "GET path; the decoded JSON body."),
    frame::method<&js_put>("put_typed", js_put_sig, "PUT a dict as JSON to path; the decoded JSON body."),
    frame::method<&js_post>("post_typed", js_post_sig, "POST a dict as JSON to path; the decoded JSON body."),
    frame::method<&js_delete>("delete_typed", js_delete_sig, "DELETE path; the decoded JSON body."),
    frame::end_of_methods(),
};

// The casts to void* hide the function types from the compiler, so each trampoline must have the
// exact shape its slot expects: a newfunc for Py_tp_new, a reprfunc for Py_tp_repr. The zero entry
// ends the list.
PyType_Slot kServiceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&service_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&service_repr>)},
    {0, nullptr},
};

PyType_Slot kJsonSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&json_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&json_repr>)},
    {0, nullptr},
};

// Shared by both class docs, between the introduction and the example; the final blank line
// separates it from the latter.
constexpr const char* kArgsDoc =
    "Args:\n    base_url: The service's base URL; paths are joined to it.\n    allowed_hosts: Optional allowlist of "
    "host names.\n    timeout_secs: Request timeout in seconds.\n    bearer_token: Sent as 'Authorization: Bearer "
    "<token>'; kept inside the client and never logged.\n    headers: Default headers sent with every request.\n\n";

}  // namespace

// The kind selects both the exception class and the payload type asked of get, whose pointer is
// used without a null check, so case and type must agree. InvalidHeader is handled after the
// switch, and a new kind needs its own case or it would be read as that payload.
void service_client_error_to_py(const ServiceClientError& error) {
  using K = ServiceClientError::Kind;
  using frame::ExceptionId;
  // Applied to response bodies alone; messages go in whole. A 512-byte body is kept as it is, a
  // 600-byte one is cut.
  auto cut = [](const std::string& body) { return clients::truncate_body(body, kMessageBodyBytes); };
  // Returns void, which is what allows `return raise(...)` in the cases below.
  auto raise = [](ExceptionId id, const std::string& text) { frame::raise(frame::exception(id), text); };
  switch (error.kind()) {
    case K::Http:
      return raise(ExceptionId::ServiceClientHttpError,
                   "http: " + error.get<ServiceClientError::Http>()->error.to_string());
    case K::Serialize:
      return raise(ExceptionId::ServiceClientSerializeError,
                   "serialize_request: " + error.get<ServiceClientError::Serialize>()->message);
    case K::Deserialize: {
      const auto* d = error.get<ServiceClientError::Deserialize>();
      return raise(ExceptionId::ServiceClientDeserializeError,
                   "deserialize_response status=" + std::to_string(d->status) + " error=" + d->message +
                       " body=" + cut(d->body));
    }
    // A 404 with the body "gone" reads "http_status status=404 body=gone".
    case K::HttpStatus: {
      const auto* s = error.get<ServiceClientError::HttpStatus>();
      return raise(ExceptionId::ServiceClientHttpStatusError,
                   "http_status status=" + std::to_string(s->status) + " body=" + cut(s->body));
    }
    case K::InvalidPath:
      return raise(ExceptionId::ServiceClientInvalidPathError,
                   "invalid_path: " + error.get<ServiceClientError::InvalidPath>()->message);
    case K::InvalidHeader: break;
  }
  raise(ExceptionId::ServiceClientInvalidHeaderError,
        "invalid_header: " + error.get<ServiceClientError::InvalidHeader>()->message);
}

// The doc is static, so the pointer from c_str() stays valid after this returns, and it is built
// once, on the first call. The explicit std::string is needed because kArgsDoc is a plain pointer
// and two pointers cannot be joined with +.
frame::ClassSpec ServiceClientClass::spec() {
  static const std::string doc =
      std::string(
          "Typed service-to-service HTTP client with SSRF protection: the typed methods take and return "
          "dicts (parsed JSON), the raw ones return HttpResponse.\n\n") +
      kArgsDoc +
      "Example:\n    client = ServiceClient('https://billing.example.com/v1', bearer_token=token,\n"
      "                           allowed_hosts=['billing.example.com'])\n"
      "    invoice = client.post('/invoices', {'amount': 10})\n    print(invoice['id'], invoice['status'])";
  // The class doc is made from kServiceNewSig, the signature service_new parses with, so a changed
  // parameter reaches both.
  return {"builtins.ServiceClient", frame::class_doc("ServiceClient", kServiceNewSig, doc.c_str()), kServiceMethods,
          nullptr, kServiceSlots};
}

frame::ClassSpec JsonServiceClientClass::spec() {
  static const std::string doc =
      std::string(
          "From Python identical to ServiceClient; inside, the exchanges go through the typed client's "
          "decoder over a JSON-value contract, so decoding failures are ServiceClientDeserializeError.\n\n") +
      kArgsDoc +
      "Example:\n    client = JsonServiceClient('https://users.example.com/api')\n"
      "    user = client.get_typed('/users/42')";
  // Pairs the JSON signature, method table and slots; taking one from the ServiceClient set would
  // bind functions that expect the other class's value.
  return {"builtins.JsonServiceClient", frame::class_doc("JsonServiceClient", kJsonNewSig, doc.c_str()), kJsonMethods,
          nullptr, kJsonSlots};
}

}  // namespace quorvel::python::platform
