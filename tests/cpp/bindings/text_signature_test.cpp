// The text signatures the frame writes from a method's parameters: each case
// is the doc CPython would read `__text_signature__` and `__doc__` from.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.hpp"

namespace {

namespace frame = quorvel::python::frame;

// Serves only as a template argument for the table entries and is never called here.
PyObject* noop(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { return nullptr; }

// A parameter is its name, whether it is required (the default) and the text of its default value;
// an optional one without that text shows as None.
constexpr frame::Param kTwo[] = {{"event_type"}, {"metadata", false}};
constexpr frame::Param kDefaults[] = {{"schedule_id"}, {"enabled", false, "True"}, {"mode", false, "\"skip\""}};
// key_column shows that a keyword-only parameter can still be required.
constexpr frame::Param kKeywordOnly[] = {{"sql"}, {"key_column"}, {"batch_size", false, "1000"}};
constexpr frame::Param kPositionalOnly[] = {{"value"}, {"scale", false}};

TEST(TextSignature, WrittenFromTheParametersAsClinicWritesThem) {
  struct Case {
    const char* what;
    const char* receiver;
    // After the parameters come two counts: how many may be passed by position, which places the
    // *, and how many only by position, which places the /. With 2 and 1, the / follows value.
    frame::Signature sig;
    const char* expected;
  };
  const Case cases[] = {
      {"no parameters", "$self", {"C.len()", {}, 0}, "len($self)\n--\n\nDoc."},
      {"an optional parameter shows None",
       "$self",
       {"C.f()", kTwo, 2},
       "f($self, event_type, metadata=None)\n--\n\nDoc."},
      {"defaults as written",
       nullptr,
       {"f()", kDefaults, 3},
       "f(schedule_id, enabled=True, mode=\"skip\")\n--\n\nDoc."},
      {"keyword-only after *",
       "$self",
       {"C.f()", kKeywordOnly, 1},
       "f($self, sql, *, key_column, batch_size=1000)\n--\n\nDoc."},
      {"positional-only before /", nullptr, {"f()", kPositionalOnly, 2, 1}, "f(value, /, scale=None)\n--\n\nDoc."},
  };
  for (const Case& c : cases) {
    // Matches the one case without parameters, whose expected text starts with len.
    const char* name = c.sig.params.empty() ? "len" : "f";
    EXPECT_EQ(std::string(frame::signed_doc(name, c.receiver, c.sig, "Doc.")), c.expected) << c.what;
  }
}

TEST(TextSignature, TableEntriesCarryTheWrittenDocAndTheirFlags) {
  constexpr frame::Signature sig{"C.f()", kTwo, 2};
  PyMethodDef m = frame::method<&noop>("f", sig, "Appends.");
  EXPECT_STREQ(m.ml_name, "f");
  // CPython splits the doc at the "--" line: the part before it becomes __text_signature__, the
  // rest __doc__.
  EXPECT_STREQ(m.ml_doc, "f($self, event_type, metadata=None)\n--\n\nAppends.");
  EXPECT_EQ(m.ml_flags, METH_FASTCALL | METH_KEYWORDS);

  // The same signature without $self, since a static method receives no instance; METH_STATIC is
  // the matching flag.
  PyMethodDef s = frame::static_method<&noop>("f", sig, "Makes.");
  EXPECT_STREQ(s.ml_doc, "f(event_type, metadata=None)\n--\n\nMakes.");
  EXPECT_EQ(s.ml_flags, METH_FASTCALL | METH_KEYWORDS | METH_STATIC);

  PyMethodDef fn = frame::function<&noop>("f", sig, "Runs.");
  EXPECT_STREQ(fn.ml_doc, "f(event_type, metadata=None)\n--\n\nRuns.");
  EXPECT_EQ(fn.ml_flags, METH_FASTCALL | METH_KEYWORDS);

  // For a class the signature shows the call that creates it, so it has no receiver either.
  EXPECT_STREQ(frame::class_doc("AuditLog", frame::Signature{"AuditLog.__new__()", {}, 0}, "A log."),
               "AuditLog()\n--\n\nA log.");
}

}  // namespace
