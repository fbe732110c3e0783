// AggregateOp and AggregateSpec. AggregateOp has no equality of its own:
// two objects holding one member compare by identity.
#include "zantoria/express/aggregate_classes.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::express::AggregateOp;
using ::quorvel::zantoria::express::AggregateSpec;

// Read in both directions: lower_name goes from member to name, spec_from_dict from name to
// member. A new member needs a row and a larger array size here, a factory in kOpMethods, and a
// mention in the error text of spec_from_dict, which spells the names out separately.
constexpr std::array<std::pair<std::string_view, AggregateOp>, 5> kOps{{
    {"count", AggregateOp::Count},
    {"sum", AggregateOp::Sum},
    {"avg", AggregateOp::Avg},
    {"min", AggregateOp::Min},
    {"max", AggregateOp::Max},
}};

// The final return is reached by a value that has no row in kOps; such a member would be displayed
// as "count", so keep the table complete.
std::string_view lower_name(AggregateOp op) noexcept {
  for (const auto& [name, o] : kOps) {
    if (o == op) return name;
  }
  return "count";
}

// Turns the appending helper into one that returns its result, for use inside string
// concatenations.
std::string quoted(std::string_view text) {
  std::string out;
  frame::append_debug_quoted(out, text);
  return out;
}

// ---------------------------------------------------------------------------
// AggregateOp

constexpr frame::Signature kOpMakeSig{"AggregateOp()", {}, 0};

// A method table entry has no room for the member, so each one gets its own instantiation with the
// member fixed at compile time. Python has to call it: AggregateOp.sum(), not AggregateOp.sum. The
// empty signature makes parse refuse any argument.
template <AggregateOp O>
PyObject* op_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kOpMakeSig, args, nargs, kwnames)) return nullptr;
  return PyAggregateOp::create(O);
}

PyObject* op_repr(PyObject* self) {
  return frame::read_shared<PyAggregateOp>(
      self, [](AggregateOp op) { return frame::str("AggregateOp." + std::string(lower_name(op))); });
}

PyMethodDef kOpMethods[] = {
    frame::static_method<&op_make<AggregateOp::Count>>("count", kOpMakeSig, "COUNT aggregate."),
    frame::static_method<&op_make<AggregateOp::Sum>>("sum", kOpMakeSig, "SUM aggregate."),
    frame::static_method<&op_make<AggregateOp::Avg>>("avg", kOpMakeSig, "AVG aggregate."),
    frame::static_method<&op_make<AggregateOp::Min>>("min", kOpMakeSig, "MIN aggregate."),
    frame::static_method<&op_make<AggregateOp::Max>>("max", kOpMakeSig, "MAX aggregate."),
    frame::end_of_methods(),
};

PyType_Slot kOpSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&op_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&op_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AggregateSpec

constexpr frame::Param kNewParams[] = {{"op"}, {"field"}, {"alias", false}};
constexpr frame::Signature kNewSig{"AggregateSpec.__new__()", kNewParams, 3};

PyObject* spec_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  AggregateSpec spec;
  {
    // The scope ends the borrow once the member is copied out, before the remaining arguments are
    // converted and the new object is made.
    frame::SharedBorrow b;
    // Takes an AggregateOp object; a name such as "sum" is accepted by from_dict, not here.
    PyAggregateOp::Obj* op = PyAggregateOp::extract(a[0], a.name(0), b);
    if (op == nullptr) return nullptr;
    spec.op = op->value;
  }
  std::string_view field;
  if (!frame::arg_str(a[1], a.name(1), field) || !zantoria_area::opt_str(a[2], a.name(2), spec.alias)) return nullptr;
  spec.field = std::string(field);
  return PyAggregateSpec::create_in(type, std::move(spec));
}

