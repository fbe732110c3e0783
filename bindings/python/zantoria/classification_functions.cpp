// Every value goes through the engine's Value and back, so what these
// functions return reads exactly as a record the framework hands out: a
// tuple comes back a list, a date its ISO text, and result keys in byte
// order.
#include "zantoria/classification_functions.hpp"

#include <optional>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "frame/method_call.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/classification_classes.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/nodes/crud/record_id.hpp"

namespace quorvel::python {
namespace {

using zantoria::DataClassification;
using zantoria::MaskingStrategy;

// The masking of one value handed in from Python: above the clearance it
// is masked (no strategy: redact), else it comes back as it is.
core::Value mask_for_caller(const core::Value& value, DataClassification level,
                            std::optional<MaskingStrategy> strategy) {
  // A level equal to the clearance is shown: a caller cleared for HighlyConfidential gets a
  // HighlyConfidential value back unmasked. The clearance belongs to the calling thread, so the
  // same call can give different results on different threads.
  if (level <= zantoria::current_caller_clearance()) return value;
  // The fallback to Redact keeps a missing strategy from meaning "leave unmasked".
  return zantoria::classification::apply_masking(strategy.value_or(MaskingStrategy::Redact), value);
}

bool classification_arg(PyObject* o, const char* param, DataClassification& out) {
  return zantoria_area::arg_value<zantoria_area::PyDataClassification>(o, param, out);
}

// None (or not given) means no strategy.
bool strategy_arg(PyObject* o, const char* param, std::optional<MaskingStrategy>& out) {
  // Clears `out` instead of leaving it alone, so an earlier value cannot pass for the caller's
  // choice.
  if (!frame::given(o)) {
    out.reset();
    return true;
  }
  // arg_value needs a plain MaskingStrategy to write to, and the local keeps `out` unchanged if
  // the conversion fails.
  MaskingStrategy strategy{};
  if (!zantoria_area::arg_value<zantoria_area::PyMaskingStrategy>(o, param, strategy)) return false;
  out = strategy;
  return true;
}

// A dict argument with str keys, as a record.
bool record_arg(PyObject* o, const char* param, core::ValueMap& out) {
  // The type check comes first so that the conversion below runs on a dict only. An error raised
  // inside the conversion does not know which argument it was reading, so the parameter's name is
  // added to it as a note.
  if (!frame::arg_dict(o, param)) return false;
  if (!py_dict_to_value_map(o, out)) {
    frame::add_param_note(param);
    return false;
  }
  return true;
}

constexpr frame::Param kMaskParams[] = {{"value"}, {"classification"}, {"strategy", false}};
constexpr frame::Signature kMaskSig{"mask_value()", kMaskParams, 3};

PyObject* mask_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kMaskSig, args, nargs, kwnames)) return nullptr;
  DataClassification level{};
  std::optional<MaskingStrategy> strategy;
  // Both settings are checked before the value is converted and before the clearance is looked at,
  // so a wrong strategy type is an error even when the value would not have been masked.
  if (!classification_arg(a[1], "classification", level) || !strategy_arg(a[2], "strategy", strategy)) return nullptr;
  core::Value value;
  if (!py_to_value(a[0], value)) {
    frame::add_param_note("value");
    return nullptr;
  }
  return value_to_py(mask_for_caller(value, level, strategy));
}

constexpr frame::Param kReadParams[] = {{"model"}, {"record"}};
constexpr frame::Signature kReadSig{"apply_read_classification()", kReadParams, 2};

// Takes levels and strategies from the model, unlike apply_classification_to_record, which gets
// them from its caller.
PyObject* apply_read_classification(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kReadSig, args, nargs, kwnames)) return nullptr;
  // Must stay in scope until the engine call below has finished: `model` is a pointer to an object
  // this function does not own, and `hold` carries the borrow on it.
  frame::SharedBorrow hold;
  const zantoria::ModelDefinition* model = zantoria_area::arg_model(a[0], hold);
  if (model == nullptr) return nullptr;
  core::ValueMap record;
  if (!record_arg(a[1], "record", record)) return nullptr;
  // The full qualification is needed, since the bare name would find this wrapper and not the
  // engine's function. `record` is moved from here and must not be read afterwards.
  const core::Value shown = zantoria::classification::apply_read_classification(
      *model, core::Value(std::move(record)), zantoria::classification::capture_read_context());
  return value_to_py(shown);
}

struct FieldRule {
  DataClassification level;
  std::optional<MaskingStrategy> strategy;
};

