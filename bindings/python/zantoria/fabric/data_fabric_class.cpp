// DataFabricEngine: construction, repr and its methods, each one core
// engine operation through the express objects' call frame.
#include "zantoria/fabric/data_fabric_class.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "zantoria/adapters/rest/rest_source.hpp"
#include "frame/class_helpers.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/express_call.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::DataFabricEngine;
using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaExpress;
using Record = DataFabricEngine::Record;

// The engine's operation `make(engine)` through the call frame.
template <class Make>
auto run_fabric(FabricState& state, Make make) {
  // The callable gets the engine and returns the awaitable, so arguments captured by the callers
  // are moved into the operation only when it starts. Most of those lambdas are mutable and move
  // their captures out, which leaves them good for a single call.
  return run_on_runtime(state.runtime, state.engine, std::move(make));
}

// A record operation: its Result converted, or raised through
// zantoria_err_to_py under the operation's name.
template <std::size_t N, class Make, class Convert>
PyObject* record_call(frame::MethodCall<PyDataFabricEngine, N>& call, const char* op, Make make, Convert convert) {
  // Success and failure part here: `convert` sees only the value of a successful outcome, and the
  // error handler turns a ZantoriaError into a Python exception naming `op`. The handler captures
  // `op` as a bare pointer, so callers must pass text that outlives this call, as the string
  // literals do.
  auto outcome = run_fabric(call.value(), std::move(make));
  return outcome_to_py(std::move(outcome), std::move(convert),
                       [op](const ZantoriaError& error) { zantoria_err_to_py(op, error); });
}

// A method whose failures are RuntimeError "<op> failed: <text>" whatever
// the error's kind.
void raise_failed(const char* op, const ZantoriaError& error) {
  // For example, a failing fetch gives "fetch_source failed: " followed by the error's own text.
  // Callers that must tell kinds of error apart need record_call's mapping instead.
  frame::raise(PyExc_RuntimeError, std::string(op) + " failed: " + error.to_string());
}

// An absent row becomes None, while a row that is present but has no entries still goes through
// record_to_dict, so the two stay distinct for the caller.
PyObject* row_or_none(const std::optional<Record>& row) { return row ? record_to_dict(*row) : frame::none(); }
// Tests whether there is a text, not whether it has characters: an empty name would come back as
// an empty str and not as None.
PyObject* text_or_none(std::optional<std::string_view> text) { return text ? frame::str(*text) : frame::none(); }

// --- construction and repr ---

constexpr frame::Param kNewParams[] = {
    {"database_url"}, {"auto_migrate", false, "True"}, {"slow_query_threshold_ms", false, "1000"}};
// The default texts here are separate from the values used: those are the initialised locals of
// fabric_new, so a changed default must be changed in both places. The last number is the length
// of the parameter table and has to follow it.
constexpr frame::Signature kNewSig{"DataFabricEngine.__new__()", kNewParams, 3};

// Works in three stages, each of which can end the call with nullptr: the arguments are read, the
// database is connected, and the engine wrapped round that connection is stored in a new object.
// Passing `type` on to create_in lets a Python subclass get an instance of its own type.
PyObject* fabric_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url_arg;
  // These initial values are the defaults. An omitted argument arrives as a null pointer, its
  // conversion below is skipped, and the value set here stands.
  bool auto_migrate = true;
  std::uint64_t threshold_ms = 1000;
  if (!frame::arg_str(a[0], a.name(0), url_arg)) return nullptr;
  if (a[1] != nullptr && !frame::arg_bool(a[1], a.name(1), auto_migrate)) return nullptr;
  if (a[2] != nullptr && !frame::arg_u64(a[2], a.name(2), threshold_ms)) return nullptr;
  // Seconds and nanoseconds as the engine builder holds them; a threshold
  // beyond what nanoseconds hold (about 292 years) saturates.
  const auto threshold = std::chrono::duration_cast<std::chrono::milliseconds>(
      ::quorvel::zantoria::SlowQueryThreshold::from_millis(threshold_ms).duration());
  // Copies the URL into an owned string, because `url_arg` is only a view of the argument's text.
  // The last argument is the name of the class being built.
  auto made = connect_express(std::string(url_arg), auto_migrate, "DataFabricEngine");
  if (!made) return nullptr;
  // The engine takes over the connection, so `made->value` is spent after this line; only
  // `made->runtime` may still be used.
  auto engine = DataFabricEngine::wrap(std::move(made->value), threshold);
  // Runtime and engine are stored together because run_fabric needs both for each operation: the
  // engine's work has to run on the runtime its connection was made with.
  return PyDataFabricEngine::create_in(type, FabricState{std::move(made->runtime), std::move(engine)});
}

