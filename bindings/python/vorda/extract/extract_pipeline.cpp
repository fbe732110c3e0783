#include "vorda/extract/extract_pipeline.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/python_call.hpp"
#include "common/log.hpp"
#include "convert/convert.hpp"
#include "core/value/json.hpp"
#include "net/http_status.hpp"
#include "vorda/error/error_response.hpp"
#include "vorda/extract/multipart.hpp"
#include "vorda/extract/multipart_classes.hpp"
#include "vorda/python_handlers.hpp"
#include "vorda/router/body.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
namespace log = common::log;
using frame::Ref;
using vorda::Response;

constexpr const char* kTarget = "_quorvel::vorda_extract";

// {"error": {"code": <reason phrase, or "ERROR">, "message": <message>}}
Response extract_error(int status, std::string message) {
  std::string phrase = net::status_text(status);
  const std::size_t blank = phrase.find(' ');
  phrase = blank == std::string::npos ? std::string() : phrase.substr(blank + 1);
  if (phrase.empty() || phrase.front() == '<') phrase = "ERROR";
  core::ValueMap inner;
  inner.insert("code", core::Value(std::move(phrase)));
  inner.insert("message", core::Value(std::move(message)));
  core::ValueMap body;
  body.insert("error", core::Value(std::move(inner)));
  return Response::json(status, core::json::write(body));
}

// A parameter's value, or the answer that ends the request.
using Computed = std::variant<Ref, Response>;

// "<qualified type>: <str>" of the pending error, cleared.
std::string error_text() { return frame::take_error_text(true); }

bool contains_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

struct Snapshot {
  std::uint64_t key;
  Ref replacement;
};

class Worker {
 public:
  Worker(const ExtractHandlerSpec& spec, const vorda::Request& request) : spec_(spec), request_(request) {}

  Response run() {
    take_override_snapshot();
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return extract_error(500, "kwargs build: " + error_text());
    for (const ExtractParam& param : spec_.params) {
      Computed value = compute(param);
      if (auto* answer = std::get_if<Response>(&value)) return std::move(*answer);
      Ref& v = std::get<Ref>(value);
      if (PyDict_SetItemString(kwargs.get(), param.name.c_str(), v.get()) != 0) {
        return extract_error(500, "kwargs build: " + error_text());
      }
    }
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return extract_error(500, "kwargs build: " + error_text());
    Ref result = Ref::steal(PyObject_Call(spec_.callable.get(), empty.get(), kwargs.get()));
    if (result) result = complete(std::move(result));
    if (!result) return handler_exception();
    return convert_result(result.get());
  }

 private:
  // Copied once, so a change made while this request runs reaches the next.
  void take_override_snapshot() {
    bool any = false;
    for (const ExtractParam& p : spec_.params) any = any || p.kind == ExtractParamKind::Depends;
    if (!any || !spec_.overrides) return;
    std::lock_guard lock(spec_.overrides->mu);
    for (const auto& [key, entry] : spec_.overrides->map) {
      overrides_.push_back({key, Ref::borrow(entry.replacement.get())});
    }
  }

  // A coroutine run to its end on a fresh event loop of this thread.
  static Ref complete(Ref value) {
    if (!PyCoro_CheckExact(value.get())) return value;
    Ref asyncio = Ref::steal(PyImport_ImportModule("asyncio"));
    if (!asyncio) return Ref();
    return Ref::steal(PyObject_CallMethod(asyncio.get(), "run", "O", value.get()));
  }

  Computed compute(const ExtractParam& param) {
    switch (param.kind) {
      case ExtractParamKind::Headers: return headers_value();
      case ExtractParamKind::Bytes:
        return Ref::steal(
            PyBytes_FromStringAndSize(request_.body.data(), static_cast<Py_ssize_t>(request_.body.size())));
      case ExtractParamKind::State: return Ref::borrow(spec_.state ? spec_.state.get() : Py_None);
      case ExtractParamKind::Depends: return dependency(param);
      case ExtractParamKind::Request: return request_object();
      case ExtractParamKind::Multipart: return multipart();
      case ExtractParamKind::Path: return path_value(param);
      case ExtractParamKind::Query: return query_value(param);
      case ExtractParamKind::TypedHeader: return typed_header(param);
      case ExtractParamKind::Plain: return json_body();
    }
    return extract_error(500, "kwargs build: unknown parameter kind");
  }

