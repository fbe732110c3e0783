// HttpClient and HttpResponse: argument conversion, one bridge call per
// request, and the response record as Python values.
#include "vorda/http_client_classes.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
namespace clients = vorda::clients;
using Outcome = Result<clients::HttpResponse, clients::HttpClientError>;

// The coroutine owns its client copy and texts, so the operation stays
// whole even when the caller's wait ends first.
asio::awaitable<Outcome> send(clients::HttpClient client, std::string method, std::string url,
                              std::optional<clients::HeaderMap> headers, std::optional<std::string> body) {
  // The parameters are taken by value so that they live in the coroutine frame; reference
  // parameters could dangle once run() has returned while the request is still suspended.
  co_return co_await client.request(std::move(method), std::move(url), std::move(headers), std::move(body));
}

// A response becomes a new HttpResponse object, and an error becomes a raised HttpClientError
// carrying its to_string() text. Neither lambda has a value to work on when the optional is empty,
// so that case is left to outcome_to_py.
PyObject* finish(std::optional<Outcome> outcome) {
  return outcome_to_py(
      std::move(outcome), [](clients::HttpResponse r) { return PyHttpResponse::create(std::move(r)); },
      [](const clients::HttpClientError& e) {
        frame::raise(frame::exception(frame::ExceptionId::HttpClientError), e.to_string());
      });
}

// A whole number of seconds as the client's millisecond limit, saturating.
std::chrono::milliseconds seconds_limit(std::uint64_t seconds) {
  // The largest whole number of seconds whose millisecond count still fits the clock's rep. With a
  // 64-bit rep this is 9223372036854775, which converts to 9223372036854775000 ms; one second more
  // would not fit.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
  // This test has to come before the cast and conversion below, because multiplying a larger value
  // by 1000 would overflow a signed integer.
  if (seconds > kMax) return std::chrono::milliseconds::max();
  // The return type converts seconds to milliseconds without loss, so 30 becomes 30000 ms.
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

// The defaults here are text. The values used are the initialisers in client_new (30 and 3), so a
// changed default has to be changed in both places.
constexpr frame::Param kNewParams[] = {
    {"allowed_hosts", false, "None"}, {"timeout_secs", false, "30"}, {"max_retries", false, "3"}};
constexpr frame::Signature kNewSig{"HttpClient.__new__()", kNewParams, 3};

// Every argument is converted before a client is built, so a failed conversion returns with its
// exception set and no half-configured object.
PyObject* client_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::optional<std::vector<std::string>> hosts;
  std::uint64_t timeout = 30;
  std::uint32_t retries = 3;
  if (!arg_allowed_hosts(a[0], a.name(0), hosts)) return nullptr;
  // An omitted argument is a null slot and keeps the default above. An explicit None is not null,
  // so it goes on to the integer conversion, unlike allowed_hosts, where None means not given.
  if (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), timeout)) return nullptr;
  if (a[2] != nullptr && !frame::arg_u32(a[2], a.name(2), retries)) return nullptr;
  auto client = clients::HttpClient().with_timeout(seconds_limit(timeout)).with_max_retries(retries);
  // Without a given list the client keeps its own setting. An empty list is different from None:
  // it still sets `hosts`, so with_allowed_hosts is called with an empty vector.
  if (hosts) client = std::move(client).with_allowed_hosts(std::move(*hosts));
  return PyHttpClient::create_in(type, std::move(client));
}

// One request: `method` fixed by the verb, or the caller's for request().
PyObject* run(PyObject* self, std::string method, std::string url, std::optional<clients::HeaderMap> headers,
              std::optional<std::string> body) {
  // The copy is made before bridge::call, so the coroutine never refers to `self`, whose lifetime
  // belongs to Python.
  clients::HttpClient copy = PyHttpClient::of(self)->value;
  // Calling send() only creates the suspended coroutine; bridge::call drives it under the
  // kOutboundCalls policy, and finish() turns what comes back into a Python object or an
  // exception.
  return finish(bridge::call(
      kOutboundCalls, send(std::move(copy), std::move(method), std::move(url), std::move(headers), std::move(body))));
}

