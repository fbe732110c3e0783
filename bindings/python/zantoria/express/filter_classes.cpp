// FilterCondition: the constructor takes the operator as text in any of its
// accepted spellings and stores the canonical one; the ten shorthands name
// the operator themselves. Values are never checked against the operator:
// the SQL builders judge a condition when it is used.
#include "zantoria/express/filter_classes.hpp"

#include <array>
#include <optional>
#include <utility>

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using frame::Ref;
using ::quorvel::zantoria::express::FilterCondition;
using Op = ::quorvel::zantoria::express::FilterOperator;

struct Spelling {
  std::string_view text;
  Op op;
};

// Exact and case-sensitive: "EQ" is no operator.
constexpr std::array<Spelling, 18> kSpellings{{
    {"eq", Op::Eq},   {"==", Op::Eq},     {"=", Op::Eq},     {"ne", Op::Ne},     {"!=", Op::Ne},
    {"<>", Op::Ne},   {"gt", Op::Gt},     {">", Op::Gt},     {"gte", Op::Gte},   {">=", Op::Gte},
    {"lt", Op::Lt},   {"<", Op::Lt},      {"lte", Op::Lte},  {"<=", Op::Lte},    {"like", Op::Like},
    {"in", Op::In},   {"is_null", Op::IsNull}, {"is_not_null", Op::IsNotNull},
}};

std::optional<Op> parse_operator(std::string_view text) {
  for (const auto& s : kSpellings) {
    if (s.text == text) return s.op;
  }
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  std::string out;
  frame::append_debug_quoted(out, text);
  return out;
}

// b"..." with the escapes of a byte-string literal.
void append_bytes_literal(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "b\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        }
    }
  }
  out += '"';
}

void append_notation(std::string& out, const core::Value& v);

void append_items(std::string& out, const core::Array& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_notation(out, items[i]);
  }
  out += ']';
}

// Recursion is bounded: values from Python nest at most kMaxNesting deep.
void append_notation(std::string& out, const core::Value& v) {
  if (v.is_null()) {
    out += "Null";
  } else if (const bool* b = v.as_bool()) {
    out += *b ? "Bool(true)" : "Bool(false)";
  } else if (const std::int64_t* i = v.as_integer()) {
    out += "Integer(" + std::to_string(*i) + ")";
  } else if (const double* d = v.as_float()) {
    out += "Float(" + frame::debug_string(*d) + ")";
  } else if (const auto* s = v.as_string()) {
    out += "String(";
    frame::append_debug_quoted(out, s->view());
    out += ')';
  } else if (const auto* bytes = v.as_bytes()) {
    out += "Bytes(";
    append_bytes_literal(out, bytes->view());
    out += ')';
  } else if (const core::Array* a = v.as_array()) {
    out += "Array(";
    append_items(out, *a);
    out += ')';
  } else if (const core::ValueMap* m = v.as_object()) {
    out += "Object({";
    bool first = true;
    for (const auto& [key, value] : *m) {
      if (!first) out += ", ";
      first = false;
      frame::append_debug_quoted(out, key.view());
      out += ": ";
      append_notation(out, value);
    }
    out += "})";
  }
}

// The constructor's `value`: absent or None gives no values, a list (or
// subclass) one per element, anything else exactly one.
bool operand_values(PyObject* value, std::vector<core::Value>& out) {
  out.clear();
  if (!frame::given(value)) return true;
  if (!PyList_Check(value)) {
    core::Value v;
    if (!py_to_value(value, v)) return false;
    out.push_back(std::move(v));
    return true;
  }
  const Py_ssize_t n = PyList_GET_SIZE(value);
  out.reserve(static_cast<std::size_t>(n));
  // The size is read each turn: converting an element may run Python code
  // that shrinks the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(value, i));
    core::Value v;
    if (!py_to_value(item.get(), v)) {
      out.clear();
      return false;
    }
    out.push_back(std::move(v));
  }
  return true;
}

constexpr frame::Param kNewParams[] = {{"column"}, {"operator"}, {"value", false}};
constexpr frame::Signature kNewSig{"FilterCondition.__new__()", kNewParams, 3};

PyObject* filter_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view column, op_text;
  if (!frame::arg_str(a[0], a.name(0), column) || !frame::arg_str(a[1], a.name(1), op_text)) return nullptr;
  const auto op = parse_operator(op_text);
  if (!op) {
    frame::raise(PyExc_ValueError, "unknown filter operator: " + quoted(op_text));
    return nullptr;
  }
  FilterCondition c;
  if (!operand_values(a[2], c.values)) {
    frame::add_param_note("value");
    return nullptr;
  }
  c.column = std::string(column);
  c.op = *op;
  return PyFilterCondition::create_in(type, std::move(c));
}

// ---------------------------------------------------------------------------
// The shorthands: column first (checked before the operand is looked at),
// then the operand through the shared conversion, whose error is raised as
// it is.

constexpr frame::Param kColumnValue[] = {{"column"}, {"value"}};
constexpr frame::Param kColumnPattern[] = {{"column"}, {"pattern"}};
constexpr frame::Param kColumnValues[] = {{"column"}, {"values"}};
constexpr frame::Param kColumnOnly[] = {{"column"}};

template <Op O>
struct Shorthand;
#define QV_SHORTHAND(OP, NAME, PARAMS, COUNT) \
  template <>                                 \
  struct Shorthand<Op::OP> {                  \
    static constexpr frame::Signature kSig{NAME "()", PARAMS, COUNT}; \
  };
