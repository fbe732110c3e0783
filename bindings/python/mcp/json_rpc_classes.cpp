// The JSON-RPC record classes. Reprs insert texts as they are, without
// escaping, except a string id inside a request's or response's repr, which
// shows in the debug rendering (Some(String("it's"))); the "jsonrpc" member
// of a record read from text is kept whatever string it holds.
#include "mcp/json_rpc_classes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/hash.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "mcp/json_payload.hpp"
#include "mcp/record_methods.hpp"

namespace quorvel::python::mcp_area {
namespace {

using mcp::JsonRpcError;
using mcp::JsonRpcId;
using mcp::JsonRpcRequest;
using mcp::JsonRpcResponse;

// ---------------------------------------------------------------------------
// Shared conversions

// An int by the interpreter's signed 64-bit conversion, else a str; `out`
// stays empty (no error set) for anything else. False only for a Python
// error past that choice (a str the UTF-8 codec refuses).
bool int_or_str_id(PyObject* obj, std::optional<JsonRpcId>& out) {
  // Being the C API's conversion rather than an exact type test, this takes a bool too: True
  // becomes the numeric id 1. No exception may be pending on entry, because the next test reads a
  // pending one as a failed conversion.
  const long long n = PyLong_AsLongLong(obj);
  // -1 is both a legal id and the C API's error return, so only a pending exception tells them
  // apart. The int -1 gives n == -1 with nothing pending and is accepted; a str gives -1 with a
  // TypeError pending and goes on below.
  if (n != -1 || PyErr_Occurred() == nullptr) {
    out = JsonRpcId::number(n);
    return true;
  }
  // This drops whatever the conversion raised, including the OverflowError of an int such as
  // 2**63. That int is not a str either, so `out` stays empty and the caller reports its own
  // ValueError instead of the overflow.
  PyErr_Clear();
  if (!PyUnicode_Check(obj)) return true;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  // A str with a lone surrogate has no UTF-8 form. The codec's exception is left set and reaches
  // Python as it is, unlike the conversion error cleared above.
  if (text == nullptr) return false;
  // The buffer belongs to the str object, so the id takes its own copy. Passing the size keeps any
  // embedded NUL, where a plain C string would stop short.
  out = JsonRpcId::string(std::string(text, static_cast<std::size_t>(size)));
  return true;
}

// None (or left out) is no id.
bool optional_id(PyObject* obj, std::optional<JsonRpcId>& out) {
  // Success with `out` untouched: callers pass the empty optional of a fresh record, and it stays
  // empty.
  if (!frame::given(obj)) return true;
  JsonRpcId id;
  // Reading into a local first means `out` is assigned only after the conversion has succeeded.
  if (!extract_json_rpc_id(obj, id)) return false;
  out = std::move(id);
  return true;
}

// None (or left out) is no payload.
bool optional_payload(PyObject* obj, std::string_view refusal, std::optional<core::Value>& out) {
  // None is dropped here before it can become a JSON null, so params=None and data=None mean an
  // absent member. response_success needs the null and therefore calls payload_from_py directly.
  if (!frame::given(obj)) return true;
  core::Value value;
  if (!payload_from_py(obj, refusal, value)) return false;
  out = std::move(value);
  return true;
}

// An absent payload and a stored JSON null both come out as None. Code that has to tell them apart
// must ask the optional itself, as response_is_success does.
PyObject* optional_payload_to_py(const std::optional<core::Value>& value) {
  return value ? payload_to_py(*value) : frame::none();
}

// Python gets a JsonRpcId here, not the bare int or str it may have passed in; value() gives that
// back.
PyObject* optional_id_to_py(const std::optional<JsonRpcId>& id) { return id ? PyJsonRpcId::create(*id) : frame::none(); }

// None, Some(Number(42)) or Some(String("req-1")).
std::string id_debug(const std::optional<JsonRpcId>& id) {
  if (!id) return "None";
  if (id->is_number()) return "Some(Number(" + std::to_string(id->as_number()) + "))";
  std::string out = "Some(String(";
  frame::append_debug_quoted(out, id->as_string());
  out += "))";
  return out;
}

PyObject* text_of(const std::string& json) { return frame::str(json); }

// ---------------------------------------------------------------------------
// JsonRpcId

constexpr frame::Param kIdNewParams[] = {{"value"}};
// The last number is the length of the parameter array and has to agree with the size of the
// frame::Args that parses the call. Arguments are then read by their position in that array.
constexpr frame::Signature kIdNewSig{"JsonRpcId.__new__()", kIdNewParams, 1};

PyObject* id_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kIdNewSig, args, nargs, kwnames)) return nullptr;
  std::optional<JsonRpcId> id;
  // This calls int_or_str_id and not extract_json_rpc_id, so passing an existing JsonRpcId to the
  // constructor is a ValueError, although requests and responses accept one as their id.
  if (!int_or_str_id(a[0], id)) return nullptr;
  // There are two kinds of failure: false above means a Python exception is already set, while an
  // empty id means none is, so one must be raised before returning nullptr.
  if (!id) {
    frame::raise(PyExc_ValueError, "id must be int or str");
    return nullptr;
  }
  // The object is made in the type that __new__ received. The static makers below have no such
  // type to pass on and use create instead.
  return PyJsonRpcId::create_in(type, std::move(*id));
}

