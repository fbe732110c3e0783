#include "zantoria/model/field_classes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::zantoria_area {

namespace {

using frame::read_shared;
using CoreFieldDef = ::quorvel::zantoria::FieldDef;
using CoreFieldType = ::quorvel::zantoria::FieldType;
using Kind = CoreFieldType::Kind;

// ---------------------------------------------------------------------------
// FieldType

std::string_view kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::Text: return "text";
    case Kind::Boolean: return "boolean";
    case Kind::Timestamp: return "timestamp";
    case Kind::Json: return "json";
    case Kind::Uuid: return "uuid";
    case Kind::Provenance: return "provenance";
    case Kind::Vector: return "vector";
  }
  return "unknown";
}

PyObject* field_type_repr(PyObject* self) {
  return read_shared<PyFieldType>(self, [](const CoreFieldType& t) {
    std::string out = "FieldType.";
    out += kind_name(t.kind());
    return frame::str(out);
  });
}

// One static constructor per constructible kind; `real` is `float` again.
template <CoreFieldType (*Make)(), const frame::Signature* Sig>
PyObject* make_kind(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(*Sig, args, nargs, kwnames)) return nullptr;
  return PyFieldType::create(Make());
}

constexpr frame::Signature kIntegerSig{"integer()", {}, 0};
constexpr frame::Signature kFloatSig{"float()", {}, 0};
constexpr frame::Signature kRealSig{"real()", {}, 0};
constexpr frame::Signature kTextSig{"text()", {}, 0};
constexpr frame::Signature kBooleanSig{"boolean()", {}, 0};
constexpr frame::Signature kTimestampSig{"timestamp()", {}, 0};
constexpr frame::Signature kJsonSig{"json()", {}, 0};
constexpr frame::Signature kUuidSig{"uuid()", {}, 0};

PyMethodDef kFieldTypeMethods[] = {
    frame::static_method<&make_kind<&CoreFieldType::integer, &kIntegerSig>>("integer", kIntegerSig,
                                                                            "Integer column type (BIGINT / INTEGER)."),
    frame::static_method<&make_kind<&CoreFieldType::float_, &kFloatSig>>(
        "float", kFloatSig, "Float column type (DOUBLE PRECISION / REAL)."),
    frame::static_method<&make_kind<&CoreFieldType::float_, &kRealSig>>("real", kRealSig,
                                                                        "Float column type (alias for `float()`)."),
    frame::static_method<&make_kind<&CoreFieldType::text, &kTextSig>>("text", kTextSig,
                                                                      "Text column type (TEXT / VARCHAR)."),
    frame::static_method<&make_kind<&CoreFieldType::boolean, &kBooleanSig>>("boolean", kBooleanSig,
                                                                            "Boolean column type."),
    frame::static_method<&make_kind<&CoreFieldType::timestamp, &kTimestampSig>>(
        "timestamp", kTimestampSig, "Timestamp column type (TIMESTAMPTZ / TEXT)."),
    frame::static_method<&make_kind<&CoreFieldType::json, &kJsonSig>>("json", kJsonSig,
                                                                      "JSON column type (JSONB / TEXT)."),
    frame::static_method<&make_kind<&CoreFieldType::uuid, &kUuidSig>>("uuid", kUuidSig,
                                                                      "UUID column type (UUID / TEXT)."),
    frame::end_of_methods(),
};

PyType_Slot kFieldTypeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&field_type_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&field_type_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// FieldDef

template <bool CoreFieldDef::*Flag>
PyObject* flag_getter(PyObject* self) {
  return read_shared<PyFieldDef>(self, [](const CoreFieldDef& f) { return frame::boolean(f.*Flag); });
}

PyObject* field_def_name(PyObject* self) {
  return read_shared<PyFieldDef>(self, [](const CoreFieldDef& f) { return frame::str(f.name); });
}

PyObject* field_def_field_type(PyObject* self) {
  // The copy keeps a provenance kind's wrapped type as it is.
  return read_shared<PyFieldDef>(self, [](const CoreFieldDef& f) { return PyFieldType::create(f.field_type); });
}