// One key of the from_dict argument: false with the error set; `found`
// false when the key is absent.
bool dict_text(PyObject* dict, const char* key, bool& found, std::string& out) {
  // Reset on entry because spec_from_dict reuses one flag for its three keys.
  found = false;
  frame::Ref k = frame::Ref::steal(PyUnicode_FromString(key));
  if (!k) return false;
  PyObject* v = PyDict_GetItemWithError(dict, k.get());  // borrowed
  // Null means either an absent key or a failed lookup, and only the pending exception tells them
  // apart. An absent key returns true with `found` false, leaving the caller to decide whether it
  // was required.
  if (v == nullptr) return !PyErr_Occurred();
  // The dict's own reference could go away if the dict changed, so the value is held for as long
  // as it is read.
  frame::Ref held = frame::Ref::borrow(v);
  found = true;
  // A key that is present with None fails here, so {"alias": None} is an error although the
  // constructor takes alias=None.
  if (!PyUnicode_Check(v)) {
    frame::raise_not_instance(v, "str", nullptr);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(v, &n);
  // Happens for text with lone surrogates, which has no UTF-8 form. The explicit length below
  // keeps embedded NUL characters.
  if (s == nullptr) return false;
  out.assign(s, static_cast<std::size_t>(n));
  return true;
}

constexpr frame::Param kFromDictParams[] = {{"dict"}};
constexpr frame::Signature kFromDictSig{"from_dict()", kFromDictParams, 1};

// The checks run in a fixed order: `op` present, `field` present, `alias` a str if present, and
// last whether the op is known. So {"op": "median"} reports the missing 'field', and the unknown
// op shows once a field is added.
PyObject* spec_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromDictSig, args, nargs, kwnames)) return nullptr;
  PyObject* d = a[0];
  if (!frame::arg_dict(d, "dict")) return nullptr;
  bool found = false;
  std::string op_text, field, alias;
  if (!dict_text(d, "op", found, op_text)) return nullptr;
  if (!found) {
    frame::raise(PyExc_ValueError, "AggregateSpec dict missing required key 'op'");
    return nullptr;
  }
  if (!dict_text(d, "field", found, field)) return nullptr;
  if (!found) {
    frame::raise(PyExc_ValueError, "AggregateSpec dict missing required key 'field'");
    return nullptr;
  }
  AggregateSpec spec;
  if (!dict_text(d, "alias", found, alias)) return nullptr;
  // An absent alias leaves the optional unset, while an empty string is kept as a set alias.
  if (found) spec.alias = std::move(alias);
  bool known = false;
  // The match is exact and case-sensitive: "sum" is found, "SUM" is refused. The names are
  // distinct, so running on after a match changes nothing.
  for (const auto& [name, op] : kOps) {
    if (name == op_text) {
      spec.op = op;
      known = true;
    }
  }
  if (!known) {
    frame::raise(PyExc_ValueError,
                 "unknown aggregate op: " + quoted(op_text) + " (expected count/sum/avg/min/max)");
    return nullptr;
  }
  spec.field = std::move(field);
  // A static method receives no type, so this uses create() where spec_new uses create_in().
  return PyAggregateSpec::create(std::move(spec));
}

PyObject* spec_op(PyObject* self) {
  // Wraps the stored member in an AggregateOp of its own. As those compare by identity, do not
  // rely on spec.op being equal to the object passed to the constructor.
  return frame::read_shared<PyAggregateSpec>(self, [](const AggregateSpec& s) { return PyAggregateOp::create(s.op); });
}
PyObject* spec_field(PyObject* self) {
  return frame::read_shared<PyAggregateSpec>(self, [](const AggregateSpec& s) { return frame::str(s.field); });
}
PyObject* spec_alias(PyObject* self) {
  // None when no alias was set; the default column name is not worked out here.
  return frame::read_shared<PyAggregateSpec>(self, [](const AggregateSpec& s) { return frame::optional_str(s.alias); });
}

PyObject* spec_repr(PyObject* self) {
  return frame::read_shared<PyAggregateSpec>(self, [](const AggregateSpec& s) {
    // The op appears under the framework's SQL name, not the lower_name() form that AggregateOp's
    // own repr uses. The alias part is left out when unset, so a spec without one ends after the
    // field.
    std::string out = "AggregateSpec(op=" + std::string(::quorvel::zantoria::express::aggregate_op_sql_name(s.op)) +
                      ", field=" + quoted(s.field);
    if (s.alias) out += ", alias=" + quoted(*s.alias);
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kSpecMethods[] = {
    frame::static_method<&spec_from_dict>(
        "from_dict", kFromDictSig,
        "Build an AggregateSpec from a dict with keys \"op\", \"field\" and optionally \"alias\"."),
    frame::end_of_methods(),
};

PyGetSetDef kSpecGetSets[] = {
    frame::getter<&spec_op>("op", nullptr),
    frame::getter<&spec_field>("field", nullptr),
    frame::getter<&spec_alias>("alias", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kSpecSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&spec_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&spec_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&spec_repr>)},
    {0, nullptr},
};

}  // namespace

// With no getset table, the member an AggregateOp holds is visible to Python through repr and str,
// which share one function.
frame::ClassSpec AggregateOpClass::spec() {
  return {"builtins.AggregateOp", "An aggregate function: count, sum, avg, min or max.", kOpMethods, nullptr,
          kOpSlots};
}

frame::ClassSpec AggregateSpecClass::spec() {
  return {"builtins.AggregateSpec",
          frame::class_doc("AggregateSpec", kNewSig,
                           "One aggregate output column: an AggregateOp over a field (\"*\" for all rows), named "
                           "by\nthe alias, or by default \"<op>_<field>\" (\"count_star\" for COUNT(*))."),
          kSpecMethods, kSpecGetSets, kSpecSlots};
}

}  // namespace quorvel::python
