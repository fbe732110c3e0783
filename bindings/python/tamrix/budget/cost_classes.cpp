// CostTracker and UnifiedBudgetTracker with their two value records.
#include "tamrix/budget/cost_classes.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using Costs = std::shared_ptr<tamrix::CostTracker>;
using Unified = std::shared_ptr<tamrix::UnifiedBudgetTracker>;
using tamrix::UnifiedCostRecord;

// The ceiling that saturating_sum and limit_microdollars return in place of a value that would not
// fit in 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Tests for overflow before adding, because an unsigned a + b would wrap round to a small number;
// kMax - a itself cannot underflow. With a = kMax - 1 and b = 5, 5 > 1 holds and the result is
// kMax.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

// Every model at 5 and 15 USD per million prompt and completion tokens.
tamrix::CostConfig python_pricing() {
  // Prices here are USD per single token, so 5 USD per million becomes 0.000005. At these rates
  // 100 prompt and 50 completion tokens come to 0.0005 + 0.00075 = 0.00125 USD, or 1250
  // microdollars.
  tamrix::CostConfig c;
  (void)c.set_default_pricing({0.000005, 0.000015});
  return c;
}

// None or omitted: no limit; anything float() takes is the limit as given.
bool arg_limit(PyObject* o, const char* param, std::optional<double>& out) {
  // Leaves out untouched, so the caller must pass in an empty optional for "no limit" to come
  // through as such.
  if (!frame::given(o)) return true;
  double v = 0;
  // A false return makes the callers return nullptr, which CPython accepts only with an exception
  // set. No range check happens here: negative and non-finite limits go on to the tracker, and
  // limit_microdollars deals with them when the limit is read back.
  if (!frame::arg_f64(o, param, v)) return false;
  out = v;
  return true;
}

// The limit as the tracker compares it: truncated, saturating, a non-finite
// one counting as 0.
std::uint64_t limit_microdollars(double limit) {
  // NaN and the infinities have to leave before the cast below, since converting them to an
  // integer is undefined behaviour.
  if (!std::isfinite(limit)) return 0;
  // Drops fractions of a microdollar instead of rounding: 0.0000019 USD scales to about 1.9 and
  // becomes 1, while 1.5 USD becomes 1500000. A huge finite limit may overflow to infinity here,
  // which the last line turns into kMax.
  const double scaled = std::trunc(limit * 1'000'000.0);
  // Catches zero and negative limits, including small negative ones that truncate to -0.0; a
  // negative value outside the unsigned range must not reach the cast.
  if (!(scaled > 0)) return 0;
  // The constant is 2^64, which a double holds exactly, whereas kMax does not fit a double and
  // would round up to it. The comparison is >= so that 2^64 itself saturates; the cast then sees
  // only values that fit.
  return scaled >= 18446744073709551616.0 ? kMax : static_cast<std::uint64_t>(scaled);
}

// Converts for display and for Python floats, so 1250000 gives 1.25. Doubles hold integers exactly
// up to 2^53, so larger microdollar counts may be rounded; comparisons against a budget are
// therefore made on the integers, not on this result.
double usd(std::uint64_t micro) { return static_cast<double>(micro) / 1'000'000.0; }

// Strictly greater, so a fully used envelope is not over: with 10 allocated, 4 reserved and 6
// committed give false, and 7 committed give true. The saturating sum stops two large counters
// from wrapping to a small total that would look within budget.
bool over_envelope(const tamrix::BudgetSnapshot& s) { return saturating_sum(s.reserved, s.committed) > s.allocated; }

