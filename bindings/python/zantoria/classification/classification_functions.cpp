// Every value goes through the engine's Value and back, so what these
// functions return reads exactly as a record the framework hands out: a
// tuple comes back a list, a date its ISO text, and result keys in byte
// order.
#include "zantoria/classification/classification_functions.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/classification/classification_classes.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/nodes/crud/record_id.hpp"

namespace quorvel::python {
namespace {

using zantoria::DataClassification;
using zantoria::MaskingStrategy;
using frame::Ref;

// The masking of one value handed in from Python: above the clearance it
// is masked (no strategy: redact), else it comes back as it is.
core::Value mask_for_caller(const core::Value& value, DataClassification level,
                            std::optional<MaskingStrategy> strategy) {
  if (level <= zantoria::current_caller_clearance()) return value;
  return zantoria::classification::apply_masking(strategy.value_or(MaskingStrategy::Redact), value);
}

bool classification_arg(PyObject* o, const char* param, DataClassification& out) {
  return zantoria_area::arg_value<zantoria_area::PyDataClassification>(o, param, out);
}

// None (or not given) means no strategy.
bool strategy_arg(PyObject* o, const char* param, std::optional<MaskingStrategy>& out) {
  if (!frame::given(o)) {
    out.reset();
    return true;
  }
  MaskingStrategy strategy{};
  if (!zantoria_area::arg_value<zantoria_area::PyMaskingStrategy>(o, param, strategy)) return false;
  out = strategy;
  return true;
}

constexpr frame::Param kMaskParams[] = {{"value"}, {"classification"}, {"strategy", false}};
constexpr frame::Signature kMaskSig{"mask_value()", kMaskParams, 3};

PyObject* mask_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kMaskSig, args, nargs, kwnames)) return nullptr;
  DataClassification level{};
  std::optional<MaskingStrategy> strategy;
  if (!classification_arg(a[1], "classification", level) || !strategy_arg(a[2], "strategy", strategy)) return nullptr;
  core::Value value;
  if (!py_to_value(a[0], value)) {
    frame::add_param_note("value");
    return nullptr;
  }
  return value_to_py(mask_for_caller(value, level, strategy));
}

// Byte order of two short names, inline: record keys and field names are a
// few bytes long, where a library call costs more than the loop.
inline bool name_before(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

inline bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// One entry of a record handed to apply_read_classification: its key's
// bytes and strong references to the key and the value, so code that a
// value's conversion runs (an isoformat method) cannot free them.
struct RecordEntry {
  std::string_view key;
  PyObject* key_obj;
  PyObject* value;
};

class RecordEntries {
 public:
  RecordEntries() = default;
  RecordEntries(const RecordEntries&) = delete;
  RecordEntries& operator=(const RecordEntries&) = delete;
  ~RecordEntries() {
    for (auto& e : items_) {
      Py_DECREF(e.key_obj);
      Py_DECREF(e.value);
    }
  }
  // The dict's entries in ascending byte order of their keys; of two keys
  // with one text (str subclasses) the later in the dict stays, as the
  // record conversion keeps it.
  bool take(PyObject* dict) {
    items_.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    scratch_.reserve(items_.capacity());
    Py_ssize_t pos = 0;
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    while (PyDict_Next(dict, &pos, &k, &v)) {
      Py_ssize_t n = 0;
      const char* text = PyUnicode_Check(k) ? PyUnicode_AsUTF8AndSize(k, &n) : nullptr;
      if (text == nullptr) {
        PyErr_Clear();
        frame::raise(PyExc_TypeError, "dict keys must be strings");
        return false;
      }
      items_.push_back({std::string_view(text, static_cast<std::size_t>(n)), Py_NewRef(k), Py_NewRef(v)});
    }
    put_in_key_order();
    return true;
  }
  const std::vector<RecordEntry>& items() const noexcept { return items_; }

 private:
  // Records of one shape list their keys in the same dict order, so the
  // order found for the last record on this thread is tried first; it is
  // taken only when it leaves the keys strictly ascending, which for
  // distinct keys is the one sorted order, so a stale guess costs a sort and
  // never a wrong order.
  void put_in_key_order() {
    thread_local std::vector<std::uint32_t> last_order;
    const std::size_t n = items_.size();
    if (last_order.size() == n && n > 1) {
      scratch_.clear();
      for (std::uint32_t from : last_order) scratch_.push_back(items_[from]);
      bool ascending = true;
      for (std::size_t i = 1; i < n && ascending; ++i) ascending = name_before(scratch_[i - 1].key, scratch_[i].key);
      if (ascending) {
        items_.swap(scratch_);
        return;
      }
    }
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return name_before(items_[a].key, items_[b].key); });
    scratch_.clear();
    for (std::uint32_t from : order) scratch_.push_back(items_[from]);
    items_.swap(scratch_);
    last_order = std::move(order);
  }

  std::vector<RecordEntry> items_;
  std::vector<RecordEntry> scratch_;  // the same references, never released twice: only items_ owns them
};