PyObject* id_is_number(const JsonRpcId& id) { return frame::boolean(id.is_number()); }
PyObject* id_is_string(const JsonRpcId& id) { return frame::boolean(!id.is_number()); }
PyObject* id_value(const JsonRpcId& id) {
  return id.is_number() ? PyLong_FromLongLong(id.as_number()) : frame::str(id.as_string());
}
PyObject* id_to_json(const JsonRpcId& id) { return text_of(id.to_json()); }

// These signatures are objects at namespace scope because their addresses are passed as template
// arguments to reading and from_json, which requires static storage.
constexpr frame::Signature kIsNumberSig{"JsonRpcId.is_number()", {}, 0};
constexpr frame::Signature kIsStringSig{"JsonRpcId.is_string()", {}, 0};
constexpr frame::Signature kValueSig{"JsonRpcId.value()", {}, 0};
constexpr frame::Signature kIdToJsonSig{"JsonRpcId.to_json()", {}, 0};
constexpr frame::Signature kIdFromJsonSig{"JsonRpcId.from_json()", kJsonStrParam, 1};

constexpr frame::Param kNumberParams[] = {{"n"}};
constexpr frame::Signature kNumberSig{"JsonRpcId.number()", kNumberParams, 1};

PyObject* id_number(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::int64_t n = 0;
  // The short circuit matters: a[0] may be read only once parse has succeeded. Unlike the
  // constructor, number() has no second choice, so a str is not turned into a string id here.
  if (!a.parse(kNumberSig, args, nargs, kwnames) || !frame::arg_i64(a[0], a.name(0), n)) return nullptr;
  return PyJsonRpcId::create(JsonRpcId::number(n));
}

constexpr frame::Param kStringParams[] = {{"s"}};
constexpr frame::Signature kStringSig{"JsonRpcId.string()", kStringParams, 1};

PyObject* id_string(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view s;
  if (!a.parse(kStringSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), s)) return nullptr;
  // The view refers to text held by the argument, so the id is given a std::string of its own that
  // can outlive the call.
  return PyJsonRpcId::create(JsonRpcId::string(std::string(s)));
}

// SipHash-1-3 under the zero key over the variant's index as eight
// little-endian bytes, then the number as eight more, or the string's bytes
// and one 0xFF (so "ab" + "c" and "a" + "bc" never meet in a longer key).
Py_hash_t id_hash_of(const JsonRpcId& id) {
  std::string bytes;
  // Room for the longest form, so appending does not reallocate. A number needs 8 + 8 = 16 bytes;
  // the string "ab" needs 8 + 2 + 1 = 11 and reserves 16 + 3 = 19.
  bytes.reserve(16 + (id.is_number() ? 0 : id.as_string().size() + 1));
  // Shifting out the bytes one by one gives the same order on every machine, whatever its own byte
  // order. The number 300 (0x12C) is appended as 2C 01 and then six zero bytes.
  auto word = [&](std::uint64_t w) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((w >> (8 * i)) & 0xFF);
  };
  // The index separates the kinds, so the number 1 and the string "1" feed different bytes to the
  // hash. Reordering the variant's alternatives would change the bytes hashed for every id.
  word(id.value.index());
  if (id.is_number()) {
    // Conversion to unsigned is defined modulo 2^64, so a negative id hashes its two's complement
    // pattern: -1 becomes eight FF bytes. Shifting the signed value instead would not be the same
    // operation.
    word(static_cast<std::uint64_t>(id.as_number()));
  } else {
    bytes += id.as_string();
    bytes += '\xff';
  }
  const auto h = static_cast<Py_hash_t>(common::siphash13(0, 0, bytes));
  // Moving -1 to -2 may make two different ids share a hash, which is harmless because dicts and
  // sets also compare for equality.
  return h == -1 ? -2 : h;  // -1 means "error" to the interpreter
}

// This goes into the slot table directly, without a trampoline, and is noexcept, so a C++
// exception escaping it would end the process. Building the byte string can throw on allocation,
// hence the guard, with the slot's error value -1 as its fallback.
Py_hash_t id_hash(PyObject* self) noexcept {
  return frame::guarded<Py_hash_t>(-1, [&]() -> Py_hash_t {
    frame::SharedBorrow b;
    // The borrow lasts until the lambda returns, so the value is held for the whole of the
    // hashing.
    if (!b.take(PyJsonRpcId::of(self)->borrow)) return -1;
    return id_hash_of(PyJsonRpcId::of(self)->value);
  });
}

