// The database area's `params` list argument, inside an embedded
// interpreter: items converted in order by the one value conversion, a
// tuple refused, and the first unconvertible item ending the conversion
// with its own error and the parameter's note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "zantoria/area_support.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::core::Value;
using quorvel::python::zantoria_area::arg_params;
using quorvel::python::zantoria_area::set_column_list;

// The interpreter is set up once for the whole binary (pending_release_test.cpp).

frame::Ref eval(const char* expr) {
  // A new dict for each call keeps names from one expression out of the next.
  frame::Ref globals = frame::Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  // Py_eval_input accepts a single expression and yields its value. If evaluation fails the result
  // is null with a Python exception pending, which is why callers assert the Ref before using it.
  return frame::Ref::steal(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
}

// "<type name>: <message> | <notes>" of the pending exception, cleared.
std::string take_error() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // Fetching clears the interpreter's error indicator and hands over owned references, so the
  // three are stolen into Refs below and released on every return path.
  PyErr_Fetch(&type, &value, &tb);
  // The fetched value may not yet be an exception instance; normalizing makes it one, so that its
  // text and notes can be read from it.
  PyErr_NormalizeException(&type, &value, &tb);
  frame::Ref t = frame::Ref::steal(type), v = frame::Ref::steal(value), trace = frame::Ref::steal(tb);
  if (!v) return "<none>";
  std::string out = reinterpret_cast<PyTypeObject*>(t.get())->tp_name;
  frame::Ref s = frame::Ref::steal(PyObject_Str(v.get()));
  out += ": ";
  out += PyUnicode_AsUTF8(s.get());
  frame::Ref notes = frame::Ref::steal(PyObject_GetAttrString(v.get(), "__notes__"));
  // The __notes__ attribute exists only once a note has been added. Its absence raises an
  // AttributeError, which has to be cleared so that it does not stay pending into later Python
  // calls.
  if (!notes) {
    PyErr_Clear();
    return out;
  }
  for (Py_ssize_t i = 0; i < PyList_Size(notes.get()); ++i) {
    out += " | ";
    out += PyUnicode_AsUTF8(PyList_GetItem(notes.get(), i));
  }
  return out;
}

TEST(AreaParams, ItemsConvertInOrder) {
  frame::Ref list = eval("[1, 'a', None, 2.5, True, b'x', [1, 2], {'k': 'v'}]");
  ASSERT_TRUE(list);
  std::vector<Value> out;
  // The streamed take_error() runs only when the assertion fails, so it does not disturb a passing
  // run.
  ASSERT_TRUE(arg_params(list.get(), "params", out)) << take_error();
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], Value(std::int64_t{1}));
  EXPECT_EQ(out[1], Value("a"));
  EXPECT_TRUE(out[2].is_null());
  EXPECT_EQ(out[3], Value(2.5));
  EXPECT_EQ(out[4], Value(true));
  EXPECT_TRUE(out[6].as_array() != nullptr);
  EXPECT_TRUE(out[7].as_object() != nullptr);

  frame::Ref empty = eval("[]");
  // Three null values go in first, so an empty result shows that the old contents were replaced
  // and not appended to.
  out.assign(3, Value());
  ASSERT_TRUE(arg_params(empty.get(), "params", out));
  EXPECT_TRUE(out.empty());
}

TEST(AreaParams, RefusalsCarryTheParameterNoteAndLeaveTheOutputAlone) {
  struct Case {
    const char* expr;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"(1, 2)", "TypeError: 'tuple' object is not an instance of 'list' | while processing 'params'"},
      {"None", "TypeError: 'None' is not an instance of 'list' | while processing 'params'"},
      {"[1, 'a', object(), 2]",
       "TypeError: cannot convert Python type 'object' to Quorvel Value | while processing 'params'"},
      {"[1, (2, 3)]", "TypeError: cannot convert Python type 'tuple' to Quorvel Value | while processing 'params'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    frame::Ref o = eval(c.expr);
    ASSERT_TRUE(o);
    // The seed value reveals partial writes: in the third case 1 and 'a' come before the object()
    // that is refused, yet the vector must still hold just "kept".
    std::vector<Value> out{Value("kept")};
    EXPECT_FALSE(arg_params(o.get(), "params", out));
    // Besides giving the text, this clears the pending exception before the next case evaluates
    // Python code.
    EXPECT_EQ(take_error(), c.error);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], Value("kept"));
  }
}

TEST(AreaColumnList, StoresANewListOfNamesUnderColumns) {
  // The old value under 'columns' is a string, so the call has to replace it whatever its type.
  frame::Ref dict = eval("{'name': 'ix', 'columns': 'old'}");
  ASSERT_TRUE(dict);
  // The second name is UTF-8 with two-byte characters: six bytes that become four Python
  // characters and must read back as the same bytes.
  const std::vector<std::string> columns = {"tenant_id", "cr\xc3\xa9\xc3\xa9", ""};
  ASSERT_TRUE(set_column_list(dict.get(), columns)) << take_error();
  // PyDict_GetItemString returns a borrowed reference, valid only while the dict still holds the
  // list.
  PyObject* list = PyDict_GetItemString(dict.get(), "columns");
  ASSERT_TRUE(list != nullptr && PyList_CheckExact(list));
  ASSERT_EQ(PyList_Size(list), 3);
  for (Py_ssize_t i = 0; i < 3; ++i) {
    PyObject* item = PyList_GetItem(list, i);
    ASSERT_TRUE(PyUnicode_CheckExact(item));
    EXPECT_EQ(PyUnicode_AsUTF8(item), columns[static_cast<std::size_t>(i)]);
  }
  // Keys already there keep their place; a second call makes a new list.
  frame::Ref keys = frame::Ref::steal(PyDict_Keys(dict.get()));
  // Dicts keep insertion order, so index 1 means 'columns' still follows 'name' after its value
  // was replaced.
  EXPECT_EQ(PyUnicode_AsUTF8(PyList_GetItem(keys.get(), 1)), std::string("columns"));
  frame::Ref first = frame::Ref::borrow(list);  // kept, so the second list cannot reuse its memory
  ASSERT_TRUE(set_column_list(dict.get(), std::vector<std::string>{}));
  PyObject* second = PyDict_GetItemString(dict.get(), "columns");
  EXPECT_NE(second, first.get());
  // The earlier list keeps its three items, so whoever still holds it does not see the second
  // call's change.
  EXPECT_EQ(PyList_Size(first.get()), 3);
  EXPECT_EQ(PyList_Size(second), 0);
}

}  // namespace