// Puts the flags in the Result shape that outcome_to_py unpacks; nothing in this body produces an
// error. The engine is held by reference across the wait, so it must outlive the operation, which
// it does because the caller waits for the outcome.
boost::asio::awaitable<Result<::quorvel::zantoria::fabric::FeatureFlags, ZantoriaError>> flags_of(
    DataFabricEngine& engine) {
  auto flags = co_await engine.feature_flags();
  co_return flags;
}

// The flags are not cached in the Python object: each repr runs an engine operation through the
// call frame and can wait or raise as a method can.
PyObject* fabric_repr(PyObject* self) {
  frame::SharedBorrow hold;
  // There is no MethodCall here to look after the object, so the shared borrow is taken by hand.
  // It has to come before the value is touched and lasts until the function returns.
  if (!hold.take(PyDataFabricEngine::of(self)->borrow)) return nullptr;
  auto flags = run_fabric(PyDataFabricEngine::of(self)->value, [](DataFabricEngine& e) { return flags_of(e); });
  return outcome_to_py(std::move(flags), [](::quorvel::zantoria::fabric::FeatureFlags f) {
    // With classification on and retention off this reads DataFabricEngine(classification=true,
    // retention=false). The words are lower case, unlike Python's own True and False.
    return frame::str(std::string("DataFabricEngine(classification=") + (f.classification ? "true" : "false") +
                      ", retention=" + (f.retention ? "true" : "false") + ")");
  });
}

// --- models and records ---

constexpr frame::Param kModel[] = {{"model"}};
constexpr frame::Signature kRegisterSig{"DataFabricEngine.register_model()", kModel, 1};

PyObject* fabric_register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 1> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  // Held until the call returns, though the engine registers a copy.
  frame::SharedBorrow hold;
  // `given` points into the Python model object, and `hold` keeps that object borrowed while the
  // pointer is in use. `hold` is therefore declared outside the call and must not be narrowed to a
  // smaller scope.
  const ::quorvel::zantoria::ModelDefinition* given = zantoria_area::arg_model(call[0], hold);
  if (given == nullptr) return nullptr;
  // The copy is made while the lambda is being built, before the operation starts, so later
  // changes to the Python model do not reach the registered one.
  auto outcome = run_fabric(call.value(), [model = *given](DataFabricEngine& e) mutable {
    return e.register_model(std::move(model));
  });
  // The operation has no value to give back, so the success converter takes no argument and
  // returns None. Each failure is a RuntimeError, unlike the record methods, whose errors go
  // through zantoria_err_to_py.
  return outcome_to_py(
      std::move(outcome), [] { return frame::none(); },
      [](const ZantoriaError& error) { raise_failed("register_model", error); });
}

// The position of an entry is the index the methods use in call[i], so reordering a table silently
// changes which argument is read. kModelId serves both read and delete; an entry added for one
// would appear in the other.
constexpr frame::Param kModelData[] = {{"model_name"}, {"data"}};
constexpr frame::Param kModelId[] = {{"model_name"}, {"id"}};
constexpr frame::Param kModelIdData[] = {{"model_name"}, {"id"}, {"data"}};
constexpr frame::Param kModelName[] = {{"model_name"}};
constexpr frame::Param kList[] = {
    {"model_name"}, {"limit", false}, {"offset", false}, {"order_by", false}, {"order_dir", false}};
// The number at the end must match the parameter table and the N of the MethodCall in the method
// that uses the signature, for instance 2 for create and 5 for list.
constexpr frame::Signature kCreateSig{"DataFabricEngine.create()", kModelData, 2};
constexpr frame::Signature kReadSig{"DataFabricEngine.read()", kModelId, 2};
constexpr frame::Signature kUpdateSig{"DataFabricEngine.update()", kModelIdData, 3};
constexpr frame::Signature kDeleteSig{"DataFabricEngine.delete()", kModelId, 2};
constexpr frame::Signature kListSig{"DataFabricEngine.list()", kList, 5};
constexpr frame::Signature kCountSig{"DataFabricEngine.count()", kModelName, 1};