// The value as the round trip through the engine's Value gives it back. The
// exact built-in scalars come back as themselves (equal objects), so they
// are checked for convertibility and reused; anything else is converted.
PyObject* unmasked(PyObject* v) {
  PyTypeObject* tp = Py_TYPE(v);
  if (tp == &PyUnicode_Type) {
    if (PyUnicode_AsUTF8AndSize(v, nullptr) == nullptr) return nullptr;
    return Py_NewRef(v);
  }
  if (tp == &PyLong_Type) {
    if (PyLong_AsLongLong(v) == -1 && PyErr_Occurred()) return nullptr;
    return Py_NewRef(v);
  }
  if (tp == &PyFloat_Type || tp == &PyBool_Type || v == Py_None) return Py_NewRef(v);
  core::Value value;
  if (!py_to_value(v, value)) return nullptr;
  return value_to_py(value);
}

// The model's field positions in byte order of their names: its own index
// when it has a current one, else the order last found on this thread for a
// model of as many fields, taken only when it leaves the names strictly
// ascending (so it is right for these fields), else a fresh stable sort (of
// two fields of one name the first declared comes first, as a lookup by
// name finds it).
const std::vector<std::uint32_t>& fields_in_name_order(const zantoria::ModelDefinition& model) {
  const auto& fields = model.fields;
  if (model.field_order && model.field_order->size() == fields.size()) return *model.field_order;
  thread_local std::vector<std::uint32_t> order;
  const std::size_t n = fields.size();
  bool fits = order.size() == n;
  for (std::size_t i = 0; fits && i < n; ++i) {
    fits = order[i] < n && (i == 0 || name_before(fields[order[i - 1]].name, fields[order[i]].name));
  }
  if (!fits) {
    order.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return name_before(fields[a].name, fields[b].name); });
  }
  return order;
}

constexpr frame::Param kReadParams[] = {{"model"}, {"record"}};
constexpr frame::Signature kReadSig{"apply_read_classification()", kReadParams, 2};