// The false marks budget_limit as optional, which is why its value goes through arg_limit, the
// helper that accepts a missing argument.
constexpr frame::Param kLimitParams[] = {{"budget_limit", false}};
constexpr frame::Signature kCostNewSig{"CostTracker.__new__()", kLimitParams, 1};
// usage_args reads these by position, so their order has to stay model, prompt, completion. Both
// record methods share the list and differ only in the name their signature carries.
constexpr frame::Param kRecordParams[] = {{"model"}, {"prompt_tokens"}, {"completion_tokens"}};
// The trailing count has to agree with the length of the parameter list and with the number given
// to frame::Args or frame::MethodCall in the function that parses it, here 3.
constexpr frame::Signature kRecordSig{"CostTracker.record()", kRecordParams, 3};
constexpr frame::Signature kUsageSig{"UnifiedBudgetTracker.record_usage()", kRecordParams, 3};
constexpr frame::Param kUnifiedNewParams[] = {{"budget_microdollars"}, {"budget_limit", false}};
constexpr frame::Signature kUnifiedNewSig{"UnifiedBudgetTracker.__new__()", kUnifiedNewParams, 2};
// One list for reserve and try_reserve, which take the same argument and differ in how they report
// a refusal.
constexpr frame::Param kEstimateParams[] = {{"estimated_microdollars"}};
constexpr frame::Signature kReserveSig{"UnifiedBudgetTracker.reserve()", kEstimateParams, 1};
constexpr frame::Signature kTryReserveSig{"UnifiedBudgetTracker.try_reserve()", kEstimateParams, 1};
constexpr frame::Param kFromParams[] = {{"snapshot"}, {"budget_limit", false}};
constexpr frame::Signature kFromSig{"UnifiedBudgetTracker.from_snapshot()", kFromParams, 2};
// The order must match the fields array in snapshot_new, which pairs names and destinations by
// index. All seven are 64-bit counts, so a swapped pair would compile and silently fill the wrong
// fields.
constexpr frame::Param kSnapParams[] = {{"total_cost_microdollars"}, {"total_prompt_tokens"},
                                        {"total_completion_tokens"}, {"request_count"},
                                        {"budget_allocated"},        {"budget_reserved"},
                                        {"budget_committed"}};
constexpr frame::Signature kSnapNewSig{"UnifiedBudgetSnapshot.__new__()", kSnapParams, 7};

// The three arguments shared by both record methods; false with a Python
// exception set.
template <typename Call>
bool usage_args(Call& call, std::string_view& model, tamrix::TokenUsage& usage) {
  // A template because the two callers use MethodCall over different classes. Conversion stops at
  // the first argument that fails, so later ones are not looked at. The model comes out as a
  // non-owning view, and the text behind it must stay alive until the record call has returned.
  if (!frame::arg_str(call[0], call.name(0), model) || !frame::arg_u64(call[1], call.name(1), usage.prompt_tokens) ||
      !frame::arg_u64(call[2], call.name(2), usage.completion_tokens)) {
    return false;
  }
  // The total is derived here and not taken from Python: 100 prompt and 50 completion tokens give
  // 150, and a sum past 64 bits stays at kMax.
  usage.total_tokens = saturating_sum(usage.prompt_tokens, usage.completion_tokens);
  return true;
}

// ---- CostTracker ----

PyObject* cost_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The || chain fixes the order: a[0] may be read only after parse has succeeded.
  frame::Args<1> a;
  std::optional<double> limit;
  if (!a.parse(kCostNewSig, args, nargs, kwnames) || !arg_limit(a[0], a.name(0), limit)) return nullptr;
  // Passes the requested type on to create_in, so a call through a subclass builds that type. An
  // empty limit means the tracker runs without one.
  return PyCostTracker::create_in(type, std::make_shared<tamrix::CostTracker>(python_pricing(), limit));
}

PyObject* cost_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // begin has to succeed before call[i] or call.value() is used; the short-circuit in the
  // condition below ensures that, and each early return leaves before the tracker is touched.
  frame::MethodCall<PyCostTracker, 3> call;
  std::string_view model;
  tamrix::TokenUsage usage;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames) || !usage_args(call, model, usage)) return nullptr;
  // The tracker reports failure through its return value and not by throwing, so the result must
  // be checked; ignoring it would let Python see None for a request that was refused.
  auto made = call.value()->record(model, usage);
  if (!made) {
    frame::raise(PyExc_RuntimeError, "cost recording failed: " + made.error().to_string());
    return nullptr;
  }
  return frame::none();
}

// Common body of the CostTracker methods without arguments: it parses the empty argument list,
// then hands the tracker to f. Whatever f returns goes straight to Python, so f must give a new
// reference, or nullptr with an exception set.
template <typename F>
PyObject* cost_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      const frame::Signature& sig, F f) {
  frame::MethodCall<PyCostTracker, 0> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return f(*call.value());
}