constexpr frame::Param kUrlParams[] = {{"url"}};
constexpr frame::Signature kGetSig{"HttpClient.get()", kUrlParams, 1};
constexpr frame::Signature kDeleteSig{"HttpClient.delete()", kUrlParams, 1};
constexpr frame::Param kBodyParams[] = {{"url"}, {"body"}};
constexpr frame::Signature kPutSig{"HttpClient.put()", kBodyParams, 2};
constexpr frame::Signature kPostSig{"HttpClient.post()", kBodyParams, 2};
constexpr frame::Param kRequestParams[] = {{"method"}, {"url"}, {"headers", false, "None"}, {"body", false, "None"}};
constexpr frame::Signature kRequestSig{"HttpClient.request()", kRequestParams, 4};

// The signature and verb are template arguments because a method table entry holds a plain
// function with no room for extra data; each verb gets its own instantiation. The signature must
// have exactly one parameter, matching the 1 in MethodCall.
template <const frame::Signature& Sig, const char* Method>
PyObject* without_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHttpClient, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string url;
  if (!frame::arg_text(call[0], call.name(0), url)) return nullptr;
  return run(self, Method, std::move(url), std::nullopt, std::nullopt);
}

// The body is sent as the text given; nothing here parses it as JSON or adds headers. Callers who
// need headers use request().
template <const frame::Signature& Sig, const char* Method>
PyObject* with_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHttpClient, 2> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string url;
  std::string body;
  // Conversion stops at the first failure, so a bad url is reported even when body is bad too.
  if (!frame::arg_text(call[0], call.name(0), url) || !frame::arg_text(call[1], call.name(1), body)) return nullptr;
  return run(self, Method, std::move(url), std::nullopt, std::move(body));
}

// These are named arrays because a string literal cannot be a template argument, while an array
// with static storage can.
constexpr char kGet[] = "GET";
constexpr char kPut[] = "PUT";
constexpr char kPost[] = "POST";
constexpr char kDelete[] = "DELETE";

PyObject* request(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHttpClient, 4> call;
  if (!call.begin(kRequestSig, self, args, nargs, kwnames)) return nullptr;
  std::string method;
  std::string url;
  std::optional<StringMap> given;
  std::optional<std::string> body;
  if (!frame::arg_text(call[0], call.name(0), method) || !frame::arg_text(call[1], call.name(1), url) ||
      !py_dict_to_string_map(call[2], call.name(2), std::nullopt, given) ||
      !frame::arg_optional_str(call[3], call.name(3), body)) {
    return nullptr;
  }
  std::optional<clients::HeaderMap> headers;
  // The pairs are copied by range, so the two map types need not be the same. If `given` is unset,
  // `headers` stays unset as well; an empty map gives a set but empty HeaderMap.
  if (given) headers.emplace(given->begin(), given->end());
  return run(self, std::move(method), std::move(url), std::move(headers), std::move(body));
}

// The text is constant and reads nothing from the object, so it does not reflect the hosts,
// timeout or retries of a particular client.
PyObject* client_repr(PyObject*) { return frame::str("HttpClient(ssrf_protection=enabled)"); }

// Python keeps pointers into this table, so it needs static storage, and it finds the end by the
// closing entry, which must stay last.
PyMethodDef kClientMethods[] = {
    frame::method<&without_body<kGetSig, kGet>>("get", kGetSig, "Send a GET request to url."),
    frame::method<&with_body<kPutSig, kPut>>("put", kPutSig, "Send a PUT request with a JSON body to url."),
    frame::method<&with_body<kPostSig, kPost>>("post", kPostSig, "Send a POST request with a JSON body to url."),
    frame::method<&without_body<kDeleteSig, kDelete>>("delete", kDeleteSig, "Send a DELETE request to url."),
    frame::method<&request>("request", kRequestSig,
                            "Send a request with the method as given, optional headers and an optional body."),
    frame::end_of_methods(),
};

