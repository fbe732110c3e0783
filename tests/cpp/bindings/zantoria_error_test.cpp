// zantoria_err_to_py over the framework's error kinds, inside an embedded
// interpreter: the class each kind raises, the text, the `model` attribute
// of the two model-scoped kinds, and that a database error's text keeps only
// its redacted form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/redact/driver_error.hpp"
#include "frame/exceptions.hpp"
#include "frame/frame.hpp"
#include "zantoria/error/zantoria_error.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::python::zantoria_err_to_py;
using E = quorvel::zantoria::ZantoriaError;

// The interpreter is set up once for the whole binary (pending_release_test.cpp).

struct Raised {
  frame::Ref type;
  frame::Ref value;
};

Raised take_raised() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Py_XDECREF(tb);
  Py_XDECREF(type);
  Raised r;
  r.value = frame::Ref::steal(value);
  if (value != nullptr) r.type = frame::Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(value)));
  return r;
}

std::string str_of(PyObject* o) {
  frame::Ref s = frame::Ref::steal(PyObject_Str(o));
  if (!s) return "<str failed>";
  const char* text = PyUnicode_AsUTF8(s.get());
  return text ? text : "<not utf-8>";
}

// The `model` attribute, or "<absent>".
std::string model_of(PyObject* exc) {
  frame::Ref m = frame::Ref::steal(PyObject_GetAttrString(exc, "model"));
  if (!m) {
    PyErr_Clear();
    return "<absent>";
  }
  return str_of(m.get());
}

quorvel::common::sql::SqlError unique_violation() {
  quorvel::common::sql::SqlError e(0, "duplicate key value violates unique constraint \"users_email_key\"");
  e.from_database = true;
  e.sqlstate = "23505";
  e.detail = "Key (email)=(bob@x.io) already exists.";
  return e;
}

struct Case {
  const char* op;
  E error;
  PyObject* (*expected_class)();
  std::string model;  // "<absent>" for RuntimeError
};

PyObject* runtime_error() { return PyExc_RuntimeError; }
PyObject* tenant_required() { return frame::exception(frame::ExceptionId::TenantRequiredError); }
PyObject* row_classification_required() {
  return frame::exception(frame::ExceptionId::RowClassificationRequiredError);
}

TEST(ZantoriaErrToPy, EachKindRaisesItsClassWithOpPrefixedText) {
  ASSERT_TRUE(PyGILState_Check());
  const std::vector<Case> cases = {
      {"count", E(E::NotFound{"no row"}), runtime_error, "<absent>"},
      {"create table", E::config("bad url"), runtime_error, "<absent>"},
      {"list", E(E::TenantRequired{"Doc"}), tenant_required, "Doc"},
      {"create", E(E::RowClassificationRequired{"Vault"}), row_classification_required, "Vault"},
      {"update", E(E::TenantScopedMethodRequired{"Doc", "list", "list_for_tenant"}), runtime_error, "<absent>"},
      {"transaction commit", E(E::TransactionFinished{}), runtime_error, "<absent>"},
      {"", E(E::ReservoirDenied{}), runtime_error, "<absent>"},
      // A model name is passed through as given, whatever it holds.
      {"get", E(E::TenantRequired{"M\xc3\xa9t\"a"}), tenant_required, "M\xc3\xa9t\"a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + std::string(" / ") + std::string(c.error.kind_name()));
    EXPECT_EQ(zantoria_err_to_py(c.op, c.error), nullptr);
    Raised r = take_raised();
    ASSERT_TRUE(r.value);
    EXPECT_EQ(r.type.get(), c.expected_class());
    EXPECT_EQ(str_of(r.value.get()), std::string(c.op) + " failed: " + c.error.to_string());
    EXPECT_EQ(model_of(r.value.get()), c.model);
    EXPECT_FALSE(PyErr_Occurred());
  }
}

TEST(ZantoriaErrToPy, TheModelScopedClassesAreNotRuntimeErrors) {
  for (PyObject* cls : {tenant_required(), row_classification_required()}) {
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(PyObject_IsSubclass(cls, PyExc_Exception), 1);
    EXPECT_EQ(PyObject_IsSubclass(cls, PyExc_RuntimeError), 0);
  }
}

// Texts that are not UTF-8 (a driver speaking latin1) still raise the
// kind's class with the operation's prefix; the bad bytes read as U+FFFD.
TEST(ZantoriaErrToPy, TextsThatAreNotUtf8StillRaiseTheirClass) {
  EXPECT_EQ(zantoria_err_to_py("count", E(E::NotFound{"caf\xe9"})), nullptr);
  Raised r = take_raised();
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.type.get(), PyExc_RuntimeError);
  EXPECT_EQ(str_of(r.value.get()), "count failed: not found: caf\xef\xbf\xbd");

  EXPECT_EQ(zantoria_err_to_py("list", E(E::TenantRequired{"bad\xff"})), nullptr);
  r = take_raised();
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.type.get(), tenant_required());
  EXPECT_EQ(model_of(r.value.get()), "bad\xef\xbf\xbd");
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(ZantoriaErrToPy, DatabaseErrorShowsOnlyTheRedactedDriverText) {
  EXPECT_EQ(zantoria_err_to_py("create", E::database(unique_violation())), nullptr);
  Raised r = take_raised();
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.type.get(), PyExc_RuntimeError);
  const std::string text = str_of(r.value.get());
  EXPECT_EQ(text.rfind("create failed: database error: ", 0), 0u) << text;
  EXPECT_EQ(text.find("bob@x.io"), std::string::npos) << text;
  EXPECT_EQ(text, "create failed: " + E::database(unique_violation()).to_string());
}

TEST(ZantoriaErrToPy, ConnectionCredentialsInADatabaseErrorAreMasked) {
  quorvel::common::sql::SqlError e(0, "could not connect to postgres://admin:hunter2@db.local:5432/app");
  EXPECT_EQ(zantoria_err_to_py("connect", E::database(e)), nullptr);
  Raised r = take_raised();
  ASSERT_TRUE(r.value);
  const std::string text = str_of(r.value.get());
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("admin"), std::string::npos) << text;
  EXPECT_NE(text.find("db.local"), std::string::npos) << text;
}

}  // namespace