// model_name as an owned text.
// data: a dict (or subclass) converted as the express methods convert it.
bool data_arg(PyObject* o, Record& out) { return frame::arg_dict(o, "data") && dict_to_record(o, "data", out); }

PyObject* fabric_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 2> call;
  std::string model;
  Record data;
  // The order matters: begin fills call[i], so it must succeed before an argument is read, and the
  // first failing step stops the rest. By the end the arguments are plain C++ values, so the
  // operation itself touches no Python object.
  if (!call.begin(kCreateSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !data_arg(call[1], data)) {
    return nullptr;
  }
  return record_call(
      call, "create",
      [m = std::move(model), d = std::move(data)](DataFabricEngine& e) mutable {
        return e.create(std::move(m), std::move(d));
      },
      record_to_dict);
}

PyObject* fabric_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 2> call;
  std::string model;
  core::Value id;
  // The key may be any Python value that py_to_value can convert, not just an integer. A value it
  // cannot convert ends the call before the database is reached.
  if (!call.begin(kReadSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) || !py_to_value(call[1], id)) {
    return nullptr;
  }
  // A missing record is a successful outcome here: the engine returns an empty optional, which
  // row_or_none turns into None. Exceptions are left for real failures.
  return record_call(
      call, "read",
      [m = std::move(model), k = std::move(id)](DataFabricEngine& e) mutable {
        return e.read(std::move(m), std::move(k));
      },
      row_or_none);
}

PyObject* fabric_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 3> call;
  std::string model;
  core::Value id;
  Record data;
  if (!call.begin(kUpdateSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !py_to_value(call[1], id) || !data_arg(call[2], data)) {
    return nullptr;
  }
  // The converter takes a record directly, with no None case as in read: update yields either the
  // updated record or an error.
  return record_call(
      call, "update",
      [m = std::move(model), k = std::move(id), d = std::move(data)](DataFabricEngine& e) mutable {
        return e.update(std::move(m), std::move(k), std::move(d));
      },
      record_to_dict);
}

PyObject* fabric_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 2> call;
  std::string model;
  core::Value id;
  if (!call.begin(kDeleteSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !py_to_value(call[1], id)) {
    return nullptr;
  }
  // The bool is part of the success value, so False means that the operation ran and deleted
  // nothing, while a failure raises an exception.
  return record_call(
      call, "delete",
      [m = std::move(model), k = std::move(id)](DataFabricEngine& e) mutable {
        return e.delete_(std::move(m), std::move(k));
      },
      [](bool deleted) { return frame::boolean(deleted); });
}

// Options that are not given stay unset in the query, leaving the defaults to the engine. For
// example, limit=10 and offset=20 fill those two members and leave order_by and order_dir empty.
PyObject* fabric_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 5> call;
  std::string model;
  ::quorvel::zantoria::express::ListQuery query;
  // The direction is passed as given: the listing reads "desc" in any case
  // as descending and every other text as ascending. Filters never.
  if (!call.begin(kListSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !zantoria_area::opt_i64(call[1], call.name(1), query.limit) ||
      !zantoria_area::opt_i64(call[2], call.name(2), query.offset) ||
      !zantoria_area::opt_str(call[3], call.name(3), query.order_by) ||
      !zantoria_area::opt_str(call[4], call.name(4), query.order_dir)) {
    return nullptr;
  }
  return record_call(
      call, "list",
      [m = std::move(model), q = std::move(query)](DataFabricEngine& e) mutable {
        return e.list(std::move(m), std::move(q));
      },
      [](const std::vector<Record>& rows) { return records_to_list(rows); });
}

PyObject* fabric_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 1> call;
  std::string model;
  if (!call.begin(kCountSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model)) return nullptr;
  // The engine's count is a signed 64-bit number, and PyLong_FromLongLong carries that whole
  // range, so large tables are not cut short on platforms where long has 32 bits.
  return record_call(
      call, "count", [m = std::move(model)](DataFabricEngine& e) mutable { return e.count(std::move(m)); },
      [](std::int64_t n) { return PyLong_FromLongLong(n); });
}

// --- sources ---