PyType_Slot kClientSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&client_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&client_repr>)},
    {0, nullptr},
};

// The borrow is held until `f` has returned. `f` should therefore build a new Python object and
// not hand out anything that points into the record.
template <class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyHttpResponse::of(self)->borrow)) return nullptr;
  return f(PyHttpResponse::of(self)->value);
}

PyObject* status(PyObject* self) {
  return read(self, [](const clients::HttpResponse& r) { return PyLong_FromUnsignedLong(r.status); });
}

PyObject* headers(PyObject* self) {
  return read(self, [](const clients::HttpResponse& r) -> PyObject* {
    frame::Ref d = frame::Ref::steal(PyDict_New());
    if (!d) return nullptr;
    for (const auto& [name, value] : r.headers) {
      frame::Ref v = frame::Ref::steal(frame::str(value));
      // PyDict_SetItemString takes its own reference, so `v` drops its one at the end of each
      // round. On failure the early return also releases the partly filled dict through `d`.
      if (!v || PyDict_SetItemString(d.get(), name.c_str(), v.get()) != 0) return nullptr;
    }
    return d.release();
  });
}

PyObject* body(PyObject* self) {
  return read(self, [](const clients::HttpResponse& r) { return frame::str(r.body); });
}

PyObject* response_repr(PyObject* self) {
  return read(self, [](const clients::HttpResponse& r) {
    // size() counts bytes, not characters: a body of "é" shows body_len=2, while len() of the body
    // attribute gives 1.
    return frame::str("HttpResponse(status=" + std::to_string(r.status) +
                      ", body_len=" + std::to_string(r.body.size()) + ")");
  });
}

PyGetSetDef kResponseGetSets[] = {
    frame::getter<&status>("status", "The HTTP status code."),
    frame::getter<&headers>("headers", "The response headers, a new dict on every read."),
    frame::getter<&body>("body", "The response body (a UTF-8 string)."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new slot, in contrast to kClientSlots; responses come from finish() through
// PyHttpResponse::create.
PyType_Slot kResponseSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&response_repr>)},
    {0, nullptr},
};

}  // namespace

bool arg_allowed_hosts(PyObject* o, const char* param, std::optional<std::vector<std::string>>& out) {
  // `out` is left untouched here, so the caller must pass in an empty optional for None to mean
  // "no list".
  if (!frame::given(o)) return true;
  // Filling a local vector first means a list that fails partway leaves `out` unchanged.
  std::vector<std::string> hosts;
  if (!arg_str_list(o, param, hosts)) return false;
  out = std::move(hosts);
  return true;
}

frame::ClassSpec HttpClientClass::spec() {
  // kNewSig serves both this docstring and the parsing in client_new, so the documented parameters
  // follow the parsed ones.
  return {"builtins.HttpClient",
          frame::class_doc("HttpClient", kNewSig,
                           "Outbound HTTP client with SSRF protection that is always active: private, loopback and "
                           "link-local addresses and cloud metadata endpoints are refused before any connection is "
                           "attempted.\n\nArgs:\n    allowed_hosts: Optional allowlist of host names.\n    "
                           "timeout_secs: Request timeout in seconds.\n    max_retries: Retries after connection and "
                           "timeout errors."),
          kClientMethods, nullptr, kClientSlots};
}

frame::ClassSpec HttpResponseClass::spec() {
  return {"builtins.HttpResponse",
          "An outbound HTTP response.\n\nAttributes:\n    status: The status code.\n    headers: The headers (dict of "
          "str).\n    body: The body (a UTF-8 string).",
          nullptr, kResponseGetSets, kResponseSlots};
}

}  // namespace quorvel::python::platform