// The read path's masking of classification::apply_read_classification,
// field by field, without turning the values that stay visible into engine
// values and back: a record of mostly visible fields costs a dict copy.
PyObject* apply_read_classification(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kReadSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  const zantoria::ModelDefinition* model = zantoria_area::arg_model(a[0], hold);
  if (model == nullptr) return nullptr;
  if (!frame::arg_dict(a[1], "record")) return nullptr;
  RecordEntries entries;
  if (!entries.take(a[1])) {
    frame::add_param_note("record");
    return nullptr;
  }
  const DataClassification clearance = zantoria::classification::capture_read_context().clearance;
  const bool sees_all = clearance == DataClassification::HighlyConfidential;
  const auto threshold = static_cast<DataClassification>(static_cast<int>(clearance) + (sees_all ? 0 : 1));
  const auto& items = entries.items();
  const auto& fields = model->fields;
  const auto& order = fields_in_name_order(*model);
  std::size_t next_field = 0;
  std::string masked;
  std::string last_masked_text;
  Ref last_masked;
  Ref out = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(items.size())));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const RecordEntry& e = items[i];
    if (i + 1 < items.size() && same_name(items[i + 1].key, e.key)) continue;  // the later one stays
    std::optional<MaskingStrategy> strategy;
    if (!sees_all) {
      // Keys and field names both ascend: one merge step per key.
      while (next_field < order.size() && name_before(fields[order[next_field]].name, e.key)) ++next_field;
      if (next_field < order.size() && same_name(fields[order[next_field]].name, e.key)) {
        strategy = zantoria::classification::read_masking(model->name, fields[order[next_field]], threshold);
      }
    }
    Ref shown;
    if (strategy) {
      // A text is masked as its own characters (mask_value's rule for a
      // string), so an exact str needs no engine value of its own.
      Py_ssize_t n = 0;
      const char* text = PyUnicode_CheckExact(e.value) ? PyUnicode_AsUTF8AndSize(e.value, &n) : nullptr;
      if (text != nullptr) {
        masked.clear();
        zantoria::append_masked_text(*strategy, std::string_view(text, static_cast<std::size_t>(n)), masked);
        // Redacted fields of one record mask to one text: they share one str.
        if (!last_masked || !same_name(masked, last_masked_text)) {
          last_masked = Ref::steal(frame::str(masked));
          last_masked_text = masked;
        }
        if (last_masked) shown = Ref::borrow(last_masked.get());
      } else if (core::Value value; !PyErr_Occurred() && py_to_value(e.value, value)) {
        shown = Ref::steal(value_to_py(zantoria::mask_value(*strategy, value)));
      }
    } else {
      shown = Ref::steal(unmasked(e.value));
    }
    if (!shown) {
      frame::add_param_note("record");
      return nullptr;
    }
    Ref key = Ref::steal(PyUnicode_CheckExact(e.key_obj) ? Py_NewRef(e.key_obj) : frame::str(e.key));
    if (!key || PyDict_SetItem(out.get(), key.get(), shown.get()) < 0) return nullptr;
  }
  return out.release();
}

struct FieldRule {
  DataClassification level;
  std::optional<MaskingStrategy> strategy;
};

// One entry of field_classifications: a 2-tuple (DataClassification,
// MaskingStrategy or None).
bool field_rule(std::string_view name, PyObject* entry, FieldRule& out) {
  constexpr const char* kParam = "field_classifications";
  if (!PyTuple_Check(entry)) {
    frame::raise(PyExc_TypeError,
                 "field_classifications['" + std::string(name) + "'] must be a (DataClassification, MaskingStrategy) tuple");
    return false;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(entry);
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

PyObject* apply_classification_to_record(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kRecordSig, args, nargs, kwnames)) return nullptr;
  core::ValueMap record;
  if (!dict_to_record(a[0], "record", record)) return nullptr;
  PyObject* rules_dict = a[1];
  if (!frame::arg_dict(rules_dict, "field_classifications")) return nullptr;
  std::vector<std::pair<std::string, FieldRule>> rules;
  rules.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(rules_dict)));
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* entry = nullptr;
  while (PyDict_Next(rules_dict, &pos, &key, &entry)) {
    std::string_view name;
    if (!frame::arg_str(key, "field_classifications", name)) return nullptr;
    FieldRule rule{};
    if (!field_rule(name, entry, rule)) return nullptr;
    rules.emplace_back(std::string(name), rule);
  }
  core::ValueMap out;
  for (const auto& [field, value] : record) {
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
  std::optional<core::Value> id;
  if (frame::given(a[1])) {
    id.emplace();
    if (!py_to_value(a[1], *id)) {
      frame::add_param_note("record_id");
      return nullptr;
    }
  }
  return frame::str(zantoria::event_payload::format_record_id_for_event(model->fields, id ? &*id : nullptr));
}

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