// The quotes are what tells the kinds apart: number 42 shows as JsonRpcId(42), string "42" as
// JsonRpcId('42'). As the text is not escaped, the result is not always valid Python source.
PyObject* id_repr(PyObject* self) {
  return frame::read_shared<PyJsonRpcId>(self, [](const JsonRpcId& id) {
    if (id.is_number()) return frame::str("JsonRpcId(" + std::to_string(id.as_number()) + ")");
    return frame::str("JsonRpcId('" + id.as_string() + "')");
  });
}

// The interpreter's method descriptors keep pointers into this array instead of copying it, so it
// must live as long as the type. The closing entry marks its end, as no length is passed along.
PyMethodDef kIdMethods[] = {
    frame::method<&reading<PyJsonRpcId, &kIsNumberSig, &id_is_number>>("is_number", kIsNumberSig,
                                                                       "Returns True if this is a numeric id."),
    frame::method<&reading<PyJsonRpcId, &kIsStringSig, &id_is_string>>("is_string", kIsStringSig,
                                                                       "Returns True if this is a string id."),
    frame::method<&reading<PyJsonRpcId, &kValueSig, &id_value>>("value", kValueSig,
                                                                "Returns the id value as a Python int or str."),
    frame::method<&reading<PyJsonRpcId, &kIdToJsonSig, &id_to_json>>("to_json", kIdToJsonSig,
                                                                      "Serialize to a JSON string."),
    frame::static_method<&id_number>("number", kNumberSig, "Create a numeric id."),
    frame::static_method<&id_string>("string", kStringSig, "Create a string id."),
    frame::static_method<&from_json<PyJsonRpcId, &kIdFromJsonSig, &mcp::json_rpc_id_from_json>>(
        "from_json", kIdFromJsonSig, "Deserialize from a JSON string."),
    frame::end_of_methods(),
};

// This is the one class of the four with a working hash, so ids can be dict keys and set members.
// The hash must cover nothing that equality ignores, or equal ids would land in different places.
PyType_Slot kIdSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&id_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&id_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(&id_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyJsonRpcId>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// JsonRpcError

constexpr frame::Param kErrorNewParams[] = {{"code"}, {"message"}, {"data", false}};
// The count of 3 includes the optional "data"; the false in the array marks it as one that may be
// left out.
constexpr frame::Signature kErrorNewSig{"JsonRpcError.__new__()", kErrorNewParams, 3};

PyObject* error_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kErrorNewSig, args, nargs, kwnames)) return nullptr;
  JsonRpcError error;
  std::string_view message;
  // The conversions run left to right and stop at the first failure, so a call with several bad
  // arguments reports the code first, then the message, then the data.
  if (!frame::arg_i32(a[0], a.name(0), error.code) || !frame::arg_str(a[1], a.name(1), message) ||
      !optional_payload(a[2], "invalid data JSON: ", error.data)) {
    return nullptr;
  }
  // Until here the message is only a view into the argument's text. The copy makes the record
  // independent of that str before it goes into the new object.
  error.message = std::string(message);
  return PyJsonRpcError::create_in(type, std::move(error));
}

// The shared end of all the ready-made errors. They carry no data, so their "data" attribute is
// None and to_dict() leaves that key out.
PyObject* new_error(std::int32_t code, std::string message) {
  return PyJsonRpcError::create(JsonRpcError{code, std::move(message), std::nullopt});
}

constexpr frame::Signature kParseErrorSig{"JsonRpcError.parse_error()", {}, 0};
constexpr frame::Signature kInvalidRequestSig{"JsonRpcError.invalid_request()", {}, 0};

// The signature, code and text are template arguments because a PyMethodDef entry holds a bare
// function pointer and has no place for extra values. Each combination becomes a function of its
// own.
template <const frame::Signature* Sig, std::int32_t Code, const char* Message>
PyObject* fixed_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  // Nothing is read from the arguments, but the call is still parsed against the empty signature
  // so that surplus arguments do not pass unnoticed.
  if (!a.parse(*Sig, args, nargs, kwnames)) return nullptr;
  return new_error(Code, Message);
}
// Named arrays are used because a string literal cannot be a template argument, while the address
// of an object with static storage can.
constexpr char kParseErrorText[] = "Parse error";
constexpr char kInvalidRequestText[] = "Invalid Request";

// The two arrays differ in the keyword Python callers use: method_not_found(method="x") but
// invalid_params(message="x"). Renaming an entry breaks callers that pass it by name.
constexpr frame::Param kMethodParams[] = {{"method"}};
constexpr frame::Param kMessageParams[] = {{"message"}};
constexpr frame::Signature kMethodNotFoundSig{"JsonRpcError.method_not_found()", kMethodParams, 1};
constexpr frame::Signature kInvalidParamsSig{"JsonRpcError.invalid_params()", kMessageParams, 1};
constexpr frame::Signature kInternalErrorSig{"JsonRpcError.internal_error()", kMessageParams, 1};