QV_SHORTHAND(Eq, "eq", kColumnValue, 2)
QV_SHORTHAND(Ne, "ne", kColumnValue, 2)
QV_SHORTHAND(Gt, "gt", kColumnValue, 2)
QV_SHORTHAND(Gte, "gte", kColumnValue, 2)
QV_SHORTHAND(Lt, "lt", kColumnValue, 2)
QV_SHORTHAND(Lte, "lte", kColumnValue, 2)
QV_SHORTHAND(Like, "like", kColumnPattern, 2)
QV_SHORTHAND(In, "in_list", kColumnValues, 2)
QV_SHORTHAND(IsNull, "is_null", kColumnOnly, 1)
QV_SHORTHAND(IsNotNull, "is_not_null", kColumnOnly, 1)
#undef QV_SHORTHAND

template <Op O>
PyObject* shorthand(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(Shorthand<O>::kSig, args, nargs, kwnames)) return nullptr;
  std::string_view column;
  if (!frame::arg_str(a[0], "column", column)) return nullptr;
  FilterCondition c;
  c.op = O;
  if constexpr (O == Op::In) {
    if (!frame::arg_list(a[1], "values") || !operand_values(a[1], c.values)) return nullptr;
  } else if constexpr (O != Op::IsNull && O != Op::IsNotNull) {
    core::Value v;
    if (!py_to_value(a[1], v)) return nullptr;
    c.values.push_back(std::move(v));
  }
  c.column = std::string(column);
  return PyFilterCondition::create(std::move(c));
}

PyObject* column_get(PyObject* self) {
  return frame::read_shared<PyFilterCondition>(self, [](const FilterCondition& c) { return frame::str(c.column); });
}

PyObject* operator_get(PyObject* self) {
  return frame::read_shared<PyFilterCondition>(
      self, [](const FilterCondition& c) { return frame::str(filter_operator_text(c.op)); });
}

PyObject* filter_repr(PyObject* self) {
  return frame::read_shared<PyFilterCondition>(self, [](const FilterCondition& c) {
    return frame::str("FilterCondition(" + quoted(c.column) + ", " + quoted(filter_operator_text(c.op)) + ", " +
                      quoted(value_list_notation(c.values)) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::static_method<&shorthand<Op::Eq>>("eq", Shorthand<Op::Eq>::kSig,
                                             "Shorthand: FilterCondition.eq(column, value)"),
    frame::static_method<&shorthand<Op::Ne>>("ne", Shorthand<Op::Ne>::kSig,
                                             "Shorthand: FilterCondition.ne(column, value)"),
    frame::static_method<&shorthand<Op::Like>>("like", Shorthand<Op::Like>::kSig,
                                               "Shorthand: FilterCondition.like(column, pattern)"),
    frame::static_method<&shorthand<Op::IsNull>>("is_null", Shorthand<Op::IsNull>::kSig,
                                                 "Shorthand: FilterCondition.is_null(column)"),
    frame::static_method<&shorthand<Op::IsNotNull>>("is_not_null", Shorthand<Op::IsNotNull>::kSig,
                                                    "Shorthand: FilterCondition.is_not_null(column)"),
    frame::static_method<&shorthand<Op::Gt>>("gt", Shorthand<Op::Gt>::kSig,
                                             "Shorthand: FilterCondition.gt(column, value)"),
    frame::static_method<&shorthand<Op::Gte>>("gte", Shorthand<Op::Gte>::kSig,
                                              "Shorthand: FilterCondition.gte(column, value)"),
    frame::static_method<&shorthand<Op::Lt>>("lt", Shorthand<Op::Lt>::kSig,
                                             "Shorthand: FilterCondition.lt(column, value)"),
    frame::static_method<&shorthand<Op::Lte>>("lte", Shorthand<Op::Lte>::kSig,
                                              "Shorthand: FilterCondition.lte(column, value)"),
    frame::static_method<&shorthand<Op::In>>("in_list", Shorthand<Op::In>::kSig,
                                             "Shorthand: FilterCondition.in_list(column, values)"),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&column_get>("column", nullptr),
    frame::getter<&operator_get>("operator", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&filter_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&filter_repr>)},
    {0, nullptr},
};

}  // namespace

std::string_view filter_operator_text(Op op) noexcept {
  switch (op) {
    case Op::Eq: return "eq";
    case Op::Ne: return "ne";
    case Op::Gt: return "gt";
    case Op::Gte: return "gte";
    case Op::Lt: return "lt";
    case Op::Lte: return "lte";
    case Op::Like: return "like";
    case Op::In: return "in";
    case Op::IsNull: return "is_null";
    case Op::IsNotNull: return "is_not_null";
  }
  return "eq";
}

std::string value_list_notation(const std::vector<core::Value>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    append_notation(out, values[i]);
  }
  out += ']';
  return out;
}

frame::ClassSpec FilterConditionClass::spec() {
  return {"builtins.FilterCondition",
          frame::class_doc("FilterCondition", kNewSig,
                           "A filter condition for queries.\n\nOperators: eq (==, =), ne (!=, <>), gt (>), gte (>=), "
                           "lt (<), lte (<=), like, in,\nis_null, is_not_null. A list value gives one operand per "
                           "element; any other\nvalue is one operand."),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
