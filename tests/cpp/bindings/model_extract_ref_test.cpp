// ModelDefinition::extract_ref, the shared hold that every operation taking
// a model argument reads it under: the refusals with their notes, and that
// the model cannot change while a caller holds it.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.hpp"
#include "zantoria/model_definition_class.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::python::zantoria_area::ModelDefinition;
using quorvel::python::zantoria_area::PyModelDefinition;

// The interpreter is set up once for the whole binary (pending_release_test.cpp).

struct Refusal {
  std::string type;
  std::string text;
  // This is the printed form of the whole __notes__ list, brackets and quotes included, and is
  // empty when the exception has no notes.
  std::string notes;
};

// Fetching clears the pending error and passes its three references to this function. The strings
// are copied out, so a Refusal stays valid after the Python objects are gone.
Refusal take_refusal() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  // A fetched value may be missing or not yet an exception object. Normalising can replace all
  // three pointers, so the Refs take them over only afterwards.
  PyErr_NormalizeException(&type, &value, &tb);
  frame::Ref t = frame::Ref::steal(type), v = frame::Ref::steal(value), b = frame::Ref::steal(tb);
  Refusal r;
  // With no error pending the fields stay empty, so a test that expects a refusal fails on its
  // text and does not crash.
  if (!v) return r;
  r.type = reinterpret_cast<PyTypeObject*>(t.get())->tp_name;
  frame::Ref s = frame::Ref::steal(PyObject_Str(v.get()));
  r.text = s ? PyUnicode_AsUTF8(s.get()) : "<str failed>";
  frame::Ref notes = frame::Ref::steal(PyObject_GetAttrString(v.get(), "__notes__"));
  if (!notes) {
    // The failed lookup raised an AttributeError of its own, which would otherwise still be
    // pending at the next Python call.
    PyErr_Clear();
  } else {
    frame::Ref joined = frame::Ref::steal(PyObject_Str(notes.get()));
    r.notes = joined ? PyUnicode_AsUTF8(joined.get()) : "";
  }
  return r;
}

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
    // The addresses are compared, not the contents: the caller reads the model inside the Python
    // object and not a copy. That is why the hold must last as long as m is used.
    EXPECT_EQ(m, &PyModelDefinition::of(model.get())->value);
    EXPECT_EQ(m->table, "users");
    // Readers share the hold; a builder is refused and changes nothing.
    frame::SharedBorrow second;
    EXPECT_NE(ModelDefinition::extract_ref(model.get(), "other", second), nullptr);
    // multi_tenant needs the model exclusively and is turned away while the two shared holds are
    // alive. The same call succeeds after the block has ended them.
    EXPECT_EQ(call_method(model.get(), "multi_tenant"), "Already borrowed");
    EXPECT_FALSE(m->multi_tenant_enabled);
  }
  // Every hold ends with the call.
  EXPECT_EQ(call_method(model.get(), "multi_tenant"), "");
  EXPECT_TRUE(PyModelDefinition::of(model.get())->value.multi_tenant_enabled);
}

TEST(ExtractRef, RefusesWithTheParameterNote) {
  frame::Ref text = frame::Ref::steal(PyUnicode_FromString("users"));
  frame::SharedBorrow hold;
  EXPECT_EQ(ModelDefinition::extract_ref(text.get(), "model", hold), nullptr);
  Refusal wrong = take_refusal();
  EXPECT_EQ(wrong.type, "TypeError");
  EXPECT_EQ(wrong.text, "'str' object is not an instance of 'ModelDefinition'");
  EXPECT_EQ(wrong.notes, "[\"while processing 'model'\"]");

  frame::Ref model = make_model("User", "users");
  frame::ExclusiveBorrow builder;
  // Taking the exclusive borrow by hand puts the model in the state it has while a builder is at
  // work on it, so the shared hold below must be refused.
  ASSERT_TRUE(builder.take(PyModelDefinition::of(model.get())->borrow));
  frame::SharedBorrow refused;
  EXPECT_EQ(ModelDefinition::extract_ref(model.get(), "model", refused), nullptr);
  Refusal held = take_refusal();
  EXPECT_EQ(held.type, "RuntimeError");
  EXPECT_EQ(held.text, "Already mutably borrowed");
  EXPECT_EQ(held.notes, "[\"while processing 'model'\"]");
}

}  // namespace