// Defines a signature named fn_sig and the function fn together; the method table further down
// refers to both. The body is pasted into a captureless lambda where the tracker is called t, and
// it may hold several statements. A comma outside parentheses in it would be taken as a macro
// argument separator.
#define QV_COST_READER(fn, text, body)                                                                    \
  constexpr frame::Signature fn##_sig{text, {}, 0};                                                       \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {              \
    return cost_reader(self, args, nargs, kwnames, fn##_sig, [](const tamrix::CostTracker& t) { body; }); \
  }

// Costs stay integer microdollars until the final conversion. For a limit of 1 USD, cost_over
// compares against 1000000: spending exactly that is not over, 1000001 is, and without a limit the
// answer is False. cost_remaining gives None without a limit and otherwise clamps at zero, since
// cap - spent is unsigned and would wrap: 250000 spent leaves 0.75, and 1200000 spent leaves 0.0.
QV_COST_READER(cost_total, "CostTracker.total_cost()", return PyFloat_FromDouble(usd(t.total_cost_microdollars())))
QV_COST_READER(cost_prompt, "CostTracker.total_prompt_tokens()",
               return PyLong_FromUnsignedLongLong(t.total_prompt_tokens()))
QV_COST_READER(cost_completion, "CostTracker.total_completion_tokens()",
               return PyLong_FromUnsignedLongLong(t.total_completion_tokens()))
QV_COST_READER(cost_tokens, "CostTracker.total_tokens()",
               return PyLong_FromUnsignedLongLong(saturating_sum(t.total_prompt_tokens(), t.total_completion_tokens())))
QV_COST_READER(cost_requests, "CostTracker.request_count()", return PyLong_FromUnsignedLongLong(t.request_count()))
QV_COST_READER(cost_over, "CostTracker.is_over_budget()",
               const auto limit = t.budget_limit();
               return frame::boolean(limit && limit_microdollars(*limit) < t.total_cost_microdollars()))
QV_COST_READER(cost_remaining, "CostTracker.remaining_budget()", const auto limit = t.budget_limit();
               if (!limit) return frame::none(); const std::uint64_t cap = limit_microdollars(*limit);
               const std::uint64_t spent = t.total_cost_microdollars();
               return PyFloat_FromDouble(usd(spent > cap ? 0 : cap - spent)))

#undef QV_COST_READER

constexpr frame::Signature kResetSig{"CostTracker.reset()", {}, 0};

// Clears the tracker in place and does not swap in a new one, so another holder of the same shared
// pointer sees the reset too.
PyObject* cost_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCostTracker, 0> call;
  if (!call.begin(kResetSig, self, args, nargs, kwnames)) return nullptr;
  call.value()->reset();
  return frame::none();
}

PyObject* cost_repr(PyObject* self) {
  // The callback receives the shared pointer itself, hence t-> here where the readers use a plain
  // reference. For 1250000 microdollars, 150 tokens and one request the text is
  // CostTracker(cost=$1.2500, tokens=150, requests=1).
  return frame::read_shared<PyCostTracker>(self, [](const Costs& t) {
    return frame::str("CostTracker(cost=$" + common::fixed_float(usd(t->total_cost_microdollars()), 4) +
                      ", tokens=" + std::to_string(saturating_sum(t->total_prompt_tokens(), t->total_completion_tokens())) +
                      ", requests=" + std::to_string(t->request_count()) + ")");
  });
}

// ---- UnifiedBudgetTracker ----

PyObject* unified_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Both arguments are converted before a tracker is made, so a bad budget_limit leaves nothing
  // half built.
  frame::Args<2> a;
  std::uint64_t allocated = 0;
  std::optional<double> limit;
  if (!a.parse(kUnifiedNewSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), allocated) ||
      !arg_limit(a[1], a.name(1), limit)) {
    return nullptr;
  }
  // The two bounds use different units and are handed over separately: allocated is the envelope
  // in whole microdollars, limit an optional cost cap in USD. Arguments 10000000 and 5.0 mean an
  // envelope of 10 USD with a cap of 5 USD.
  return PyUnifiedBudgetTracker::create_in(
      type, std::make_shared<tamrix::UnifiedBudgetTracker>(allocated, python_pricing(), limit));
}