// An error of `Code` whose message is `Prefix` and the one text argument.
template <const frame::Signature* Sig, std::int32_t Code, const char* Prefix>
PyObject* text_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(*Sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  // For method_not_found("x") the prefix and argument join to "Method not found: x", with code
  // -32601.
  return new_error(Code, std::string(Prefix) + std::string(text));
}
constexpr char kMethodNotFoundPrefix[] = "Method not found: ";
constexpr char kNoPrefix[] = "";

// Attribute getters receive the Python object and do their own borrowing through read_shared.
// Functions taking the record itself, such as error_to_json, are wrapped by `reading` in the
// method tables instead.
PyObject* error_code(PyObject* self) {
  return frame::read_shared<PyJsonRpcError>(self, [](const JsonRpcError& e) { return PyLong_FromLong(e.code); });
}
PyObject* error_message(PyObject* self) {
  return frame::read_shared<PyJsonRpcError>(self, [](const JsonRpcError& e) { return frame::str(e.message); });
}
// The payload is converted anew on each read, so lists and dicts are fresh objects. Changing what
// e.data returned, as in e.data["k"] = 1, does not change the error.
PyObject* error_data(PyObject* self) {
  return frame::read_shared<PyJsonRpcError>(self, [](const JsonRpcError& e) { return optional_payload_to_py(e.data); });
}

PyObject* error_to_json(const JsonRpcError& e) { return text_of(e.to_json()); }

// Built here, not through json.loads, so "code" and "message" come first.
PyObject* error_to_dict(const JsonRpcError& e) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  frame::Ref code = frame::Ref::steal(PyLong_FromLong(e.code));
  frame::Ref message = frame::Ref::steal(frame::str(e.message));
  // PyDict_SetItemString takes a reference of its own and does not steal ours, so the Refs still
  // have to drop theirs, which they do on every return path.
  if (!code || !message || PyDict_SetItemString(dict.get(), "code", code.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "message", message.get()) < 0) {
    return nullptr;
  }
  // The key appears only when data is stored, matching the optional member. A stored null still
  // gives the key, with None as its value.
  if (e.data) {
    frame::Ref data = frame::Ref::steal(payload_to_py(*e.data));
    if (!data || PyDict_SetItemString(dict.get(), "data", data.get()) < 0) return nullptr;
  }
  return dict.release();
}

constexpr frame::Signature kErrorToJsonSig{"JsonRpcError.to_json()", {}, 0};
constexpr frame::Signature kErrorToDictSig{"JsonRpcError.to_dict()", {}, 0};
constexpr frame::Signature kErrorFromJsonSig{"JsonRpcError.from_json()", kJsonStrParam, 1};

// The data is left out of the repr. method_not_found("x") shows as JsonRpcError(code=-32601,
// message='Method not found: x').
PyObject* error_repr(PyObject* self) {
  return frame::read_shared<PyJsonRpcError>(self, [](const JsonRpcError& e) {
    return frame::str("JsonRpcError(code=" + std::to_string(e.code) + ", message='" + e.message + "')");
  });
}

// The codes in these entries are written separately from those in kErrorCodes and in the class
// documentation, so a change to one has to be made in all three.
PyMethodDef kErrorMethods[] = {
    frame::static_method<&fixed_error<&kParseErrorSig, -32700, kParseErrorText>>("parse_error", kParseErrorSig,
                                                                                 "Create a parse-error (-32700)."),
    frame::static_method<&fixed_error<&kInvalidRequestSig, -32600, kInvalidRequestText>>(
        "invalid_request", kInvalidRequestSig, "Create an invalid-request error (-32600)."),
    frame::static_method<&text_error<&kMethodNotFoundSig, -32601, kMethodNotFoundPrefix>>(
        "method_not_found", kMethodNotFoundSig,
        "Create a method-not-found error (-32601) for the given method name."),
    frame::static_method<&text_error<&kInvalidParamsSig, -32602, kNoPrefix>>(
        "invalid_params", kInvalidParamsSig, "Create an invalid-params error (-32602)."),
    frame::static_method<&text_error<&kInternalErrorSig, -32603, kNoPrefix>>(
        "internal_error", kInternalErrorSig, "Create an internal-error (-32603)."),
    frame::method<&reading<PyJsonRpcError, &kErrorToJsonSig, &error_to_json>>("to_json", kErrorToJsonSig,
                                                                              "Serialize to a JSON string."),
    frame::method<&reading<PyJsonRpcError, &kErrorToDictSig, &error_to_dict>>("to_dict", kErrorToDictSig,
                                                                              "Convert to a Python dict."),
    frame::static_method<&from_json<PyJsonRpcError, &kErrorFromJsonSig, &mcp::json_rpc_error_from_json>>(
        "from_json", kErrorFromJsonSig, "Deserialize from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kErrorGetSets[] = {
    frame::getter<&error_code>("code", "Error code."),
    frame::getter<&error_message>("message", "Human-readable error message."),
    frame::getter<&error_data>("data", "Optional structured error data, as a Python object."),
    frame::end_of_getsets(),
};

// Errors compare through equality_richcompare but refuse to be hashed: hash() raises TypeError, so
// they cannot be dict keys or set members. Requests and responses do the same.
PyType_Slot kErrorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&error_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&error_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyJsonRpcError>)},
    {0, nullptr},
};

