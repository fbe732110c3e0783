// The ModelDefinition class from inside: ModelDefinition::extract_ref, the
// shared hold that every operation taking a model argument reads it under
// (its refusals with their notes, and that the model cannot change while a
// caller holds it), and what the builders store that no getter shows (a
// field's default value, classification and masking; the PostgreSQL type
// mode).
#include <gtest/gtest.h>

#include <string>

#include "pending_error.hpp"
#include "frame/frame.hpp"
#include "zantoria/classification/classification_classes.hpp"
#include "zantoria/model/field_classes.hpp"
#include "zantoria/model/model_definition_class.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::python::zantoria_area::ModelDefinition;
using quorvel::python::zantoria_area::PyModelDefinition;
namespace area = quorvel::python::zantoria_area;

// The interpreter is set up once for the whole binary (pending_release_test.cpp).

using Refusal = quorvel::python::testing::PendingError;
using quorvel::python::testing::take_pending_error;
inline Refusal take_refusal() { return take_pending_error(); }

frame::Ref make_model(const char* name, const char* table) {
  auto made = quorvel::zantoria::ModelDefinition::create(name, table);
  EXPECT_TRUE(made);
  return frame::Ref::steal(PyModelDefinition::create(std::move(*made)));
}

// Python's answer to `model.<method>(*args)`, "" on success.
std::string call_method(PyObject* model, const char* method, PyObject* arg = nullptr) {
  frame::Ref result = frame::Ref::steal(arg ? PyObject_CallMethod(model, method, "O", arg)
                                            : PyObject_CallMethod(model, method, nullptr));
  if (result) return "";
  return take_refusal().text;
}

TEST(ExtractRef, GivesTheModelItselfUnderASharedHold) {
  frame::Ref model = make_model("User", "users");
  ASSERT_TRUE(model);
  {
    frame::SharedBorrow hold;
    const ModelDefinition::Value* m = ModelDefinition::extract_ref(model.get(), "model", hold);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, &PyModelDefinition::of(model.get())->value);
    EXPECT_EQ(m->table, "users");
    // Readers share the hold; a builder is refused and changes nothing.
    frame::SharedBorrow second;
    EXPECT_NE(ModelDefinition::extract_ref(model.get(), "other", second), nullptr);
    EXPECT_EQ(call_method(model.get(), "multi_tenant"), "Already borrowed");
    EXPECT_FALSE(m->multi_tenant_enabled);
  }
  // Every hold ends with the call.
  EXPECT_EQ(call_method(model.get(), "multi_tenant"), "");
  EXPECT_TRUE(PyModelDefinition::of(model.get())->value.multi_tenant_enabled);
}

// The refusal of extract_ref for `arg`, with the parameter's note.
Refusal refusal_of(PyObject* arg) {
  frame::SharedBorrow hold;
  EXPECT_EQ(ModelDefinition::extract_ref(arg, "model", hold), nullptr);
  Refusal r = take_refusal();
  EXPECT_EQ(r.notes, "[\"while processing 'model'\"]");
  return r;
}

TEST(ExtractRef, RefusesWithTheParameterNote) {
  frame::Ref text = frame::Ref::steal(PyUnicode_FromString("users"));
  Refusal wrong = refusal_of(text.get());
  EXPECT_EQ(wrong.type, "TypeError");
  EXPECT_EQ(wrong.text, "'str' object is not an instance of 'ModelDefinition'");

  frame::Ref model = make_model("User", "users");
  frame::ExclusiveBorrow builder;
  ASSERT_TRUE(builder.take(PyModelDefinition::of(model.get())->borrow));
  Refusal held = refusal_of(model.get());
  EXPECT_EQ(held.type, "RuntimeError");
  EXPECT_EQ(held.text, "Already mutably borrowed");
}

// Runs `code` with the classes bound to their names and `model` bound to a
// new ModelDefinition("Doc", "docs"); gives the model, or a null Ref with the
// failure printed.
frame::Ref run_on_model(const char* code) {
  frame::Ref globals = frame::Ref::steal(PyDict_New());
  frame::Ref model = make_model("Doc", "docs");
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), "model", model.get());
  PyDict_SetItemString(globals.get(), "FieldType", reinterpret_cast<PyObject*>(area::PyFieldType::type()));
  PyDict_SetItemString(globals.get(), "DataClassification",
                       reinterpret_cast<PyObject*>(area::PyDataClassification::type()));
  PyDict_SetItemString(globals.get(), "MaskingStrategy", reinterpret_cast<PyObject*>(area::PyMaskingStrategy::type()));
  frame::Ref done = frame::Ref::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
  if (!done) {
    PyErr_Print();
    return {};
  }
  return model;
}

TEST(FieldStorage, KeepsDefaultClassificationMaskingAndTypeMode) {
  frame::Ref model = run_on_model(R"(
model.field("id", FieldType.integer(), primary_key=True, default_value=7)
model.field("ssn", FieldType.text(), default_value={"a": [1, 2.5]},
            classification=DataClassification.pii(), masking=MaskingStrategy.last_four())
model.field("plain", FieldType.text())
model.field("odd", FieldType.text(), default_value=object())
model.pg_type_mode("native")
)");
  ASSERT_TRUE(model);
  const auto& fields = PyModelDefinition::of(model.get())->value.fields;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].default_value, quorvel::core::Value(std::int64_t{7}));
  ASSERT_TRUE(fields[1].default_value);
  EXPECT_EQ(fields[1].default_value->to_text(), R"({"a": [1, 2.5]})");
  EXPECT_EQ(fields[1].classification, quorvel::zantoria::DataClassification::PII);
  EXPECT_EQ(fields[1].masking, quorvel::zantoria::MaskingStrategy::LastFour);
  EXPECT_FALSE(fields[2].default_value);
  EXPECT_FALSE(fields[2].classification);
  EXPECT_FALSE(fields[2].masking);
  // An object without an engine value is no default, and no error.
  EXPECT_FALSE(fields[3].default_value);
  EXPECT_EQ(PyModelDefinition::of(model.get())->value.pg_type_mode_setting, quorvel::zantoria::PgTypeMode::Native);
}

TEST(FieldStorage, ADefaultThatReadsTheModelMidCallGivesNoDefault) {
  frame::Ref model = run_on_model(R"(
import datetime
seen = []
class Day(datetime.date):
    def isoformat(self):
        try:
            model.validate()
        except RuntimeError as e:
            seen.append(str(e))
        model.validate()
        return "2024-01-01"
assert model.field("day", FieldType.timestamp(), default_value=Day(2024, 1, 1)) is None
assert seen == ["Already mutably borrowed"], seen
)");
  ASSERT_TRUE(model);
  const auto& fields = PyModelDefinition::of(model.get())->value.fields;
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "day");
  EXPECT_FALSE(fields[0].default_value);
}

}  // namespace