PyObject* unified_record_usage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Follows the same steps as cost_record, but a successful call has a record to return to Python
  // instead of None.
  frame::MethodCall<PyUnifiedBudgetTracker, 3> call;
  std::string_view model;
  tamrix::TokenUsage usage;
  if (!call.begin(kUsageSig, self, args, nargs, kwnames) || !usage_args(call, model, usage)) return nullptr;
  auto made = call.value()->record_usage(model, usage);
  if (!made) {
    frame::raise(PyExc_RuntimeError, "record_usage failed: " + made.error().to_string());
    return nullptr;
  }
  // Moves the record out of the result, which is valid only because the error case has already
  // returned; made must not be read after this.
  return PyUnifiedCostRecord::create(std::move(made).value());
}

PyObject* unified_reserve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUnifiedBudgetTracker, 1> call;
  std::uint64_t amount = 0;
  if (!call.begin(kReserveSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), amount)) {
    return nullptr;
  }
  // A refused reservation is an ordinary answer here and becomes False, dropping the error detail.
  // A bad argument still raises, because that path returns nullptr above.
  return frame::boolean(call.value()->budget().try_reserve(amount).ok());
}

PyObject* unified_try_reserve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUnifiedBudgetTracker, 1> call;
  std::uint64_t amount = 0;
  if (!call.begin(kTryReserveSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), amount)) {
    return nullptr;
  }
  // Makes the same underlying call as reserve, but a refusal becomes a RuntimeError carrying the
  // tracker's own message, and success returns None instead of True.
  auto reserved = call.value()->budget().try_reserve(amount);
  if (!reserved) {
    frame::raise(PyExc_RuntimeError, "budget exceeded: " + reserved.error().to_string());
    return nullptr;
  }
  return frame::none();
}

// Counterpart of cost_reader for the unified tracker, with the same duty on f to return a new
// reference or nullptr with an exception set.
template <typename F>
PyObject* unified_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         const frame::Signature& sig, F f) {
  frame::MethodCall<PyUnifiedBudgetTracker, 0> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return f(*call.value());
}

// Works like the CostTracker macro, except that t is a non-const reference and the bodies reach
// their numbers through t.budget() and t.costs().
#define QV_UNIFIED_READER(fn, text, body)                                                                        \
  constexpr frame::Signature fn##_sig{text, {}, 0};                                                              \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {                     \
    return unified_reader(self, args, nargs, kwnames, fn##_sig, [](tamrix::UnifiedBudgetTracker& t) { body; }); \
  }

// Remaining and over-budget answers come from the envelope, while total cost comes from the cost
// counters. With 10000000 allocated, 2000000 reserved and 3000000 committed, 5000000 microdollars
// or 5.0 USD remain. unified_over looks at the envelope alone and does not consult budget_limit.
// unified_snapshot copies four cost counters and three envelope values into a plain record; the
// limit is not among them, so from_snapshot takes it as a separate argument.
QV_UNIFIED_READER(unified_remaining, "UnifiedBudgetTracker.remaining_microdollars()",
                  return PyLong_FromUnsignedLongLong(t.budget().remaining()))
QV_UNIFIED_READER(unified_remaining_usd, "UnifiedBudgetTracker.remaining_usd()",
                  return PyFloat_FromDouble(usd(t.budget().remaining())))
QV_UNIFIED_READER(unified_total_cost, "UnifiedBudgetTracker.total_cost_usd()",
                  return PyFloat_FromDouble(usd(t.costs().total_cost_microdollars())))
QV_UNIFIED_READER(unified_over, "UnifiedBudgetTracker.is_over_budget()",
                  return frame::boolean(over_envelope(t.budget().snapshot())))