// The standard codes, set on the class in this order.
constexpr std::pair<const char*, long> kErrorCodes[] = {
    {"PARSE_ERROR", -32700},   {"INVALID_REQUEST", -32600}, {"METHOD_NOT_FOUND", -32601},
    {"INVALID_PARAMS", -32602}, {"INTERNAL_ERROR", -32603},
};

// The class is immutable to Python; its attributes go in before anyone can
// read the type.
bool add_error_codes(PyTypeObject* tp) {
  // The type may already carry the codes from an earlier call. Finding the first name ends the
  // work there. The lookup returns a borrowed reference, so there is nothing to release.
  if (PyDict_GetItemString(tp->tp_dict, kErrorCodes[0].first) != nullptr) return true;
  for (const auto& [name, code] : kErrorCodes) {
    // The dict takes its own reference to the int; the one held here is dropped at the end of each
    // round.
    frame::Ref value = frame::Ref::steal(PyLong_FromLong(code));
    if (!value || PyDict_SetItemString(tp->tp_dict, name, value.get()) < 0) return false;
  }
  // Writing to tp_dict goes round the normal attribute setting, so the interpreter has to be told
  // to drop cached lookups for this type. Without it a name looked up earlier could still be
  // reported as missing.
  PyType_Modified(tp);
  return true;
}

// ---------------------------------------------------------------------------
// JsonRpcRequest

constexpr frame::Param kRequestNewParams[] = {{"method"}, {"params", false}, {"id", false}};
constexpr frame::Signature kRequestNewSig{"JsonRpcRequest.__new__()", kRequestNewParams, 3};

PyObject* request_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kRequestNewSig, args, nargs, kwnames)) return nullptr;
  JsonRpcRequest request;
  std::string_view method;
  // Params are converted before the id, so a call with both wrong reports the params. The record's
  // "jsonrpc" member is not touched here and keeps the default it was constructed with.
  if (!frame::arg_str(a[0], a.name(0), method) || !optional_payload(a[1], "invalid params JSON: ", request.params) ||
      !optional_id(a[2], request.id)) {
    return nullptr;
  }
  request.method = std::string(method);
  return PyJsonRpcRequest::create_in(type, std::move(request));
}

constexpr frame::Param kNotificationParams[] = {{"method"}, {"params", false}};
constexpr frame::Signature kNotificationSig{"JsonRpcRequest.notification()", kNotificationParams, 2};

// With no id parameter, request.id is never assigned and stays empty. The record is the same as
// that of JsonRpcRequest(method, params), where a missing id also means none.
PyObject* request_notification(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNotificationSig, args, nargs, kwnames)) return nullptr;
  JsonRpcRequest request;
  std::string_view method;
  if (!frame::arg_str(a[0], a.name(0), method) || !optional_payload(a[1], "invalid params JSON: ", request.params)) {
    return nullptr;
  }
  request.method = std::string(method);
  return PyJsonRpcRequest::create(std::move(request));
}

PyObject* request_jsonrpc(PyObject* self) {
  return frame::read_shared<PyJsonRpcRequest>(self, [](const JsonRpcRequest& r) { return frame::str(r.jsonrpc); });
}
PyObject* request_method(PyObject* self) {
  return frame::read_shared<PyJsonRpcRequest>(self, [](const JsonRpcRequest& r) { return frame::str(r.method); });
}
// What comes back is the JSON form, not the object passed in: params given as the tuple (1, 2) are
// stored as an array and read back as the list [1, 2]. Each read builds it again.
PyObject* request_params(PyObject* self) {
  return frame::read_shared<PyJsonRpcRequest>(self,
                                              [](const JsonRpcRequest& r) { return optional_payload_to_py(r.params); });
}
PyObject* request_id(PyObject* self) {
  return frame::read_shared<PyJsonRpcRequest>(self, [](const JsonRpcRequest& r) { return optional_id_to_py(r.id); });
}

PyObject* request_is_notification(const JsonRpcRequest& r) { return frame::boolean(r.is_notification()); }
PyObject* request_to_json(const JsonRpcRequest& r) { return text_of(r.to_json()); }
// Going through the JSON text means the dict has just the members that to_json writes, in the same
// order. A change to the record's writer therefore changes both methods, unlike error_to_dict,
// which lists its members itself.
PyObject* request_to_dict(const JsonRpcRequest& r) { return frame::json_loads_text(r.to_json()); }

constexpr frame::Signature kIsNotificationSig{"JsonRpcRequest.is_notification()", {}, 0};
constexpr frame::Signature kRequestToJsonSig{"JsonRpcRequest.to_json()", {}, 0};
constexpr frame::Signature kRequestToDictSig{"JsonRpcRequest.to_dict()", {}, 0};
constexpr frame::Signature kRequestFromJsonSig{"JsonRpcRequest.from_json()", kJsonStrParam, 1};