constexpr frame::Signature kSourceNamesSig{"DataFabricEngine.source_names()", {}, 0};
constexpr frame::Param kFetchParams[] = {{"name"}, {"query", false}};
constexpr frame::Signature kFetchSig{"DataFabricEngine.fetch_source()", kFetchParams, 2};

// As flags_of does, wraps an answer that has no error of its own in a Result, so that the same
// outcome handling serves it.
boost::asio::awaitable<Result<std::vector<std::string>, ZantoriaError>> names_of(DataFabricEngine& engine) {
  auto names = co_await engine.source_names();
  co_return names;
}

PyObject* fabric_source_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The class's MethodCall is used without a count because the signature has no parameters; begin
  // still has to run, since it checks the arguments and binds the engine.
  frame::MethodCall<PyDataFabricEngine> call;
  if (!call.begin(kSourceNamesSig, self, args, nargs, kwnames)) return nullptr;
  auto outcome = run_fabric(call.value(), [](DataFabricEngine& e) { return names_of(e); });
  return outcome_to_py(std::move(outcome), [](const std::vector<std::string>& names) {
    return frame::list_of(names, [](const std::string& n) { return frame::str(n); });
  });
}

PyObject* fabric_fetch_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 2> call;
  std::string_view name;
  std::optional<std::string> query;
  if (!call.begin(kFetchSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name) ||
      !zantoria_area::opt_str(call[1], call.name(1), query)) {
    return nullptr;
  }
  // `name` is a view into the argument, so it is copied into a string that the operation owns.
  // `query` is already owned and is moved, keeping the difference between no query and an empty
  // one.
  auto outcome = run_fabric(call.value(), [n = std::string(name), q = std::move(query)](DataFabricEngine& e) mutable {
    return e.fetch_source(std::move(n), std::move(q));
  });
  // Only the `data` member of the fetch result reaches Python; whatever else the result carries is
  // dropped here.
  return outcome_to_py(
      std::move(outcome), [](const ::quorvel::zantoria::fabric::FetchResult& got) { return value_to_py(got.data); },
      [](const ZantoriaError& error) { raise_failed("fetch_source", error); });
}

// --- REST sources ---

constexpr frame::Param kRestParams[] = {
    {"name"}, {"url"}, {"auth", false}, {"timeout_secs", false}, {"allow_private_networks", false, "False"}};
// The auth dict's inner entries are not part of this signature; auth_from_descriptor checks them
// separately, after the outer arguments have been read.
constexpr frame::Signature kRestSig{"DataFabricEngine.register_rest_source()", kRestParams, 5};

// A timeout beyond any a request could use (about 31 years) is held at that,
// so that no deadline computed from it overflows the clock.
constexpr std::uint64_t kMaxTimeoutSecs = 1'000'000'000;

// One str entry of the descriptor: false with the error set, or `found`
// false when the key is absent.
bool descriptor_text(PyObject* dict, const char* key, std::string& out, bool& found) {
  // The borrowed reference stays valid only while the dict keeps the entry, so the text is copied
  // into `out` before returning and the pointer is not kept.
  PyObject* value = PyDict_GetItemString(dict, key);  // borrowed; never raises
  // Callers must look at both results: a true return says only that nothing went wrong, and
  // `found` says whether `out` was written. A key whose value is None counts as present and goes
  // on to the str check.
  found = value != nullptr;
  if (!found) return true;
  std::string_view text;
  // The fixed name makes a wrong entry type be reported against the `auth` argument, the only name
  // the caller passed, whichever key was being read.
  if (!frame::arg_str(value, "auth", text)) return false;
  out.assign(text);
  return true;
}

// The entries a type needs, read in order; the first missing one is named.
bool required_texts(PyObject* dict, const std::string& type, std::initializer_list<const char*> keys,
                    std::vector<std::string>& out) {
  // Texts are appended in the order of `keys`, and callers index them by it: for api_key, texts[0]
  // is the header and texts[1] the key. `out` must be empty on entry, or those indexes shift.
  for (const char* key : keys) {
    std::string text;
    bool found = false;
    if (!descriptor_text(dict, key, text, found)) return false;
    if (!found) {
      // For example, a basic descriptor holding only a username raises "REST source auth type
      // 'basic' requires 'password'". Checking stops there, so later missing keys are not
      // mentioned.
      frame::raise(PyExc_ValueError, "REST source auth type '" + type + "' requires '" + key + "'");
      return false;
    }
    out.push_back(std::move(text));
  }
  return true;
}