// One entry of field_classifications: a 2-tuple (DataClassification,
// MaskingStrategy or None).
bool field_rule(std::string_view name, PyObject* entry, FieldRule& out) {
  constexpr const char* kParam = "field_classifications";
  // This check has to come before the PyTuple_GET_SIZE and PyTuple_GET_ITEM calls, which do not
  // check the type themselves. A list of two items is refused too.
  if (!PyTuple_Check(entry)) {
    frame::raise(PyExc_TypeError,
                 "field_classifications['" + std::string(name) + "'] must be a (DataClassification, MaskingStrategy) tuple");
    return false;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(entry);
  // PyTuple_GET_ITEM does no bounds check, so the length must be exactly 2 before items 0 and 1
  // are read. An entry of three items raises an error ending in "got a 3-tuple".
  if (n != 2) {
    frame::raise(PyExc_TypeError, "field_classifications['" + std::string(name) +
                                      "'] must be a 2-tuple of (DataClassification, MaskingStrategy); got a " +
                                      std::to_string(n) + "-tuple");
    return false;
  }
  return classification_arg(PyTuple_GET_ITEM(entry, 0), kParam, out.level) &&
         strategy_arg(PyTuple_GET_ITEM(entry, 1), kParam, out.strategy);
}

constexpr frame::Param kRecordParams[] = {{"record"}, {"field_classifications"}};
constexpr frame::Signature kRecordSig{"apply_classification_to_record()", kRecordParams, 2};

// Reads and checks all rules first, then walks the record. With a record of "email" and "age" and
// rules for "email" and "phone", "email" goes through mask_for_caller, "age" is copied and the
// "phone" rule has no effect. A malformed "phone" rule would still fail the call.
PyObject* apply_classification_to_record(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kRecordSig, args, nargs, kwnames)) return nullptr;
  core::ValueMap record;
  if (!record_arg(a[0], "record", record)) return nullptr;
  PyObject* rules_dict = a[1];
  if (!frame::arg_dict(rules_dict, "field_classifications")) return nullptr;
  std::vector<std::pair<std::string, FieldRule>> rules;
  rules.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(rules_dict)));
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* entry = nullptr;
  // PyDict_Next returns borrowed references and needs the dict to keep its size during the loop,
  // with `pos` starting at 0. The name is copied into an owned string, so the rules do not depend
  // on the dict afterwards.
  while (PyDict_Next(rules_dict, &pos, &key, &entry)) {
    std::string_view name;
    if (!frame::arg_str(key, "field_classifications", name)) return nullptr;
    FieldRule rule{};
    if (!field_rule(name, entry, rule)) return nullptr;
    rules.emplace_back(std::string(name), rule);
  }
  core::ValueMap out;
  for (const auto& [field, value] : record) {
    // Stays null for a field without a rule, which then passes through unmasked. The pointer into
    // `rules` remains valid because the vector no longer changes at this point.
    const FieldRule* rule = nullptr;
    for (const auto& r : rules) {
      if (r.first == field.view()) rule = &r.second;  // a later duplicate cannot occur: dict keys are unique
    }
    out.insert(field, rule ? mask_for_caller(value, rule->level, rule->strategy) : value);
  }
  return value_map_to_py_dict(out);
}

constexpr frame::Param kRecordIdParams[] = {{"model"}, {"record_id", false}};
constexpr frame::Signature kRecordIdSig{"format_record_id_for_event()", kRecordIdParams, 2};

PyObject* format_record_id_for_event(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kRecordIdSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  const zantoria::ModelDefinition* model = zantoria_area::arg_model(a[0], hold);
  if (model == nullptr) return nullptr;
  // Keeps "no id" apart from any id value: record_id left out or None leaves this empty, the
  // formatter gets a null pointer, and the text is "<missing>".
  std::optional<core::Value> id;
  if (frame::given(a[1])) {
    // Creates the Value that py_to_value writes into; dereferencing the empty optional would be
    // undefined.
    id.emplace();
    if (!py_to_value(a[1], *id)) {
      frame::add_param_note("record_id");
      return nullptr;
    }
  }
  return frame::str(zantoria::event_payload::format_record_id_for_event(model->fields, id ? &*id : nullptr));
}

// A Python function object keeps a pointer to its PyMethodDef, so these four have static storage.
// They are separate objects and not one table because each is registered by its own adder below.
PyMethodDef kReadDef = frame::method<&apply_read_classification>(
    "apply_read_classification",
    "apply_read_classification(model, record)\n--\n\nMask `record` as the read path masks a row of `model` for "
    "this thread's caller clearance.\n\nA field without a classification counts as HighlyConfidential unless "
    "it is the primary key, auto-managed or the soft-delete field; a masked field whose strategy is none or "
    "unset is redacted. Keys that name no field pass through. Returns a new dict, keys in byte order.");
PyMethodDef kMaskDef = frame::method<&mask_value>(
    "mask_value",
    "mask_value(value, classification, strategy=None)\n--\n\nMask `value` with `strategy` (None: redact) "
    "when `classification` is above this thread's caller clearance; otherwise return it unmasked.");
PyMethodDef kRecordDef = frame::method<&apply_classification_to_record>(
    "apply_classification_to_record",
    "apply_classification_to_record(record, field_classifications)\n--\n\nMask the fields of `record` named in "
    "`field_classifications` (field name -> (DataClassification, MaskingStrategy or None)) as mask_value "
    "does; other fields pass through. Returns a new dict, keys in byte order.");
PyMethodDef kRecordIdDef = frame::method<&format_record_id_for_event>(
    "format_record_id_for_event",
    "format_record_id_for_event(model, record_id=None)\n--\n\nThe record id text of write events and "
    "messages: \"<missing>\" without an id, integers in decimal, a string key as it is when the key field is "
    "Public, else \"sha256:\" and the first 8 hex digits of its digest.");

}  // namespace

bool add_apply_read_classification(PyObject* module) { return frame::add_function(module, &kReadDef); }
bool add_mask_value(PyObject* module) { return frame::add_function(module, &kMaskDef); }
bool add_apply_classification_to_record(PyObject* module) { return frame::add_function(module, &kRecordDef); }
bool add_format_record_id_for_event(PyObject* module) { return frame::add_function(module, &kRecordIdDef); }

}  // namespace quorvel::python