// Params are not shown. A request with id 42 gives JsonRpcRequest(method='tools/call',
// id=Some(Number(42))), and a notification ends in id=None.
PyObject* request_repr(PyObject* self) {
  return frame::read_shared<PyJsonRpcRequest>(self, [](const JsonRpcRequest& r) {
    return frame::str("JsonRpcRequest(method='" + r.method + "', id=" + id_debug(r.id) + ")");
  });
}

PyMethodDef kRequestMethods[] = {
    frame::static_method<&request_notification>("notification", kNotificationSig,
                                                "Create a notification (no id, no response expected)."),
    frame::method<&reading<PyJsonRpcRequest, &kIsNotificationSig, &request_is_notification>>(
        "is_notification", kIsNotificationSig, "Returns True if this is a notification (no id)."),
    frame::method<&reading<PyJsonRpcRequest, &kRequestToJsonSig, &request_to_json>>("to_json", kRequestToJsonSig,
                                                                                    "Serialize to a JSON string."),
    frame::method<&reading<PyJsonRpcRequest, &kRequestToDictSig, &request_to_dict>>("to_dict", kRequestToDictSig,
                                                                                    "Convert to a Python dict."),
    frame::static_method<&from_json<PyJsonRpcRequest, &kRequestFromJsonSig, &mcp::json_rpc_request_from_json>>(
        "from_json", kRequestFromJsonSig, "Deserialize from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kRequestGetSets[] = {
    frame::getter<&request_jsonrpc>("jsonrpc", "The JSON-RPC version string (always \"2.0\")."),
    frame::getter<&request_method>("method", "The RPC method name."),
    frame::getter<&request_params>("params", "The request parameters, as a Python object (or None)."),
    frame::getter<&request_id>("id", "The request id, as a JsonRpcId (or None for notifications)."),
    frame::end_of_getsets(),
};

PyType_Slot kRequestSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&request_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&request_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyJsonRpcRequest>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// JsonRpcResponse

constexpr frame::Param kSuccessParams[] = {{"id"}, {"result"}};
// Both parameters are required, so a response without an id must say so with an explicit None, and
// a result cannot be forgotten by accident.
constexpr frame::Signature kSuccessSig{"JsonRpcResponse.success()", kSuccessParams, 2};

PyObject* response_success(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kSuccessSig, args, nargs, kwnames)) return nullptr;
  JsonRpcResponse response;
  // The id first, so a bad id is what a call with two faults reports; None
  // as the result is a present null.
  core::Value result;
  if (!optional_id(a[0], response.id) || !payload_from_py(a[1], "invalid result JSON: ", result)) return nullptr;
  // Assigning fills the optional even when the value is null. After success(1, None), is_success()
  // is True and validate() passes, although the "result" attribute reads None just as it would
  // with no result.
  response.result = std::move(result);
  return PyJsonRpcResponse::create(std::move(response));
}

constexpr frame::Param kFailureParams[] = {{"id"}, {"error"}};
constexpr frame::Signature kFailureSig{"JsonRpcResponse.failure()", kFailureParams, 2};

PyObject* response_failure(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kFailureSig, args, nargs, kwnames)) return nullptr;
  // The holder keeps the shared borrow on the error argument, so it is declared before the pointer
  // obtained through it and lives until the function returns.
  frame::SharedBorrow holder;
  // Here the second argument is checked before the id, so a call with both wrong reports the error
  // object, the reverse of success().
  auto* error = PyJsonRpcError::extract(a[1], a.name(1), holder);
  if (error == nullptr) return nullptr;
  JsonRpcResponse response;
  if (!optional_id(a[0], response.id)) return nullptr;
  // This copies the record, because `error` points into an object that Python still owns. The
  // response has no further tie to the JsonRpcError that was passed in.
  response.error = error->value;
  return PyJsonRpcResponse::create(std::move(response));
}

PyObject* response_jsonrpc(PyObject* self) {
  return frame::read_shared<PyJsonRpcResponse>(self, [](const JsonRpcResponse& r) { return frame::str(r.jsonrpc); });
}
PyObject* response_id(PyObject* self) {
  return frame::read_shared<PyJsonRpcResponse>(self, [](const JsonRpcResponse& r) { return optional_id_to_py(r.id); });
}
PyObject* response_result(PyObject* self) {
  return frame::read_shared<PyJsonRpcResponse>(self,
                                               [](const JsonRpcResponse& r) { return optional_payload_to_py(r.result); });
}
// Builds a JsonRpcError from the stored copy, so it is not the object that was given to failure();
// compare with == and not with `is`.
PyObject* response_error(PyObject* self) {
  return frame::read_shared<PyJsonRpcResponse>(
      self, [](const JsonRpcResponse& r) { return r.error ? PyJsonRpcError::create(*r.error) : frame::none(); });
}

