// The `methods` argument of the endpoint registrations, which no method of
// Vorda reads yet: a sequence of HttpMethod objects, each refusal noted for
// 'methods'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../pending_error.hpp"
#include "vorda/config_classes.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace platform = quorvel::python::platform;
using quorvel::vorda::HttpMethod;
using quorvel::python::testing::take_pending_error;

class MethodsArg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }
  static frame::Ref method(HttpMethod m) { return frame::Ref::steal(platform::PyHttpMethod::create(m)); }
};

TEST_F(MethodsArg, SequencesOfMethodsInOrder) {
  frame::Ref get = method(HttpMethod::Get), del = method(HttpMethod::Delete);
  frame::Ref list = frame::Ref::steal(PyList_New(0));
  PyList_Append(list.get(), del.get());
  PyList_Append(list.get(), get.get());
  PyList_Append(list.get(), del.get());
  std::vector<HttpMethod> out;
  ASSERT_TRUE(platform::extract_http_methods(list.get(), out)) << take_pending_error().text;
  EXPECT_EQ(out, (std::vector<HttpMethod>{HttpMethod::Delete, HttpMethod::Get, HttpMethod::Delete}));
  frame::Ref tuple = frame::Ref::steal(PyTuple_Pack(1, get.get()));
  ASSERT_TRUE(platform::extract_http_methods(tuple.get(), out));
  EXPECT_EQ(out, std::vector<HttpMethod>{HttpMethod::Get});
  frame::Ref empty = frame::Ref::steal(PyList_New(0));
  ASSERT_TRUE(platform::extract_http_methods(empty.get(), out));
  EXPECT_TRUE(out.empty());
}

TEST_F(MethodsArg, Refusals) {
  frame::Ref get = method(HttpMethod::Get);
  frame::Ref text = frame::Ref::steal(PyUnicode_FromString("GET"));
  frame::Ref wrong = frame::Ref::steal(Py_BuildValue("[Oi]", get.get(), 1));
  struct Case {
    PyObject* arg;
    std::string text;
  };
  const Case cases[] = {
      {text.get(), "Can't extract `str` to `Vec`"},
      {Py_None, "'None' is not an instance of 'Sequence'"},
      {get.get(), "'HttpMethod' object is not an instance of 'Sequence'"},
      {wrong.get(), "'int' object is not an instance of 'HttpMethod'"},
  };
  for (const auto& c : cases) {
    std::vector<HttpMethod> out{HttpMethod::Put};
    EXPECT_FALSE(platform::extract_http_methods(c.arg, out));
    auto e = take_pending_error();
    EXPECT_EQ(e.type, "TypeError");
    EXPECT_EQ(e.text, c.text);
    EXPECT_NE(e.notes.find("while processing 'methods'"), std::string::npos) << e.notes;
    EXPECT_EQ(out, std::vector<HttpMethod>{HttpMethod::Put});
  }
}

}  // namespace