// The authentication descriptor, read with the interpreter lock held: none
// or an empty dict is no authentication; otherwise "type" names the kind.
bool auth_from_descriptor(PyObject* dict, ::quorvel::zantoria::RestAuth& out) {
  using ::quorvel::zantoria::RestAuth;
  // `out` is left as the caller made it, so no authentication means the RestAuth that a new
  // RestSourceConfig starts with.
  if (dict == nullptr) return true;
  std::string type;
  bool has_type = false;
  if (!descriptor_text(dict, "type", type, has_type)) return false;
  if (!has_type) {
    // Only a completely empty dict may lack a type. One such as {"token": "x"} raises ValueError,
    // so that a forgotten type does not silently send requests without credentials.
    if (PyDict_GET_SIZE(dict) == 0) return true;
    frame::raise(PyExc_ValueError, "REST source auth dict is missing required 'type' (none/bearer/api_key/basic)");
    return false;
  }
  std::vector<std::string> texts;
  // Returns without reading any other entry, so extra keys next to "none" are ignored. The
  // comparisons are exact: "Bearer" with a capital matches no branch and ends in the ValueError at
  // the bottom.
  if (type == "none") return true;
  if (type == "bearer") {
    if (!required_texts(dict, type, {"token"}, texts)) return false;
    out = RestAuth::bearer(std::move(texts[0]));
    return true;
  }
  if (type == "api_key") {
    // The list order has to agree with the argument order of RestAuth::api_key below. Both are
    // strings, so swapping them would still compile and send the key as the header name.
    if (!required_texts(dict, type, {"header", "key"}, texts)) return false;
    out = RestAuth::api_key(std::move(texts[0]), std::move(texts[1]));
    return true;
  }
  // Follows the same rule as api_key: username first and password second, in the key list and in
  // the call alike.
  if (type == "basic") {
    if (!required_texts(dict, type, {"username", "password"}, texts)) return false;
    out = RestAuth::basic(std::move(texts[0]), std::move(texts[1]));
    return true;
  }
  frame::raise(PyExc_ValueError, "unknown REST source auth type " + type + ": expected none/bearer/api_key/basic");
  return false;
}

PyObject* fabric_register_rest_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 5> call;
  std::string_view name;
  std::string_view url;
  PyObject* descriptor = nullptr;
  // Thirty seconds stands when the argument is not given. An explicit 0 is kept as 0, since the
  // limit applied below is only an upper one.
  std::uint64_t timeout_secs = 30;
  bool allow_private = false;
  if (!call.begin(kRestSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name) ||
      !frame::arg_str(call[1], call.name(1), url)) {
    return nullptr;
  }
  // `descriptor` stays null when no auth was given, which auth_from_descriptor reads as no
  // authentication; anything given must be a dict.
  if (frame::given(call[2])) {
    if (!frame::arg_dict(call[2], call.name(2))) return nullptr;
    descriptor = call[2];
  }
  if (frame::given(call[3]) && !frame::arg_u64(call[3], call.name(3), timeout_secs)) return nullptr;
  if (call[4] != nullptr && !frame::arg_bool(call[4], call.name(4), allow_private)) return nullptr;
  ::quorvel::zantoria::RestSourceConfig config;
  // Runs before any adapter exists, so a malformed descriptor raises its ValueError with nothing
  // registered. It reads the caller's dict, so it must stay ahead of the operation started further
  // down.
  if (!auth_from_descriptor(descriptor, config.auth)) return nullptr;
  config.base_url.assign(url);
  // The limit is applied to the unsigned number before it becomes a duration: 5,000,000,000 is
  // held at 1,000,000,000, while 45 passes unchanged. Converting first could overflow the signed
  // count that the duration holds.
  config.timeout = std::chrono::seconds(std::min(timeout_secs, kMaxTimeoutSecs));
  config.allow_private_networks = allow_private;
  FabricState& state = call.value();
  // The adapter's requests run on the database runtime, which outlives it.
  auto adapter = ::quorvel::zantoria::RestSourceAdapter::create(state.runtime->io(), std::move(config));
  // Two failures with different texts are possible: a configuration the adapter refuses gives
  // "REST source construction failed: ...", and a refused registration gives "register_rest_source
  // failed: ..." further down.
  if (!adapter) {
    frame::raise(PyExc_RuntimeError, "REST source construction failed: " + adapter.error().to_string());
    return nullptr;
  }
  // The adapter is moved into the operation and on to the engine, so this function keeps no handle
  // to it. If registration fails, nothing here can use the adapter again.
  auto outcome = run_fabric(state, [n = std::string(name), a = std::move(*adapter)](DataFabricEngine& e) mutable {
    return e.register_source(std::move(n), std::move(a));
  });
  return outcome_to_py(
      std::move(outcome), [] { return frame::none(); },
      [](const ZantoriaError& error) { raise_failed("register_rest_source", error); });
}