// The answer is True or a ValueError, never False, so callers need not test the result. success
// and failure each fill exactly one member, which leaves from_json as the source of records that
// could fail here.
PyObject* response_validate(const JsonRpcResponse& r) {
  if (r.result && r.error) {
    frame::raise(PyExc_ValueError, "JsonRpcResponse cannot have both result and error");
    return nullptr;
  }
  // Presence is what counts, not the value: a result holding null is a result and gets past this
  // test.
  if (!r.result && !r.error) {
    frame::raise(PyExc_ValueError, "JsonRpcResponse must have either result or error");
    return nullptr;
  }
  Py_RETURN_TRUE;
}
// These two look at separate members and are not opposites: a record with both set answers True to
// both, and one with neither answers False to both.
PyObject* response_is_success(const JsonRpcResponse& r) { return frame::boolean(r.result.has_value()); }
PyObject* response_is_error(const JsonRpcResponse& r) { return frame::boolean(r.error.has_value()); }
PyObject* response_to_json(const JsonRpcResponse& r) { return text_of(r.to_json()); }
PyObject* response_to_dict(const JsonRpcResponse& r) { return frame::json_loads_text(r.to_json()); }

constexpr frame::Signature kValidateSig{"JsonRpcResponse.validate()", {}, 0};
constexpr frame::Signature kIsSuccessSig{"JsonRpcResponse.is_success()", {}, 0};
constexpr frame::Signature kIsErrorSig{"JsonRpcResponse.is_error()", {}, 0};
constexpr frame::Signature kResponseToJsonSig{"JsonRpcResponse.to_json()", {}, 0};
constexpr frame::Signature kResponseToDictSig{"JsonRpcResponse.to_dict()", {}, 0};
constexpr frame::Signature kResponseFromJsonSig{"JsonRpcResponse.from_json()", kJsonStrParam, 1};

// The result itself is never shown.
PyObject* response_repr(PyObject* self) {
  return frame::read_shared<PyJsonRpcResponse>(self, [](const JsonRpcResponse& r) {
    std::string text = "JsonRpcResponse(id=" + id_debug(r.id);
    // The result is tested first, so a record holding both shows only the result placeholder.
    if (r.result) {
      text += ", result=...)";
    } else {
      // Only the error's message appears, without quotes or code: failure(1,
      // JsonRpcError.method_not_found("x")) gives JsonRpcResponse(id=Some(Number(1)), error=Method
      // not found: x). With neither member set the text is error=None.
      text += ", error=" + (r.error ? r.error->message : std::string("None")) + ")";
    }
    return frame::str(text);
  });
}

PyMethodDef kResponseMethods[] = {
    frame::static_method<&response_success>(
        "success", kSuccessSig,
        "Create a successful response.\n\nArgs:\n    id: The echoed request id (int, str, JsonRpcId or None).\n    "
        "result: Any JSON-serializable value."),
    frame::static_method<&response_failure>(
        "failure", kFailureSig,
        "Create an error response.\n\nArgs:\n    id: The echoed request id (int, str, JsonRpcId or None).\n    "
        "error: A JsonRpcError."),
    frame::method<&reading<PyJsonRpcResponse, &kValidateSig, &response_validate>>(
        "validate", kValidateSig,
        "Validate that exactly one of result/error is set.\n\nReturns:\n    True if valid.\n\nRaises:\n    "
        "ValueError: If both or neither are set."),
    frame::method<&reading<PyJsonRpcResponse, &kIsSuccessSig, &response_is_success>>(
        "is_success", kIsSuccessSig, "Returns True if this is a success response (has result)."),
    frame::method<&reading<PyJsonRpcResponse, &kIsErrorSig, &response_is_error>>(
        "is_error", kIsErrorSig, "Returns True if this is an error response (has error)."),
    frame::method<&reading<PyJsonRpcResponse, &kResponseToJsonSig, &response_to_json>>(
        "to_json", kResponseToJsonSig, "Serialize to a JSON string."),
    frame::method<&reading<PyJsonRpcResponse, &kResponseToDictSig, &response_to_dict>>(
        "to_dict", kResponseToDictSig, "Convert to a Python dict."),
    frame::static_method<&from_json<PyJsonRpcResponse, &kResponseFromJsonSig, &mcp::json_rpc_response_from_json>>(
        "from_json", kResponseFromJsonSig, "Deserialize from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kResponseGetSets[] = {
    frame::getter<&response_jsonrpc>("jsonrpc", "The JSON-RPC version string (always \"2.0\")."),
    frame::getter<&response_id>("id", "The echoed request id (as a JsonRpcId or None)."),
    frame::getter<&response_result>("result", "The result payload, as a Python object (or None)."),
    frame::getter<&response_error>("error", "The error object (or None for success responses)."),
    frame::end_of_getsets(),
};

// No Py_tp_new: instances come only from success, failure and from_json.
PyType_Slot kResponseSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&response_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyJsonRpcResponse>)},
    {0, nullptr},
};

}  // namespace