QV_UNIFIED_READER(unified_snapshot, "UnifiedBudgetTracker.snapshot()", UnifiedSnapshotValue s;
                  s.total_cost_microdollars = t.costs().total_cost_microdollars();
                  s.total_prompt_tokens = t.costs().total_prompt_tokens();
                  s.total_completion_tokens = t.costs().total_completion_tokens();
                  s.request_count = t.costs().request_count(); const auto b = t.budget().snapshot();
                  s.budget_allocated = b.allocated; s.budget_reserved = b.reserved; s.budget_committed = b.committed;
                  return PyUnifiedBudgetSnapshot::create(s))

#undef QV_UNIFIED_READER

PyObject* unified_from_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Exposed as a static method, so the unnamed first parameter carries no tracker and plain Args
  // is used instead of MethodCall.
  frame::Args<2> a;
  if (!a.parse(kFromSig, args, nargs, kwnames)) return nullptr;
  // Has to outlive every use of the snapshot pointer: the fields are read through it further down,
  // after the limit has been converted.
  frame::SharedBorrow held;
  auto* snapshot = PyUnifiedBudgetSnapshot::extract(a[0], a.name(0), held);
  if (snapshot == nullptr) return nullptr;
  std::optional<double> limit;
  if (!arg_limit(a[1], a.name(1), limit)) return nullptr;
  // A reference into the Python object and not a copy, valid here because held is still in scope.
  const UnifiedSnapshotValue& s = snapshot->value;
  // Filled by position as allocated, reserved, committed. The token, cost and request totals of
  // the snapshot are not read, so the new tracker does not carry them over.
  const tamrix::BudgetSnapshot budget{s.budget_allocated, s.budget_reserved, s.budget_committed};
  // A static method is not told which class it was called on, so this uses create, without a type,
  // where the constructors use create_in.
  return PyUnifiedBudgetTracker::create(
      std::make_shared<tamrix::UnifiedBudgetTracker>(budget, python_pricing(), limit));
}

PyObject* unified_repr(PyObject* self) {
  // The remaining amount and the over_budget flag both describe the envelope, in line with
  // remaining_usd() and is_over_budget(). The flag is printed as lower-case true or false, not in
  // Python's spelling.
  return frame::read_shared<PyUnifiedBudgetTracker>(self, [](const Unified& t) {
    const std::uint64_t remaining = t->budget().remaining();
    return frame::str("UnifiedBudgetTracker(cost_usd=$" + common::fixed_float(usd(t->costs().total_cost_microdollars()), 4) +
                      ", remaining_usd=$" + common::fixed_float(usd(remaining), 4) +
                      ", over_budget=" + (over_envelope(t->budget().snapshot()) ? "true" : "false") + ")");
  });
}

// ---- UnifiedCostRecord ----

template <typename F>
PyObject* record_field(PyObject* self, F f) {
  // Shared access path for the record getters and repr; f sees the record by const reference, so
  // reading an attribute cannot alter it.
  return frame::read_shared<PyUnifiedCostRecord>(self, f);
}

PyObject* record_model(PyObject* self) {
  return record_field(self, [](const UnifiedCostRecord& r) { return frame::str(r.model); });
}
PyObject* record_prompt(PyObject* self) {
  return record_field(self, [](const UnifiedCostRecord& r) { return PyLong_FromUnsignedLongLong(r.usage.prompt_tokens); });
}
PyObject* record_completion(PyObject* self) {
  return record_field(self,
                      [](const UnifiedCostRecord& r) { return PyLong_FromUnsignedLongLong(r.usage.completion_tokens); });
}
PyObject* record_total(PyObject* self) {
  // Returns the total stored with the record and does not add the two counts again.
  return record_field(self, [](const UnifiedCostRecord& r) { return PyLong_FromUnsignedLongLong(r.usage.total_tokens); });
}
PyObject* record_cost(PyObject* self) {
  // Already a USD double in the record, so it must not go through usd(), which would divide by a
  // million a second time.
  return record_field(self, [](const UnifiedCostRecord& r) { return PyFloat_FromDouble(r.cost_usd); });
}
PyObject* record_remaining(PyObject* self) {
  // Python sees this value under the name budget_remaining_usd, set in the getter table below. It
  // belongs to the record, so later requests on the tracker do not change it.
  return record_field(self, [](const UnifiedCostRecord& r) { return PyFloat_FromDouble(r.remaining_usd); });
}