// --- field questions ---

constexpr frame::Param kClassifyParams[] = {{"model_name"}, {"field_name"}};
constexpr frame::Signature kClassifySig{"DataFabricEngine.classify_field()", kClassifyParams, 2};
constexpr frame::Param kRetentionParams[] = {{"field_name"}, {"age_days"}};
constexpr frame::Signature kRetentionSig{"DataFabricEngine.check_retention()", kRetentionParams, 2};

// Model and field are taken by value because the coroutine's frame must own them while it is
// suspended; references to the caller's strings could dangle.
boost::asio::awaitable<Result<std::optional<std::string_view>, ZantoriaError>> classification_of(
    DataFabricEngine& engine, std::string model, std::string field) {
  auto level = co_await engine.classify_field(std::move(model), std::move(field));
  // An empty answer is a success with no text, which text_or_none turns into None. It is not
  // treated as an error.
  if (!level) co_return std::optional<std::string_view>();
  // Only a view leaves the coroutine, and `level` dies with the frame. This relies on
  // classification_name returning text that lives on independently of its argument.
  co_return std::optional<std::string_view>(::quorvel::zantoria::classification_name(*level));
}

boost::asio::awaitable<Result<std::optional<std::string_view>, ZantoriaError>> retention_of(
    DataFabricEngine& engine, std::string field, std::uint32_t age_days) {
  // `field` is moved into the call and is spent afterwards. `age_days` is a plain number, so
  // passing it by value is enough.
  auto action = co_await engine.check_retention(std::move(field), age_days);
  if (!action) co_return std::optional<std::string_view>();
  // The same lifetime rule holds as in classification_of: the name must outlive `action`, because
  // it is copied into a Python str only after this coroutine has ended.
  co_return std::optional<std::string_view>(::quorvel::zantoria::retention_action_name(*action));
}

PyObject* fabric_classify_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 2> call;
  std::string model;
  std::string_view field;
  if (!call.begin(kClassifySig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !frame::arg_str(call[1], call.name(1), field)) {
    return nullptr;
  }
  auto outcome = run_fabric(call.value(), [m = std::move(model), f = std::string(field)](DataFabricEngine& e) mutable {
    return classification_of(e, std::move(m), std::move(f));
  });
  // No error handler is passed, unlike in the record methods, so a failure gets outcome_to_py's
  // own treatment, without the name of the operation.
  return outcome_to_py(std::move(outcome), text_or_none);
}

PyObject* fabric_check_retention(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataFabricEngine, 2> call;
  std::string_view field;
  std::uint32_t age_days = 0;
  // The age is read as an unsigned 32-bit number, so a negative age is refused here and never
  // reaches the retention check as a huge one.
  if (!call.begin(kRetentionSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), field) ||
      !frame::arg_u32(call[1], call.name(1), age_days)) {
    return nullptr;
  }
  // Captures the age by copy and the field as an owned string, so the operation does not depend on
  // this function's view of the argument.
  auto outcome = run_fabric(call.value(), [f = std::string(field), age_days](DataFabricEngine& e) mutable {
    return retention_of(e, std::move(f), age_days);
  });
  return outcome_to_py(std::move(outcome), text_or_none);
}