bool extract_json_rpc_id(PyObject* obj, JsonRpcId& out) {
  // An existing JsonRpcId has to be recognised first, since int_or_str_id would find neither an
  // int nor a str in it.
  if (PyJsonRpcId::check(obj)) {
    frame::SharedBorrow b;
    if (!b.take(PyJsonRpcId::of(obj)->borrow)) return false;
    // The id is copied while the borrow is held, so the caller's record does not depend on the
    // Python object afterwards.
    out = PyJsonRpcId::of(obj)->value;
    return true;
  }
  std::optional<JsonRpcId> id;
  if (!int_or_str_id(obj, id)) return false;
  // None also ends here, as it is neither int nor str. Callers for whom None means "no id" must
  // filter it first, as optional_id does.
  if (!id) {
    frame::raise(PyExc_ValueError, "id must be int, str, or JsonRpcId");
    return false;
  }
  out = std::move(*id);
  return true;
}

// The part of the name before the last dot becomes the type's __module__. The null in place of a
// getset table means ids have no data attributes; their content is read through methods.
frame::ClassSpec JsonRpcIdClass::spec() {
  return {"quorvel._quorvel.JsonRpcId",
          frame::class_doc("JsonRpcId", kIdNewSig,
                           "JSON-RPC 2.0 request identifier.\n\nCan be a number (int) or a string.\n\nArgs:\n    value: "
                           "An int or a str.\n\nExample:\n    >>> JsonRpcId(42).is_number()\n    True\n    >>> "
                           "JsonRpcId(\"req-1\").is_string()\n    True"),
          kIdMethods, nullptr, kIdSlots};
}

frame::ClassSpec JsonRpcErrorClass::spec() {
  return {"quorvel._quorvel.JsonRpcError",
          frame::class_doc("JsonRpcError", kErrorNewSig,
                           "JSON-RPC 2.0 error object.\n\nArgs:\n    code: Error code (int).\n    message: "
                           "Human-readable message (str).\n    data: Any JSON-serializable value (optional).\n\n"
                           "Attributes:\n    PARSE_ERROR: -32700\n    INVALID_REQUEST: -32600\n    "
                           "METHOD_NOT_FOUND: -32601\n    INVALID_PARAMS: -32602\n    INTERNAL_ERROR: -32603\n\n"
                           "Example:\n    >>> JsonRpcError(-32601, \"Method not found: x\").code\n    -32601\n    "
                           ">>> JsonRpcError.method_not_found(\"x\").code\n    -32601"),
          kErrorMethods, kErrorGetSets, kErrorSlots};
}

frame::ClassSpec JsonRpcRequestClass::spec() {
  return {"quorvel._quorvel.JsonRpcRequest",
          frame::class_doc("JsonRpcRequest", kRequestNewSig,
                           "JSON-RPC 2.0 request.\n\nArgs:\n    method: The method name, e.g. \"tools/call\".\n    "
                           "params: Any JSON-serializable value (optional).\n    id: int, str, JsonRpcId or None "
                           "(None means a notification).\n\nExample:\n    >>> JsonRpcRequest(\"tools/call\", "
                           "{\"name\": \"echo\"}, 42).is_notification()\n    False\n    >>> "
                           "JsonRpcRequest(\"notifications/initialized\").is_notification()\n    True"),
          kRequestMethods, kRequestGetSets, kRequestSlots};
}

// The documentation is a plain string here, where the other classes use class_doc, because there
// is no constructor signature to put into it.
frame::ClassSpec JsonRpcResponseClass::spec() {
  return {"quorvel._quorvel.JsonRpcResponse",
          "JSON-RPC 2.0 response.\n\nUse the `success` or `failure` class methods rather than the constructor, so "
          "that exactly one of `result` or `error` is set.\n\nExample:\n    >>> JsonRpcResponse.success(1, "
          "{\"ok\": True}).is_success()\n    True\n    >>> JsonRpcResponse.failure(1, "
          "JsonRpcError.method_not_found(\"x\")).error.code\n    -32601",
          kResponseMethods, kResponseGetSets, kResponseSlots};
}

bool add_json_rpc_classes(PyObject* module) {
  // JsonRpcError is absent from this chain because it needs its code constants first. A failure
  // part way leaves the classes already added on the module, and the false tells the caller to
  // give up on it.
  if (!frame::add_class<JsonRpcIdClass>(module) || !frame::add_class<JsonRpcRequestClass>(module) ||
      !frame::add_class<JsonRpcResponseClass>(module)) {
    return false;
  }
  PyTypeObject* error_type = PyJsonRpcError::type();
  // The order of the && chain is the point: get the type, put the codes into its dict, and only
  // then make it reachable from the module. If a step fails, the later ones do not run.
  return error_type != nullptr && add_error_codes(error_type) &&
         frame::add_to_module(module, JsonRpcErrorClass::kName, reinterpret_cast<PyObject*>(error_type));
}

}  // namespace quorvel::python::mcp_area
