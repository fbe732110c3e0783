/*
 * Binds the core model record to Python as a class with a constructor, properties, in-place
 * builder methods and validate(). A call parses its arguments against a static signature, converts
 * them to C++ values and then reads or replaces the one record the Python object owns. The core
 * builders are called on an rvalue and hand back a record, so a wrapper moves the current one in,
 * assigns the result and returns None. Failures are set as Python exceptions and signalled by a
 * null return. The tables near the end tie the functions to their Python names, and spec() hands
 * those tables to the frame.
 */
#include "zantoria/model/model_definition_class.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/classification/classification_classes.hpp"
#include "zantoria/model/field_classes.hpp"

namespace quorvel::python::zantoria_area {

namespace {

using frame::read_shared;
using CoreModel = ::quorvel::zantoria::ModelDefinition;
using ::quorvel::zantoria::FieldOptions;
using ::quorvel::zantoria::ZantoriaError;

// ---------------------------------------------------------------------------
// Constructor

constexpr frame::Param kNewParams[] = {{"name"}, {"table"}};
// The trailing 2 is the parameter count; keep it equal to the length of kNewParams and to the size
// of Args in model_new().
constexpr frame::Signature kNewSig{"ModelDefinition.__new__()", kNewParams, 2};

// Builds the core record before any Python object exists, so a refused name or table leaves
// nothing to undo. The type being called is passed on to create_in(), which makes the object for
// that type.
PyObject* model_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view name, table;
  if (!frame::arg_str(a[0], a.name(0), name) || !frame::arg_str(a[1], a.name(1), table)) return nullptr;
  // A string_view owns no text, so create() is given std::string copies that can outlive the
  // arguments of this call.
  auto made = CoreModel::create(std::string(name), std::string(table));
  if (!made) {
    frame::raise(PyExc_ValueError, made.error().to_string());
    return nullptr;
  }
  return PyModelDefinition::create_in(type, std::move(*made));
}

// ---------------------------------------------------------------------------
// Getters and repr

template <bool CoreModel::*Flag>
PyObject* flag_getter(PyObject* self) {
  // The flag is a template argument rather than a captured value, so each instantiation is a plain
  // function that can stand in the getter table.
  return read_shared<PyModelDefinition>(self, [](const CoreModel& m) { return frame::boolean(m.*Flag); });
}

PyObject* model_name(PyObject* self) {
  return read_shared<PyModelDefinition>(self, [](const CoreModel& m) { return frame::str(m.name); });
}

PyObject* model_table_name(PyObject* self) {
  return read_shared<PyModelDefinition>(self, [](const CoreModel& m) { return frame::str(m.table); });
}

// Works on copies because the record is only lent as const here. The FieldDef objects take over
// the copied fields, so changing the returned list, or adding fields later, does not affect the
// other side.
PyObject* model_fields(PyObject* self) {
  return read_shared<PyModelDefinition>(self, [](const CoreModel& m) {
    std::vector<::quorvel::zantoria::FieldDef> copies = m.fields;
    return frame::list_of_new<PyFieldDef>(std::move(copies));
  });
}

// Asks the core for a name, which falls back to "id" when no field is marked. A returned name is
// therefore no proof that such a field has been declared.
PyObject* model_primary_key(PyObject* self) {
  return read_shared<PyModelDefinition>(self, [](const CoreModel& m) { return frame::str(m.primary_key_name()); });
}

// Does not look at multi_tenant_enabled, so a column name comes back even for a model without
// tenant isolation. Callers that need to know whether isolation applies must read is_multi_tenant
// as well.
PyObject* model_tenant_column(PyObject* self) {
  return read_shared<PyModelDefinition>(self, [](const CoreModel& m) { return frame::str(m.tenant_column_name()); });
}

PyObject* model_row_classification_column(PyObject* self) {
  return read_shared<PyModelDefinition>(
      self, [](const CoreModel& m) { return frame::str(m.row_classification_column_name()); });
}

// The answer is derived from the fields, not from a stored flag: it is true as soon as the core
// finds a marker field, whether field() or soft_delete() brought it about.
PyObject* model_has_soft_delete(PyObject* self) {
  return read_shared<PyModelDefinition>(
      self, [](const CoreModel& m) { return frame::boolean(m.soft_delete_field() != nullptr); });
}

// Shows the number of fields rather than their contents, so the text stays short for wide tables;
// a model with three fields ends in "fields=3)".
PyObject* model_repr(PyObject* self) {
  return read_shared<PyModelDefinition>(self, [](const CoreModel& m) {
    std::string out = "ModelDefinition(name=";
    frame::append_debug_quoted(out, m.name);
    out += ", table=";
    frame::append_debug_quoted(out, m.table);
    out += ", fields=" + std::to_string(m.fields.size()) + ")";
    return frame::str(out);
  });
}

// ---------------------------------------------------------------------------
// Builders

template <class T>
using Checked = ::quorvel::Result<T, ZantoriaError>;

// Keeps what a builder gave back, or raises ValueError with its refusal and
// leaves the model as it was.
bool keep_or_raise(CoreModel& model, Checked<CoreModel> built) {
  if (!built) {
    frame::raise(PyExc_ValueError, built.error().to_string());
    return false;
  }
  // Reached only with a successful result, which replaces the whole record. The result is a
  // separate object, so the assignment does not move the model onto itself.
  model = std::move(*built);
  return true;
}

// The order here fixes the call[] indexes used in model_field(): references, for example, is the
// tenth entry and so call[9]. The texts such as "False" only describe the defaults; the values
// that take effect are the initial values of the locals in model_field(), so the two must be
// changed together.
constexpr frame::Param kFieldParams[] = {
    {"name"},
    {"field_type"},
    {"primary_key", false, "False"},
    {"nullable", false, "False"},
    {"required", false, "False"},
    {"soft_delete", false, "False"},
    {"default_value", false},
    {"unique", false, "False"},
    {"index", false, "False"},
    {"references", false},
    {"classification", false},
    {"masking", false},
    {"allow_query_reference", false, "False"},
};
// The 13 must match both the table above and the size given to MutatingCall in model_field().
constexpr frame::Signature kFieldSig{"ModelDefinition.field()", kFieldParams, 13};

// An optional bool argument: absent keeps `out`.
bool optional_bool(PyObject* o, const char* param, bool& out) { return o == nullptr || frame::arg_bool(o, param, out); }

// The default value of a field. An object without an engine value gives no
// default rather than an error; only an exception outside `Exception` (a
// KeyboardInterrupt, SystemExit) still ends the call.
bool default_value_arg(PyObject* o, FieldOptions& options) {
  // Leaves options untouched when no default was given, so the core can tell "no default" from a
  // default that was set.
  if (!frame::given(o)) return true;
  core::Value value;
  if (py_to_value(o, value)) {
    options.default_value(std::move(value));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  // CPython reports a SystemError when a function returns a result with an exception still
  // pending, so the dropped conversion error has to be cleared before the call goes on.
  PyErr_Clear();
  return true;
}

// Returns false in every case, so that references_arg() can raise and leave in one statement.
bool raise_references_shape(const std::string& got) {
  frame::raise(PyExc_TypeError, "references must be a (table, column) tuple of two str, got " + got);
  frame::add_param_note("references");
  return false;
}

// A (table, column) pair: a tuple of exactly two str.
bool references_arg(PyObject* o, FieldOptions& options) {
  if (!frame::given(o)) return true;
  // The type check has to come first, because PyTuple_GET_SIZE and PyTuple_GET_ITEM do no checking
  // of their own. A list of two str is refused here, while a three-element tuple passes this test
  // and is refused below with "a tuple of 3 items".
  if (!PyTuple_Check(o)) return raise_references_shape("'" + frame::type_name(o) + "'");
  if (PyTuple_GET_SIZE(o) != 2) {
    return raise_references_shape("a tuple of " + std::to_string(PyTuple_GET_SIZE(o)) + " items");
  }
  std::string_view table, column;
  // Both elements are reported under the name "references", since that is the parameter the caller
  // wrote. The option is set only after both have converted, so half a pair is never stored.
  if (!frame::arg_str(PyTuple_GET_ITEM(o, 0), "references", table) ||
      !frame::arg_str(PyTuple_GET_ITEM(o, 1), "references", column)) {
    return false;
  }
  options.references(std::string(table), std::string(column));
  return true;
}

// An absent argument returns before options is touched. The zero-initialised level is just a place
// for the result and is not applied as a classification by itself.
bool classification_arg(PyObject* o, FieldOptions& options) {
  if (!frame::given(o)) return true;
  ::quorvel::zantoria::DataClassification level{};
  if (!arg_value<PyDataClassification>(o, "classification", level)) return false;
  options.classification(level);
  return true;
}

// Follows the same pattern as classification_arg(), and does not check whether a classification
// was given too; the two options are set independently.
bool masking_arg(PyObject* o, FieldOptions& options) {
  if (!frame::given(o)) return true;
  ::quorvel::zantoria::MaskingStrategy strategy{};
  if (!arg_value<PyMaskingStrategy>(o, "masking", strategy)) return false;
  options.masking(strategy);
  return true;
}

// Converts the arguments first and touches the model last, so a refused argument leaves the
// definition as it was. The model is held exclusively from begin() on, including while Python code
// runs during a conversion.
PyObject* model_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyModelDefinition, 13> call;
  if (!call.begin(kFieldSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // Declared at function level so that the FieldType stays borrowed until type->value has been
  // read in the builder call at the end.
  frame::SharedBorrow type_hold;
  auto* type = PyFieldType::extract(call[1], call.name(1), type_hold);
  if (type == nullptr) return nullptr;
  bool primary_key = false, nullable = false, required = false, soft_delete = false, unique = false, index = false,
       allow_query_reference = false;
  FieldOptions options;
  // The chain stops at the first failure, so with several bad arguments the error names the
  // earliest one in signature order. Each helper has already set the exception when it returns
  // false.
  if (!optional_bool(call[2], call.name(2), primary_key) || !optional_bool(call[3], call.name(3), nullable) ||
      !optional_bool(call[4], call.name(4), required) || !optional_bool(call[5], call.name(5), soft_delete) ||
      !default_value_arg(call[6], options) || !optional_bool(call[7], call.name(7), unique) ||
      !optional_bool(call[8], call.name(8), index) || !references_arg(call[9], options) ||
      !classification_arg(call[10], options) || !masking_arg(call[11], options) ||
      !optional_bool(call[12], call.name(12), allow_query_reference)) {
    return nullptr;
  }
  // The option setters take no argument and can only switch something on, which is why each is
  // called behind a test of its flag.
  if (primary_key) options.primary_key();
  if (nullable) options.nullable();
  if (required) options.required();
  if (soft_delete) options.soft_delete();
  if (unique) options.unique();
  if (index) options.index();
  if (allow_query_reference) options.allow_query_reference();
  CoreModel& model = call.value();
  // The name is copied into a string of its own because the field outlives the argument it was
  // read from.
  if (!keep_or_raise(model, std::move(model).field(std::string(name), type->value, options))) return nullptr;
  return frame::none();
}

// The text "True" describes the default, while the initial value of `enabled` in
// model_soft_delete() supplies it; change both together.
constexpr frame::Param kSoftDeleteParams[] = {{"enabled", false, "True"}};
constexpr frame::Signature kSoftDeleteSig{"ModelDefinition.soft_delete()", kSoftDeleteParams, 1};

PyObject* model_soft_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyModelDefinition, 1> call;
  if (!call.begin(kSoftDeleteSig, self, args, nargs, kwnames)) return nullptr;
  bool enabled = true;
  if (!optional_bool(call[0], call.name(0), enabled)) return nullptr;
  // Has no failure path, so it assigns directly instead of going through keep_or_raise(). Passing
  // False still runs the builder, which then leaves the model without a new marker.
  call.value() = std::move(call.value()).soft_delete(enabled);
  return frame::none();
}

// The builders without arguments.
template <CoreModel (CoreModel::*Build)() &&, const frame::Signature* Sig>
PyObject* model_flag_builder(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyModelDefinition, 0> call;
  if (!call.begin(*Sig, self, args, nargs, kwnames)) return nullptr;
  // The builder returns a new record by value, so dropping the assignment would lose the change
  // and leave the model moved from.
  call.value() = (std::move(call.value()).*Build)();
  return frame::none();
}

// These signatures have static storage, which lets their addresses serve as template arguments of
// model_flag_builder(). Their count of 0 matches its MutatingCall size.
constexpr frame::Signature kAutoTimestampsSig{"ModelDefinition.auto_timestamps()", {}, 0};
constexpr frame::Signature kMultiTenantSig{"ModelDefinition.multi_tenant()", {}, 0};
constexpr frame::Signature kRowClassifiedSig{"ModelDefinition.row_classified()", {}, 0};

constexpr frame::Param kModeParams[] = {{"mode"}};
constexpr frame::Signature kModeSig{"ModelDefinition.pg_type_mode()", kModeParams, 1};

PyObject* model_pg_type_mode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyModelDefinition, 1> call;
  if (!call.begin(kModeSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(call[0], call.name(0), text)) return nullptr;
  // The text is parsed before the model is moved from, so an unknown mode raises ValueError and
  // changes nothing.
  auto mode = ::quorvel::zantoria::parse_pg_type_mode(text);
  if (!mode) {
    // The refusal's own words, without the configuration kind's prefix.
    const auto* config = mode.error().get<ZantoriaError::Config>();
    // get() gives null when the error is of another kind; the full text is used then, so the
    // exception still carries a message.
    frame::raise(PyExc_ValueError, config ? config->message : mode.error().to_string());
    return nullptr;
  }
  call.value() = std::move(call.value()).pg_type_mode(*mode);
  return frame::none();
}

constexpr frame::Param kColumnParams[] = {{"column"}};

// multi_tenant_on and row_classified_on: the column is checked as a field
// name before anything changes.
template <Checked<CoreModel> (CoreModel::*Build)(std::string) &&, const frame::Signature* Sig, const char* Context>
PyObject* model_column_builder(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyModelDefinition, 1> call;
  if (!call.begin(*Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view column;
  if (!frame::arg_str(call[0], "column", column)) return nullptr;
  // Checking here lets the error say which kind of column was refused. For row_classified_on() the
  // text starts with "row classification column must be a valid SQL identifier", followed by the
  // core's own reason in parentheses.
  if (auto checked = CoreModel::validated_field_name(column); !checked) {
    frame::raise(PyExc_ValueError, std::string(Context) + " must be a valid SQL identifier of at most 63 bytes (" +
                                       checked.error().to_string() + ")");
    return nullptr;
  }
  CoreModel& model = call.value();
  // The builder can refuse on its own account as well, so its result is still checked; such an
  // error carries the core's words without the context.
  if (!keep_or_raise(model, (std::move(model).*Build)(std::string(column)))) return nullptr;
  return frame::none();
}

constexpr frame::Signature kMultiTenantOnSig{"ModelDefinition.multi_tenant_on()", kColumnParams, 1};
constexpr frame::Signature kRowClassifiedOnSig{"ModelDefinition.row_classified_on()", kColumnParams, 1};
// A string literal cannot be a template argument, so the context texts are named arrays with
// static storage.
constexpr char kTenantContext[] = "tenant column";
constexpr char kRowClassContext[] = "row classification column";

constexpr frame::Signature kValidateSig{"ModelDefinition.validate()", {}, 0};

// Takes a MethodCall, not a MutatingCall, because it only reads the record. A failed check raises
// RuntimeError, whereas a builder's refusal raises ValueError, so callers can tell a bad argument
// from an inconsistent definition.
PyObject* model_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelDefinition, 0> call;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames)) return nullptr;
  if (auto checked = call.value().validate(); !checked) {
    frame::raise(PyExc_RuntimeError, "model validation failed: " + checked.error().to_string());
    return nullptr;
  }
  return frame::none();
}

// ---------------------------------------------------------------------------
// The class

PyMethodDef kMethods[] = {
    frame::method<&model_field>("field", kFieldSig,
                                "Append a field (column) to the model.\n\n"
                                "primary_key marks the primary key; nullable allows NULL; required demands\n"
                                "the value on insert; soft_delete marks the soft-delete marker column;\n"
                                "default_value is used on insert when the field is missing; unique asks\n"
                                "for a UNIQUE constraint; index for a database index; references is the\n"
                                "foreign key as a (table, column) tuple; classification is the field's\n"
                                "sensitivity level, which apply_read_classification uses to redact\n"
                                "values by caller clearance; masking is how a value is masked for a\n"
                                "caller whose clearance is below that level; allow_query_reference lets\n"
                                "the column be named in grouping, filter, ordering or aggregate\n"
                                "positions above the caller's clearance while its values stay redacted.\n\n"
                                "Raises ValueError when name is not a valid SQL identifier of at most\n"
                                "63 bytes; the model is then unchanged."),
    frame::method<&model_soft_delete>(
        "soft_delete", kSoftDeleteSig,
        "Make sure a soft-delete marker column exists: an existing `deleted_at`\nbecomes the marker, else a nullable "
        "`deleted_at` Timestamp is appended.\nDoes nothing when disabled or when a marker already exists."),
    frame::method<&model_flag_builder<&CoreModel::auto_timestamps, &kAutoTimestampsSig>>(
        "auto_timestamps", kAutoTimestampsSig,
        "Manage `created_at` and `updated_at` automatically, appending each as a\n"
        "Timestamp field when the model does not declare it."),
    frame::method<&model_pg_type_mode>("pg_type_mode", kModeSig,
                                       "Set how Timestamp, Json and Uuid columns render on PostgreSQL:\n\"native\" "
                                       "(TIMESTAMPTZ, JSONB, UUID) or \"any_compat\" (TEXT)."),
    frame::method<&model_flag_builder<&CoreModel::multi_tenant, &kMultiTenantSig>>(
        "multi_tenant", kMultiTenantSig,
        "Declare tenant isolation on the tenant column (`tenant_id` unless\n"
        "multi_tenant_on named another)."),
    frame::method<&model_column_builder<&CoreModel::multi_tenant_on, &kMultiTenantOnSig, kTenantContext>>(
        "multi_tenant_on", kMultiTenantOnSig,
        "Declare tenant isolation on `column`, which must also be declared with\nfield() (validate() checks it)."),
    frame::method<&model_flag_builder<&CoreModel::row_classified, &kRowClassifiedSig>>(
        "row_classified", kRowClassifiedSig,
        "Declare that rows carry their own classification level (in\n"
        "`classification_level` unless row_classified_on named another column)."),
    frame::method<&model_column_builder<&CoreModel::row_classified_on, &kRowClassifiedOnSig, kRowClassContext>>(
        "row_classified_on", kRowClassifiedOnSig,
        "Declare per-row classification carried by the Integer field `column`."),
    frame::method<&model_validate>("validate", kValidateSig,
                                   "Check the whole definition; raises RuntimeError \"model validation\nfailed: ...\" "
                                   "at the first problem and changes nothing."),
    frame::end_of_methods(),
};

// Entries without a function of their own use flag_getter() with the matching core flag. The
// closing entry marks the end of the table, so new properties go before it.
PyGetSetDef kGetSets[] = {
    frame::getter<&model_name>("name", "The model name."),
    frame::getter<&model_table_name>("table_name", "The table name."),
    frame::getter<&model_fields>("fields", "A new list of `FieldDef` copies, in declaration order."),
    frame::getter<&model_primary_key>("primary_key",
                                      "The name of the first primary-key field, or \"id\" when none is marked."),
    frame::getter<&model_tenant_column>("tenant_column", "The tenant column (\"tenant_id\" unless named)."),
    frame::getter<&flag_getter<&CoreModel::multi_tenant_enabled>>("is_multi_tenant",
                                                                  "Whether tenant isolation is declared."),
    frame::getter<&flag_getter<&CoreModel::row_classified_enabled>>("is_row_classified",
                                                                    "Fail-closed: False unless explicitly declared."),
    frame::getter<&model_row_classification_column>(
        "row_classification_column", "The per-row classification column (\"classification_level\" unless named)."),
    frame::getter<&model_has_soft_delete>("has_soft_delete", "Whether a field is the soft-delete marker."),
    frame::getter<&flag_getter<&CoreModel::auto_timestamps_enabled>>("has_auto_timestamps",
                                                                     "Whether timestamps are managed automatically."),
    frame::end_of_getsets(),
};

// repr() and str() share one function and give the same text. The zero slot ends the list and must
// stay last.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&model_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&model_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&model_repr>)},
    {0, nullptr},
};

}  // namespace