// Each entry ties a function to the same signature object that its begin call parses with, so the
// documented and the accepted parameters cannot drift apart. The end marker must stay last,
// because Python walks the table until it meets it.
PyMethodDef kMethods[] = {
    frame::method<&fabric_register_model>(
        "register_model", kRegisterSig,
        "Register a model definition; with auto_migrate its table and indexes are created\n(CREATE TABLE IF NOT "
        "EXISTS), one statement at a time. A model whose table statements\nfail stays registered."),
    frame::method<&fabric_fetch_source>(
        "fetch_source", kFetchSig,
        "Fetch data from a registered source through its circuit breaker. query is adapter-specific\n(for a REST "
        "source, a query appended to its URL). Returns native Python data (dict, list or\nscalar). Raises RuntimeError "
        "when the source is not registered, the breaker is open with no\nearlier value to serve, or the fetch fails."),
    frame::method<&fabric_register_rest_source>(
        "register_rest_source", kRestSig,
        "Register a REST data-source adapter under `name` (RW-2 / D-WHEEL).\n\nThe REST source is enabled in the "
        "default build. Once registered, fetch_source(name) pulls\ndata from it through the engine's circuit breaker; "
        "the first fetch connects it.\n\nArgs:\n    name: the source name to register under (unique per engine).\n    "
        "url: the REST endpoint URL.\n    auth: {\"type\": \"bearer\", \"token\": ...}, {\"type\": \"api_key\", "
        "\"header\": ..., \"key\": ...},\n        {\"type\": \"basic\", \"username\": ..., \"password\": ...}, or None "
        "for no authentication.\n    timeout_secs: optional per-request timeout in seconds (30 by default; 0 fails "
        "every request).\n    allow_private_networks: private, loopback and link-local addresses are refused by "
        "default.\n\nRaises:\n    ValueError: a malformed auth descriptor.\n    RuntimeError: the adapter cannot be "
        "constructed, or the name is already registered."),
    frame::method<&fabric_source_names>("source_names", kSourceNamesSig, "The names of every registered data source."),
    frame::method<&fabric_create>("create", kCreateSig,
                                  "Insert a record and return the created row with its generated key and "
                                  "timestamps.\nAn empty data dict is refused before anything is written."),
    frame::method<&fabric_read>("read", kReadSig, "Read one record by primary key; None when there is none."),
    frame::method<&fabric_update>("update", kUpdateSig,
                                  "Update one record by primary key and return the updated record."),
    frame::method<&fabric_delete>("delete", kDeleteSig,
                                  "Delete one record by primary key; True when a record was deleted."),
    frame::method<&fabric_list>("list", kListSig,
                                "List records with optional pagination and sorting: order_dir \"desc\" in any case "
                                "sorts\ndescending, any other text ascending; no limit and offset 0 by default."),
    frame::method<&fabric_count>("count", kCountSig,
                                 "Count records matching optional filters.\n\nmodel_name: The registered model "
                                 "name.\n\nReturns int: Number of matching records."),
    frame::method<&fabric_classify_field>(
        "classify_field", kClassifySig,
        "Get the classification of a specific field.\n\nmodel_name: The registered model name.\nfield_name: The field "
        "to classify.\n\nReturns Optional[str]: Classification name (e.g., \"PII\", \"Public\"), or None."),
    frame::method<&fabric_check_retention>(
        "check_retention", kRetentionSig,
        "Check retention action for a field given its age in days.\n\nfield_name: The field name to check.\nage_days: "
        "Age of the data in days.\n\nReturns Optional[str]: Action name (\"Retain\", \"Delete\", \"Archive\", "
        "\"RequiresConsent\"), or None."),
    frame::end_of_methods(),
};

// The trampolines give Python the plain function signatures it expects for these slots. The zero
// entry ends the array and must stay last.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&fabric_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&fabric_repr>)},
    {0, nullptr},
};

}  // namespace

// The part of the name before the dot is what Python shows as the class's module. The method and
// slot tables are handed over as pointers, which is why they are namespace-level arrays and not
// locals of this function.
frame::ClassSpec DataFabricEngineClass::spec() {
  return {"builtins.DataFabricEngine",
          frame::class_doc(
              "DataFabricEngine", kNewSig,
              "Unified Data Fabric engine: the database connection, the express API, the query engine,\nclassification "
              "and retention in one entry point, the highest-abstraction layer for\ndatabase operations: CRUD "
              "operations, classification checks and retention policy\nenforcement through one object.\n\n    engine = "
              "DataFabricEngine(\"sqlite::memory:\", auto_migrate=True)\n    user = ModelDefinition(\"User\", "
              "\"users\")\n    user.field(\"id\", FieldType.integer(), primary_key=True)\n    user.field(\"name\", "
              "FieldType.text())\n    engine.register_model(user)\n    engine.create(\"User\", {\"name\": \"Alice\"})"),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