PyObject* record_repr(PyObject* self) {
  // Six decimals are enough to show a single microdollar, 0.000001, which the four decimals in the
  // tracker reprs would hide; one request often costs far less than a cent.
  return record_field(self, [](const UnifiedCostRecord& r) {
    return frame::str("UnifiedCostRecord(model='" + r.model + "', tokens=" + std::to_string(r.usage.total_tokens) +
                      ", cost_usd=" + common::fixed_float(r.cost_usd, 6) +
                      ", remaining_usd=" + common::fixed_float(r.remaining_usd, 6) + ")");
  });
}

// ---- UnifiedBudgetSnapshot ----

PyObject* snapshot_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<7> a;
  UnifiedSnapshotValue s;
  // Destinations in the order of kSnapParams, so index 4 is budget_allocated in both. The pointers
  // refer to the local s, which therefore has to be declared first.
  std::uint64_t* fields[] = {&s.total_cost_microdollars, &s.total_prompt_tokens, &s.total_completion_tokens,
                             &s.request_count,           &s.budget_allocated,    &s.budget_reserved,
                             &s.budget_committed};
  if (!a.parse(kSnapNewSig, args, nargs, kwnames)) return nullptr;
  // The bound 7 must match the array, the Args size and the signature count. A failing conversion
  // leaves early and the partly filled s is simply discarded. Each value is converted by itself,
  // with no check of one against another, so reserved plus committed may exceed allocated.
  for (std::size_t i = 0; i < 7; ++i) {
    if (!frame::arg_u64(a[i], a.name(i), *fields[i])) return nullptr;
  }
  return PyUnifiedBudgetSnapshot::create_in(type, s);
}

// The field is a template argument and not a run-time one, so every field gets its own plain
// function whose address can be given to frame::getter.
template <std::uint64_t UnifiedSnapshotValue::*Field>
PyObject* snapshot_field(PyObject* self) {
  return frame::read_shared<PyUnifiedBudgetSnapshot>(
      self, [](const UnifiedSnapshotValue& s) { return PyLong_FromUnsignedLongLong(s.*Field); });
}

PyObject* snapshot_repr(PyObject* self) {
  return frame::read_shared<PyUnifiedBudgetSnapshot>(self, [](const UnifiedSnapshotValue& s) {
    // Prompt and completion counts are joined by a plus sign and not summed, as in tokens=100+50.
    // The request count and the reserved amount are left out of the text and can be read as
    // attributes.
    return frame::str("UnifiedBudgetSnapshot(cost_micro=" + std::to_string(s.total_cost_microdollars) +
                      ", tokens=" + std::to_string(s.total_prompt_tokens) + "+" +
                      std::to_string(s.total_completion_tokens) + ", budget_alloc=" +
                      std::to_string(s.budget_allocated) + ", budget_commit=" + std::to_string(s.budget_committed) +
                      ")");
  });
}

// Each entry names the same signature object its function parses with, so the two cannot drift
// apart. The closing entry is required, because CPython walks the table until it meets the
// terminator.
PyMethodDef kCostMethods[] = {
    frame::method<&cost_record>("record", kRecordSig,
                                "Record the token usage of one LLM request.\n\nArgs:\n    model: The model name.\n    "
                                "prompt_tokens: Prompt (input) tokens.\n    completion_tokens: Completion (output) "
                                "tokens.\n\nRaises:\n    RuntimeError: If the request would exceed the budget limit "
                                "or its cost cannot be represented."),
    frame::method<&cost_total>("total_cost", cost_total_sig, "Total cost in USD."),
    frame::method<&cost_prompt>("total_prompt_tokens", cost_prompt_sig, "Total prompt tokens."),
    frame::method<&cost_completion>("total_completion_tokens", cost_completion_sig, "Total completion tokens."),
    frame::method<&cost_tokens>("total_tokens", cost_tokens_sig, "Total tokens (prompt + completion)."),
    frame::method<&cost_over>("is_over_budget", cost_over_sig, "Whether the total cost exceeds the budget limit."),
    frame::method<&cost_remaining>("remaining_budget", cost_remaining_sig,
                                   "Remaining budget in USD, or None when no limit is set."),
    frame::method<&cost_requests>("request_count", cost_requests_sig, "Number of recorded requests."),
    frame::method<&cost_reset>("reset", kResetSig, "Reset all counters to zero; the budget limit stays."),
    frame::end_of_methods(),
};