PyObject* field_def_references(PyObject* self) {
  return read_shared<PyFieldDef>(self, [](const CoreFieldDef& f) -> PyObject* {
    if (!f.references) return frame::none();
    frame::Ref dict = frame::Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, text] : {std::pair<const char*, const std::string*>{"table", &f.references->table},
                                    std::pair<const char*, const std::string*>{"column", &f.references->column}}) {
      frame::Ref value = frame::Ref::steal(frame::str(*text));
      if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

PyObject* field_def_repr(PyObject* self) {
  return read_shared<PyFieldDef>(self, [](const CoreFieldDef& f) {
    std::string out = "FieldDef(name=";
    frame::append_debug_quoted(out, f.name);
    out += ", type=";
    frame::append_debug_quoted(out, f.field_type.debug_string());
    out += f.primary_key ? ", pk=true)" : ", pk=false)";
    return frame::str(out);
  });
}

PyGetSetDef kFieldDefGetSets[] = {
    frame::getter<&field_def_name>("name", "The field (column) name."),
    frame::getter<&field_def_field_type>("field_type", "The column type, as a new `FieldType`."),
    frame::getter<&flag_getter<&CoreFieldDef::primary_key>>("is_primary_key", "Whether this is the primary key."),
    frame::getter<&flag_getter<&CoreFieldDef::nullable>>("is_nullable", "Whether the column accepts NULL."),
    frame::getter<&flag_getter<&CoreFieldDef::required>>("is_required", "Whether an insert must supply a value."),
    frame::getter<&flag_getter<&CoreFieldDef::soft_delete>>("is_soft_delete",
                                                           "Whether this is the soft-delete marker column."),
    frame::getter<&flag_getter<&CoreFieldDef::auto_managed>>(
        "is_auto_managed", "Whether the framework manages the value itself (timestamps)."),
    frame::getter<&flag_getter<&CoreFieldDef::unique>>("is_unique", "Whether the column has a UNIQUE constraint."),
    frame::getter<&flag_getter<&CoreFieldDef::indexed>>("is_indexed", "Whether the column has a database index."),
    frame::getter<&flag_getter<&CoreFieldDef::allow_query_reference>>(
        "allows_query_reference",
        "Whether the field declared the analytics exemption.\n\n"
        "The audit surface of `field(..., allow_query_reference=True)`: it lets an\n"
        "operator list which columns carry the exemption without rereading the\n"
        "model code. False on every field that did not declare it, the\n"
        "fail-closed state.\n\n"
        "It says nothing about whether the field's values are visible: that\n"
        "stays the answer of `apply_read_classification`, and the two questions\n"
        "stay separate."),
    frame::getter<&field_def_references>(
        "references", "The foreign key as a dict {\"table\": ..., \"column\": ...}, or None."),
    frame::end_of_getsets(),
};

PyType_Slot kFieldDefSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&field_def_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&field_def_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec FieldTypeClass::spec() {
  return {"builtins.FieldType",
          "SQL column type for model field definitions.\n\n"
          "Made by the static constructors; the column type each renders to\n"
          "(PostgreSQL / SQLite):\n\n"
          "    integer()          BIGINT / INTEGER\n"
          "    float(), real()    DOUBLE PRECISION / REAL\n"
          "    text()             TEXT / TEXT\n"
          "    boolean()          BOOLEAN / INTEGER\n"
          "    timestamp()        TIMESTAMPTZ (native mode, else TEXT) / TEXT\n"
          "    json()             JSONB (native mode, else TEXT) / TEXT\n"
          "    uuid()             UUID (native mode, else TEXT) / TEXT\n\n"
          "Kinds compare by identity; compare their repr instead.",
          kFieldTypeMethods, nullptr, kFieldTypeSlots};
}

frame::ClassSpec FieldDefClass::spec() {
  return {"builtins.FieldDef", "Read-only metadata for a single model field (column).", nullptr, kFieldDefGetSets,
          kFieldDefSlots};
}

}  // namespace quorvel::python::zantoria_area