  // A conversion that failed: the client sees "invalid input" only.
  Response coercion_failed(std::string_view extractor) {
    std::string why;
    if (Ref exc = frame::take_error()) why = exception_text(exc.get());
    log::debug(kTarget, "vorda.endpoint_extract.coercion_failed",
               {{"handler", spec_.name}, {"extractor", std::string(extractor)}, {"error", why}});
    return extract_error(400, "invalid input");
  }

  // A str, or the value through the converter; "invalid input" on a raise.
  Computed converted(const ExtractParam& param, std::string_view raw, std::string_view extractor) {
    if (contains_nul(raw)) {
      PyErr_SetString(PyExc_ValueError, "captured value contains an embedded NUL byte");
      return coercion_failed(extractor);
    }
    Ref text = Ref::steal(frame::str(raw));
    if (!text) return coercion_failed(extractor);
    if (!param.type_arg) return text;
    Ref out = Ref::steal(PyObject_CallOneArg(param.type_arg.get(), text.get()));
    if (!out) return coercion_failed(extractor);
    return out;
  }

  // A CIMultiDict of every header, names in lower case, in arrival order.
  Computed headers_value() {
    Ref dict = build_headers();
    if (!dict) return extract_error(500, "build headers: " + error_text());
    return dict;
  }

  Ref build_headers() {
    Ref multidict = Ref::steal(PyImport_ImportModule("multidict"));
    if (!multidict) {
      const std::string why = frame::take_error_text(false);
      PyErr_SetString(PyExc_ImportError, ("multidict>=6.0 is required for extractor handlers: " + why).c_str());
      return Ref();
    }
    Ref dict = Ref::steal(PyObject_CallMethod(multidict.get(), "CIMultiDict", nullptr));
    if (!dict) return Ref();
    Ref add = Ref::steal(PyObject_GetAttrString(dict.get(), "add"));
    if (!add) return Ref();
    for (const net::Header& h : request_.headers) {
      std::string lower = h.name;
      for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      Ref name = Ref::steal(frame::str(lower));
      Ref value = Ref::steal(vorda::is_visible_header_value(h.value)
                                 ? frame::str(h.value)
                                 : PyBytes_FromStringAndSize(h.value.data(), static_cast<Py_ssize_t>(h.value.size())));
      if (!name || !value) return Ref();
      PyObject* argv[] = {name.get(), value.get()};
      Ref done = Ref::steal(PyObject_Vectorcall(add.get(), argv, 2, nullptr));
      if (!done) return Ref();
    }
    return dict;
  }

  // The query as name -> first value; NUL refused.
  Ref query_dict(bool& had_nul) {
    had_nul = false;
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return Ref();
    for (auto& [name, value] : vorda::form_query_pairs(request_.query())) {
      if (contains_nul(name) || contains_nul(value)) {
        had_nul = true;
        return Ref();
      }
      Ref k = Ref::steal(frame::str(name));
      if (!k) return Ref();
      const int present = PyDict_Contains(dict.get(), k.get());
      if (present < 0) return Ref();
      if (present == 1) continue;
      Ref v = Ref::steal(frame::str(value));
      if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return Ref();
    }
    return dict;
  }

  Computed query_value(const ExtractParam& param) {
    bool had_nul = false;
    Ref dict = query_dict(had_nul);
    if (had_nul) PyErr_SetString(PyExc_ValueError, "captured value contains an embedded NUL byte");
    if (!dict) return coercion_failed("Query");
    if (!param.type_arg) return dict;
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return coercion_failed("Query");
    Ref out = Ref::steal(PyObject_Call(param.type_arg.get(), empty.get(), dict.get()));
    if (!out) return coercion_failed("Query");
    return out;
  }