// CPython stores slot functions as void pointers, hence the casts; the entry with slot number 0
// ends the list.
PyType_Slot kCostSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&cost_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&cost_repr>)},
    {0, nullptr},
};

// from_snapshot is the one static entry, matching its function, which ignores its first parameter.
// The others are called on a tracker instance.
PyMethodDef kUnifiedMethods[] = {
    frame::method<&unified_record_usage>(
        "record_usage", kUsageSig,
        "Price one request's tokens, count them and commit the cost against the budget.\n\nArgs:\n    model: The "
        "model name.\n    prompt_tokens: Prompt (input) tokens.\n    completion_tokens: Completion (output) "
        "tokens.\n\nReturns:\n    A UnifiedCostRecord.\n\nRaises:\n    RuntimeError: If the cost cannot be "
        "recorded."),
    frame::method<&unified_reserve>("reserve", kReserveSig,
                                    "Reserve microdollars; True when reserved, False when it does not fit."),
    frame::method<&unified_try_reserve>(
        "try_reserve", kTryReserveSig,
        "Reserve microdollars.\n\nRaises:\n    RuntimeError: If the reservation does not fit (\"budget exceeded: "
        "...\")."),
    frame::method<&unified_remaining>("remaining_microdollars", unified_remaining_sig,
                                      "Remaining microdollars: allocated - reserved - committed, never negative."),
    frame::method<&unified_remaining_usd>("remaining_usd", unified_remaining_usd_sig, "Remaining budget in USD."),
    frame::method<&unified_total_cost>("total_cost_usd", unified_total_cost_sig, "Total recorded cost in USD."),
    frame::method<&unified_over>("is_over_budget", unified_over_sig,
                                 "Whether reserved plus committed exceeds the allocation."),
    frame::method<&unified_snapshot>("snapshot", unified_snapshot_sig, "A UnifiedBudgetSnapshot of the current state."),
    frame::static_method<&unified_from_snapshot>(
        "from_snapshot", kFromSig,
        "A new UnifiedBudgetTracker whose budget is restored from a UnifiedBudgetSnapshot; its cost totals start "
        "at zero.\n\nArgs:\n    snapshot: A UnifiedBudgetSnapshot.\n    budget_limit: Optional cost limit in USD."),
    frame::end_of_methods(),
};

PyType_Slot kUnifiedSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&unified_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&unified_repr>)},
    {0, nullptr},
};

// The attribute names are set here and may differ from the C++ fields: budget_remaining_usd reads
// remaining_usd. The table needs its end marker just as the method tables do.
PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_model>("model", "The model name used for this request."),
    frame::getter<&record_prompt>("prompt_tokens", "Number of prompt (input) tokens."),
    frame::getter<&record_completion>("completion_tokens", "Number of completion (output) tokens."),
    frame::getter<&record_total>("total_tokens", "Total tokens used in this request."),
    frame::getter<&record_cost>("cost_usd", "Computed cost for this request in USD."),
    frame::getter<&record_remaining>("budget_remaining_usd", "Remaining budget in USD after this request was recorded."),
    frame::end_of_getsets(),
};

// Has no Py_tp_new entry, unlike the other three classes: records are built by
// unified_record_usage through create.
PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