// Python's method and property descriptors keep pointing into the tables passed here, so those
// have to remain static arrays and cannot be built locally.
frame::ClassSpec ModelDefinition::spec() {
  return {
      "builtins.ModelDefinition",
      frame::class_doc(
          "ModelDefinition", kNewSig,
          "Runtime model definition: the schema of one database table.\n\nFields are added with the builder methods "
          "(`field`, `auto_timestamps`,\n...), which change the definition in place and return None.\n\nRaises "
          "ValueError when `table` is not a valid SQL identifier of at most\n63 bytes, or when `name` is empty."),
      kMethods, kGetSets, kSlots};
}

const ModelDefinition::Value* ModelDefinition::extract_ref(PyObject* arg, const char* param,
                                                           frame::SharedBorrow& hold) {
  auto* obj = PyModelDefinition::extract(arg, param, hold);
  // The address points into the Python object itself, so it is good only while the caller keeps
  // `hold`. The null test passes on a refusal whose exception is already set.
  return obj == nullptr ? nullptr : &obj->value;
}

// Fixes the parameter name to "model", so that callers taking a model report a refusal under the
// same name.
const zantoria::ModelDefinition* arg_model(PyObject* o, frame::SharedBorrow& holder) {
  return ModelDefinition::extract_ref(o, "model", holder);
}

}  // namespace quorvel::python::zantoria_area