  Computed path_value(const ExtractParam& param) {
    for (const vorda::PathParam& p : request_.params) {
      if (p.name == param.name) return converted(param, p.value, "Path");
    }
    return Ref::borrow(Py_None);
  }

  static bool is_token(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
      if (!ok) return false;
    }
    return true;
  }

  Computed typed_header(const ExtractParam& param) {
    std::string name = param.name;
    for (char& c : name) c = c == '_' ? '-' : c;
    if (!is_token(name)) return Ref::borrow(Py_None);
    std::optional<std::string_view> value = request_.visible_header(name);
    if (!value) return Ref::borrow(Py_None);
    return converted(param, *value, "TypedHeader");
  }

  Computed request_object() {
    if (request_obj_) return Ref::borrow(request_obj_.get());
    Ref extractors = Ref::steal(PyImport_ImportModule("quorvel.vorda.extractors"));
    if (!extractors) {
      const std::string why = frame::take_error_text(false);
      return extract_error(500, "build request: ImportError: quorvel.vorda.extractors is required for Request handlers: " +
                                    why);
    }
    Ref cls = Ref::steal(PyObject_GetAttrString(extractors.get(), "Request"));
    if (!cls) return extract_error(500, "build request: " + error_text());
    bool had_nul = false;
    Ref query = query_dict(had_nul);
    if (had_nul) {
      PyErr_SetString(PyExc_ValueError, "captured value contains an embedded NUL byte");
      return coercion_failed("Request");
    }
    if (!query) return extract_error(500, "build request: " + error_text());
    Ref headers = build_headers();
    if (!headers) return extract_error(500, "build request: " + error_text());
    Ref cookies = Ref::steal(PyDict_New());
    Ref params = Ref::steal(PyDict_New());
    Ref kw = Ref::steal(PyDict_New());
    if (!cookies || !params || !kw) return extract_error(500, "build request: " + error_text());
    if (std::optional<std::string_view> cookie = request_.header("cookie")) {
      std::string_view rest = *cookie;
      while (true) {
        const std::size_t semi = rest.find(';');
        std::string_view piece = rest.substr(0, semi);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (!piece.empty()) {
          const std::size_t eq = piece.find('=');
          const std::string_view k = piece.substr(0, eq);
          const std::string_view v = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
          if (contains_nul(k) || contains_nul(v)) {
            PyErr_SetString(PyExc_ValueError, "captured value contains an embedded NUL byte");
            return coercion_failed("Request");
          }
          Ref pk = Ref::steal(frame::str(k));
          Ref pv = Ref::steal(frame::str(v));
          if (!pk || !pv || PyDict_SetItem(cookies.get(), pk.get(), pv.get()) != 0) {
            return extract_error(500, "build request: " + error_text());
          }
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
    }
    for (const vorda::PathParam& p : request_.params) {
      if (contains_nul(p.name) || contains_nul(p.value)) {
        PyErr_SetString(PyExc_ValueError, "captured value contains an embedded NUL byte");
        return coercion_failed("Request");
      }
      Ref pk = Ref::steal(frame::str(p.name));
      Ref pv = Ref::steal(frame::str(p.value));
      if (!pk || !pv || PyDict_SetItem(params.get(), pk.get(), pv.get()) != 0) {
        return extract_error(500, "build request: " + error_text());
      }
    }
    const std::string_view target = request_.target;
    const bool has_query = target.find('?') != std::string_view::npos;
    Ref method = Ref::steal(frame::str(request_.method));
    Ref path = Ref::steal(frame::str(request_.path()));
    Ref raw_query = has_query ? Ref::steal(frame::str(request_.query())) : Ref::borrow(Py_None);
    if (!method || !path || !raw_query) return extract_error(500, "build request: " + error_text());
    const std::pair<const char*, PyObject*> fields[] = {
        {"method", method.get()},   {"path", path.get()},   {"raw_query", raw_query.get()},
        {"query", query.get()},     {"headers", headers.get()}, {"cookies", cookies.get()},
        {"path_params", params.get()},
    };
    for (const auto& [k, v] : fields) {
      if (PyDict_SetItemString(kw.get(), k, v) != 0) return extract_error(500, "build request: " + error_text());
    }
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return extract_error(500, "build request: " + error_text());
    Ref made = Ref::steal(PyObject_Call(cls.get(), empty.get(), kw.get()));
    if (!made) {
      if (PyErr_ExceptionMatches(PyExc_ValueError)) return coercion_failed("Request");
      return extract_error(500, "build request: " + error_text());
    }
    request_obj_ = Ref::borrow(made.get());
    return made;
  }

  Computed multipart() {
    auto parts = vorda::extract::parse_multipart(request_.headers, request_.body, vorda::extract::MultipartLimits{});
    if (!parts) return vorda::error_response(parts.error().to_vorda_error());
    Ref made = Ref::steal(make_multipart(std::move(*parts)));
    if (!made) return extract_error(500, "build Multipart: " + error_text());
    return made;
  }

  Computed json_body() {
    if (request_.body.empty()) return Ref::steal(PyDict_New());
    auto parsed = core::json::read(request_.body);
    if (!parsed) {
      return extract_error(400, "parse body as JSON object: ValueError: parse JSON: " + parsed.error().to_string());
    }
    if (parsed->as_object() == nullptr) {
      return extract_error(400,
                           "parse body as JSON object: ValueError: request body must be a JSON object for "
                           "inputs-dict handlers");
    }
    Ref dict = Ref::steal(value_to_py(*parsed));
    if (!dict) return extract_error(400, "parse body as JSON object: " + error_text());
    return dict;
  }

  Computed dependency(const ExtractParam& param) {
    PyObject* key = param.dependable.get();
    const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    const std::string dep_key = std::to_string(id);
    if (param.use_cache) {
      for (const auto& [k, v] : cache_) {
        if (k == key) {
          log::debug(kTarget, "vorda.depends.resolved",
                     {{"dep_name", param.dependency_name}, {"dep_key", dep_key}, {"cached", "true"}});
          return Ref::borrow(v.get());
        }
      }
    }
    PyObject* target = key;
    for (const Snapshot& s : overrides_) {
      if (s.key == id) target = s.replacement.get();
    }
    Ref value = Ref::steal(PyObject_CallNoArgs(target));
    if (value) value = complete(std::move(value));
    if (!value) return handler_exception();
    if (param.use_cache) cache_.emplace_back(key, Ref::borrow(value.get()));
    log::debug(kTarget, "vorda.depends.resolved",
               {{"dep_name", param.dependency_name}, {"dep_key", dep_key}, {"cached", "false"}});
    return value;
  }

  // The pending exception as the answer.
  Response handler_exception() {
    Ref exc = frame::take_error();
    if (!exc) return extract_error(400, "<no exception set>");
    if (has_attr(exc.get(), "status_code") && has_attr(exc.get(), "body")) return typed_error(exc.get());
    return handler_error(exception_text(exc.get()));
  }

  Response handler_error(std::string text) {
    log::warn(kTarget, "vorda.handler_extract.error", {{"handler", spec_.name}, {"error", text}});
    return extract_error(400, std::move(text));
  }

  static bool has_attr(PyObject* o, const char* name) {
    const int r = PyObject_HasAttrString(o, name);
    PyErr_Clear();
    return r == 1;
  }

  Response typed_error(PyObject* exc) {
    int status = 500;
    if (Ref code = Ref::steal(PyObject_GetAttrString(exc, "status_code"))) {
      const unsigned long n = PyLong_Check(code.get()) ? PyLong_AsUnsignedLong(code.get()) : 0;
      if (PyErr_Occurred()) {
        PyErr_Clear();
      } else if (n >= 100 && n <= 999) {
        status = static_cast<int>(n);
      }
    } else {
      PyErr_Clear();
    }
    std::string body;
    if (Ref raw = Ref::steal(PyObject_GetAttrString(exc, "body"))) {
      core::Value value;
      if (py_to_value(raw.get(), value)) {
        body = core::json::write(value);
      } else {
        PyErr_Clear();
        if (PyUnicode_Check(raw.get())) {
          Py_ssize_t n = 0;
          if (const char* u = PyUnicode_AsUTF8AndSize(raw.get(), &n)) {
            body = core::json::write(core::Value(std::string(u, static_cast<std::size_t>(n))));
          } else {
            PyErr_Clear();
          }
        }
      }
    } else {
      PyErr_Clear();
    }
    if (body.empty()) {
      body = R"({"error":{"code":"HANDLER_ERROR","message":"handler raised VordaHandlerError"}})";
    }
    log::info(kTarget, "vorda.handler_extract.raised", {{"handler", spec_.name}, {"status", std::to_string(status)}});
    return Response::json(status, std::move(body));
  }

  Response convert_result(PyObject* result) {
    if (result == Py_None) {
      Response r;
      r.status = 204;
      return r;
    }
    int status = 200;
    PyObject* payload = result;
    if (PyTuple_CheckExact(result) && PyTuple_GET_SIZE(result) == 2) {
      PyObject* first = PyTuple_GET_ITEM(result, 0);
      const unsigned long n = PyLong_Check(first) ? PyLong_AsUnsignedLong(first) : 0;
      if (!PyLong_Check(first) || PyErr_Occurred() || n > 65535) {
        PyErr_Clear();
        return handler_error("handler returned 2-tuple; first element must be int status code");
      }
      payload = PyTuple_GET_ITEM(result, 1);
      status = static_cast<int>(n);
    }
    // A tuple of another length answers as the array of its items.
    Ref as_list;
    if (payload == result && PyTuple_Check(result)) {
      as_list = Ref::steal(PySequence_List(result));
      if (!as_list) return handler_exception();
      payload = as_list.get();
    }
    core::Value value;
    if (!py_to_value(payload, value)) return handler_exception();
    if (status < 100 || status > 999) return handler_error("invalid status: " + std::to_string(status));
    return Response::json(status, core::json::write(value));
  }

  const ExtractHandlerSpec& spec_;
  const vorda::Request& request_;
  std::vector<Snapshot> overrides_;
  std::vector<std::pair<PyObject*, Ref>> cache_;
  Ref request_obj_;
};

// The worker step as one callback-pool job: the lock is taken once for the
// whole request.
struct ExtractBody {
  using Result = Response;
  std::shared_ptr<const ExtractHandlerSpec> spec;
  std::shared_ptr<const vorda::Request> request;

  Response operator()() const { return Worker(*spec, *request).run(); }
  void release_python() noexcept {}
  static Response unavailable(std::string why) { return extract_error(500, "handler task panicked: " + why); }
  static Response cancelled() { return extract_error(500, "handler task panicked: the request was cancelled"); }
};

asio::awaitable<Response> answered(Response response) { co_return response; }

}  // namespace

// Not a coroutine itself: the job's body goes straight into python_call, as
// every handler-like call hands it, with no temporary living across a
// suspension of ours.
asio::awaitable<Response> PythonExtractHandler::run(vorda::Request request) const {
  if (request.body.size() > vorda::extract::kExtractorBodyCap) {
    return answered(vorda::error_response(
        vorda::extract::MultipartError::body_too_large(vorda::extract::kExtractorBodyCap, 16777216).to_vorda_error()));
  }
  return python_call(ExtractBody{spec_, std::make_shared<const vorda::Request>(std::move(request))});
}

}  // namespace quorvel::python::platform