using S = UnifiedSnapshotValue;
// One snapshot_field instantiation per field. The attribute names equal the constructor's
// parameter names, so values read from one snapshot can be passed back by keyword to build an
// equal one.
PyGetSetDef kSnapshotGetSets[] = {
    frame::getter<&snapshot_field<&S::total_cost_microdollars>>("total_cost_microdollars",
                                                                  "Total accumulated cost in microdollars."),
    frame::getter<&snapshot_field<&S::total_prompt_tokens>>("total_prompt_tokens",
                                                              "Total prompt tokens across all requests."),
    frame::getter<&snapshot_field<&S::total_completion_tokens>>("total_completion_tokens",
                                                                  "Total completion tokens across all requests."),
    frame::getter<&snapshot_field<&S::request_count>>("request_count", "Number of recorded API requests."),
    frame::getter<&snapshot_field<&S::budget_allocated>>("budget_allocated", "Total budget allocated in microdollars."),
    frame::getter<&snapshot_field<&S::budget_reserved>>("budget_reserved",
                                                          "Currently reserved (in-flight) microdollars."),
    frame::getter<&snapshot_field<&S::budget_committed>>("budget_committed", "Committed (spent) microdollars."),
    frame::end_of_getsets(),
};

// The constructor slot lets Python rebuild a snapshot from seven saved numbers, ready to be handed
// to from_snapshot.
PyType_Slot kSnapshotSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&snapshot_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&snapshot_repr>)},
    {0, nullptr},
};

}  // namespace

// The nullptr stands where the attribute table would go, as this class offers methods only. The
// tables have static storage, so the returned spec can safely point at them after the call.
frame::ClassSpec CostTrackerClass::spec() {
  return {"builtins.CostTracker",
          frame::class_doc("CostTracker", kCostNewSig,
                           "Tracks LLM API costs using atomic microdollar counters.\n\nThread-safe cost tracking with "
                           "per-model pricing and optional budget limits.\n\nExample:\n    tracker = CostTracker()\n"
                           "    tracker.record(\"gpt-4o\", 100, 50)\n    print(f\"${tracker.total_cost():.4f}\")"),
          kCostMethods, nullptr, kCostSlots};
}

frame::ClassSpec UnifiedBudgetTrackerClass::spec() {
  return {"builtins.UnifiedBudgetTracker",
          frame::class_doc("UnifiedBudgetTracker", kUnifiedNewSig,
                           "Unified cost + budget tracker combining per-model pricing with budget envelopes.\n\n"
                           "Composes CostTracker (per-model token pricing) with BudgetTracker (microdollar budget "
                           "envelope) into a single API.\n\nExample:\n    tracker = UnifiedBudgetTracker(10_000_000)  "
                           "# $10\n    record = tracker.record_usage(\"gpt-4o\", 1000, 500)\n    "
                           "print(record.cost_usd, tracker.remaining_usd())"),
          kUnifiedMethods, nullptr, kUnifiedSlots};
}

// Uses a plain docstring where the others call class_doc with a constructor signature, since this
// class defines none. The nullptr is in the method position this time, as the record exposes
// attributes only.
frame::ClassSpec UnifiedCostRecordClass::spec() {
  return {"builtins.UnifiedCostRecord",
          "A record of a single LLM request's cost within the unified tracker.\n\nCombines per-request cost with "
          "current budget state.\n\nAttributes:\n    model: The model name used for this request.\n    "
          "prompt_tokens: Number of prompt (input) tokens.\n    completion_tokens: Number of completion (output) "
          "tokens.\n    total_tokens: Total tokens used in this request.\n    cost_usd: Computed cost for this "
          "request in USD.\n    budget_remaining_usd: Remaining budget in USD after this request was recorded.",
          nullptr, kRecordGetSets, kRecordSlots};
}

// Attributes and no methods, like the cost record, but with a constructor signature in the
// docstring; kSnapNewSig is also what snapshot_new parses with, so the documented and accepted
// arguments agree.
frame::ClassSpec UnifiedBudgetSnapshotClass::spec() {
  return {"builtins.UnifiedBudgetSnapshot",
          frame::class_doc("UnifiedBudgetSnapshot", kSnapNewSig,
                           "A serializable snapshot of the full unified tracker state.\n\nCombines the cost snapshot "
                           "(token/cost accumulation) with the budget snapshot (allocation/reservation/committed "
                           "state) for persistence and restore.\n\nExample:\n    tracker.record_usage(\"gpt-4o\", "
                           "1000, 500)\n    snap = tracker.snapshot()\n    print(snap.budget_committed)"),
          nullptr, kSnapshotGetSets, kSnapshotSlots};
}

}  // namespace quorvel::python::tamrix_area
