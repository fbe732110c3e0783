// The express methods' argument conversions inside an embedded interpreter:
// data dicts to records (and a dict changed while it is read), sequences
// of FilterCondition, AggregateSpec and str to native lists, records back
// to dicts and lists of dicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pending_error.hpp"
#include "frame/frame.hpp"
#include "zantoria/express/aggregate_classes.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/filter_classes.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using quorvel::python::dict_to_record;
using quorvel::python::filters_from_py;
using quorvel::python::record_to_dict;
using quorvel::python::records_to_list;
using quorvel::python::specs_from_py;
using quorvel::python::str_sequence_from_py;
using quorvel::zantoria::express::AggregateOp;
using quorvel::zantoria::express::AggregateSpec;
using quorvel::zantoria::express::FilterCondition;
using quorvel::zantoria::express::FilterOperator;

// The interpreter is set up once for the whole binary (pending_release_test.cpp).

using Raised = quorvel::python::testing::PendingError;
using quorvel::python::testing::take_pending_error;
inline Raised take_raised() { return take_pending_error(); }

// Runs `code` in a fresh namespace that holds FilterCondition, AggregateOp
// and AggregateSpec and gives the value bound to `result`.
frame::Ref eval(const std::string& code) {
  // One dict serves as both globals and locals, so methods defined in the code can reach `result`
  // when they run later. The dict-changing cases below depend on that.
  frame::Ref ns = frame::Ref::steal(PyDict_New());
  PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(ns.get(), "FilterCondition",
                       reinterpret_cast<PyObject*>(quorvel::python::PyFilterCondition::type()));
  PyDict_SetItemString(ns.get(), "AggregateOp", reinterpret_cast<PyObject*>(quorvel::python::PyAggregateOp::type()));
  PyDict_SetItemString(ns.get(), "AggregateSpec",
                       reinterpret_cast<PyObject*>(quorvel::python::PyAggregateSpec::type()));
  // Py_file_input runs whole statements and yields None instead of a value, which is why the code
  // has to bind its outcome to `result`.
  frame::Ref ran = frame::Ref::steal(PyRun_String(code.c_str(), Py_file_input, ns.get(), ns.get()));
  EXPECT_TRUE(ran) << take_raised().text;
  PyObject* result = PyDict_GetItemString(ns.get(), "result");
  EXPECT_NE(result, nullptr) << code;
  // The pointer from the dict lookup is borrowed, so the returned Ref takes its own reference
  // before `ns` is released.
  return frame::Ref::borrow(result);
}

TEST(DictToRecord, ConvertsEveryEntry) {
  frame::Ref d = eval("result = {'name': 'ada', 'age': 36, 'tags': ['a'], 'none': None}");
  ValueMap record;
  ASSERT_TRUE(dict_to_record(d.get(), "data", record)) << take_raised().text;
  EXPECT_EQ(record.size(), 4u);
  EXPECT_EQ(*record.get("name"), Value("ada"));
  EXPECT_EQ(*record.get("age"), Value(std::int64_t{36}));
  EXPECT_TRUE(record.get("none")->is_null());

  // Converting back and comparing with the original dict also covers 'tags', which is not checked
  // on its own above.
  frame::Ref back = frame::Ref::steal(record_to_dict(record));
  ASSERT_TRUE(back);
  // The comparison gives 1 for equal, 0 for unequal and -1 for an error, so testing against 1
  // keeps an error from passing as equality.
  EXPECT_EQ(PyObject_RichCompareBool(back.get(), d.get(), Py_EQ), 1);
}

TEST(DictToRecord, RefusalsKeepNothing) {
  struct Case {
    const char* code;
    const char* type;
    const char* text;
  };
  // The two class cases change the dict in different ways. Grows adds a key, so the size goes from
  // 2 to 3. Swaps deletes 'b' and adds 'c', so the size stays 2 and a check of the size alone
  // would miss it; the changed keys have to be noticed separately.
  const Case cases[] = {
      {"result = {1: 'x'}", "TypeError", "dict keys must be strings"},
      {"result = [('a', 1)]", "TypeError", "'list' object is not an instance of 'dict'"},
      {"result = {'a': (1, 2)}", "TypeError", "cannot convert Python type 'tuple' to Quorvel Value"},
      // Converting a value runs its isoformat(), which changes the dict.
      {"import datetime\n"
       "class Grows(datetime.date):\n"
       "    def isoformat(self):\n"
       "        result['z'] = 1\n"
       "        return 'x'\n"
       "result = {'a': Grows(2020, 1, 1), 'b': 2}",
       "RuntimeError", "dictionary changed size during iteration"},
      {"import datetime\n"
       "class Swaps(datetime.date):\n"
       "    def isoformat(self):\n"
       "        del result['b']\n"
       "        result['c'] = 3\n"
       "        return 'x'\n"
       "result = {'a': Swaps(2020, 1, 1), 'b': 2}",
       "RuntimeError", "dictionary keys changed during iteration"},
  };
  for (const auto& c : cases) {
    frame::Ref d = eval(c.code);
    // A record that already has an entry shows whether a failed conversion wrote to it, for
    // example after a first value had converted.
    ValueMap record{{"stale", Value(1)}};
    ASSERT_FALSE(dict_to_record(d.get(), "data", record)) << c.code;
    Raised r = take_raised();
    EXPECT_EQ(r.type, c.type) << c.code;
    EXPECT_EQ(r.text, c.text) << c.code;
    EXPECT_NE(r.notes.find("while processing 'data'"), std::string::npos) << c.code;
    EXPECT_EQ(record.size(), 1u) << "the caller's record is left as it was";
  }
}

TEST(FiltersFromPy, CopiesConditionsInOrder) {
  // The input is a tuple, and its first condition is built from the operator string '>='; it must
  // equal the one made by the native gte factory.
  frame::Ref seq = eval("result = (FilterCondition('age', '>=', 18), FilterCondition.in_list('s', ['a', 'b']))");
  std::vector<FilterCondition> out;
  ASSERT_TRUE(filters_from_py(seq.get(), "filters", out)) << take_raised().text;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], FilterCondition::gte("age", Value(std::int64_t{18})));
  EXPECT_EQ(out[1], FilterCondition::in_list("s", {Value("a"), Value("b")}));

  frame::Ref empty = eval("result = []");
  // The vector now holds three conditions, so ending up empty proves that the output is replaced
  // even when the input has no items.
  out.push_back(FilterCondition::is_null("x"));
  ASSERT_TRUE(filters_from_py(empty.get(), "filters", out));
  EXPECT_TRUE(out.empty());
}

TEST(FiltersFromPy, Refusals) {
  struct Case {
    const char* code;
    const char* type;
    const char* text;
    // Whether the error must carry the note naming the parameter.
    bool noted;
  };
  // A str can itself be iterated as a sequence of characters, so it gets a refusal of its own. A
  // generator can be iterated too but is not a sequence. Broken is a list subclass, so it is
  // accepted as a sequence and fails only when its iteration starts.
  const Case cases[] = {
      {"result = 'age'", "TypeError", "a str is not accepted as a sequence of items", true},
      {"result = 5", "TypeError", "'int' object is not an instance of 'Sequence'", true},
      {"result = (c for c in [])", "TypeError", "'generator' object is not an instance of 'Sequence'", true},
      {"result = [FilterCondition.eq('a', 1), {'a': 1}]", "TypeError",
       "'dict' object is not an instance of 'FilterCondition'", true},
      // An error of the iteration itself comes through as it is.
      {"class Broken(list):\n"
       "    def __iter__(self):\n"
       "        raise ValueError('no iteration today')\n"
       "result = Broken()",
       "ValueError", "no iteration today", false},
  };
  // Each refusal starts from a one-item list. In the FilterCondition case the first item is valid
  // and only the second is refused, so a partly filled result would show up here.
  for (const auto& c : cases) {
    frame::Ref o = eval(c.code);
    std::vector<FilterCondition> out{FilterCondition::is_null("kept")};
    ASSERT_FALSE(filters_from_py(o.get(), "filters", out)) << c.code;
    Raised r = take_raised();
    EXPECT_EQ(r.type, c.type) << c.code;
    EXPECT_EQ(r.text, c.text) << c.code;
    // Compares presence with expectation, so a note that appears on the Broken case fails just as
    // a missing one does elsewhere.
    EXPECT_EQ(r.notes.find("while processing 'filters'") != std::string::npos, c.noted) << c.code;
    EXPECT_EQ(out.size(), 1u) << "nothing partial replaces the caller's list";
  }
}

TEST(SpecsFromPy, CopiesSpecsInOrderAndRefusesABorrowedOne) {
  frame::Ref seq =
      eval("result = [AggregateSpec(AggregateOp.count(), '*'), AggregateSpec(AggregateOp.max(), 'age', 'oldest')]");
  std::vector<AggregateSpec> out;
  ASSERT_TRUE(specs_from_py(seq.get(), "specs", out)) << take_raised().text;
  ASSERT_EQ(out.size(), 2u);
  // The extra parentheses keep the commas inside the braces from being read as macro argument
  // separators. The spec was made without a third argument, so that member is empty.
  EXPECT_EQ(out[0], (AggregateSpec{AggregateOp::Count, "*", std::nullopt}));
  EXPECT_EQ(out[1], (AggregateSpec{AggregateOp::Max, "age", std::string("oldest")}));

  // An item held exclusively elsewhere is refused, and the caller's list kept.
  PyObject* second = PyList_GetItem(seq.get(), 1);
  // Declared after `seq`, so it is destroyed first and lets go of the borrow counter while the
  // list still keeps the item alive.
  frame::ExclusiveBorrow held;
  // Takes the second item's counter for writing, as a running exclusive user would. The first item
  // stays free, so the refusal comes partway through the list.
  ASSERT_TRUE(held.take(quorvel::python::PyAggregateSpec::of(second)->borrow));
  ASSERT_FALSE(specs_from_py(seq.get(), "specs", out));
  Raised r = take_raised();
  EXPECT_EQ(r.type, "RuntimeError");
  EXPECT_EQ(r.text, "Already mutably borrowed");
  EXPECT_NE(r.notes.find("while processing 'specs'"), std::string::npos);
  // The two specs from the successful call are still there.
  EXPECT_EQ(out.size(), 2u);
}

TEST(SequenceFromPy, StrItemsAndSequencesWithoutALength) {
  struct Case {
    const char* code;
    bool ok;
    std::vector<std::string> want;  // or the error text
  };
  // Odd derives from no sequence class but has __getitem__, and it is accepted: indexes 0 and 1
  // give 'c0' and 'c1', and the IndexError at 2 ends the walk. The set has a length and can be
  // iterated but has no indexing, and it is refused.
  const Case cases[] = {
      {"result = ('status', 'amount')", true, {"status", "amount"}},
      {"result = []", true, {}},
      // A sequence whose length fails is still walked by its items.
      {"class Odd:\n"
       "    def __len__(self):\n"
       "        raise ValueError('no length')\n"
       "    def __getitem__(self, i):\n"
       "        if i < 2:\n"
       "            return 'c' + str(i)\n"
       "        raise IndexError(i)\n"
       "result = Odd()",
       true,
       {"c0", "c1"}},
      {"result = 'status'", false, {"a str is not accepted as a sequence of items"}},
      {"result = ['a', b'b']", false, {"'bytes' object is not an instance of 'str'"}},
      {"result = {'a'}", false, {"'set' object is not an instance of 'Sequence'"}},
  };
  for (const auto& c : cases) {
    frame::Ref o = eval(c.code);
    // The seed must vanish on success, even for the empty input, and must survive a refusal.
    std::vector<std::string> out{"kept"};
    bool ok = str_sequence_from_py(o.get(), "group_by", out);
    ASSERT_EQ(ok, c.ok) << c.code;
    if (ok) {
      EXPECT_EQ(out, c.want) << c.code;
      continue;
    }
    Raised r = take_raised();
    EXPECT_EQ(r.type, "TypeError") << c.code;
    // For a refused case `want` holds the error text as its single entry.
    EXPECT_EQ(r.text, c.want.at(0)) << c.code;
    EXPECT_NE(r.notes.find("while processing 'group_by'"), std::string::npos) << c.code;
    EXPECT_EQ(out, std::vector<std::string>{"kept"}) << c.code;
  }
}

TEST(RecordsToList, OneDictPerRecordInOrder) {
  // The first record lists "status" before "count" so that the key order checked below cannot come
  // from the order of writing; the second has no entries and must still give a dict.
  std::vector<ValueMap> rows = {ValueMap{{"status", Value("open")}, {"count", Value(2)}}, ValueMap{}};
  frame::Ref list = frame::Ref::steal(records_to_list(rows));
  ASSERT_TRUE(list);
  frame::Ref want = eval("result = [{'count': 2, 'status': 'open'}, {}]");
  EXPECT_EQ(PyObject_RichCompareBool(list.get(), want.get(), Py_EQ), 1);
  // Keys come in the record's byte order.
  frame::Ref keys = frame::Ref::steal(PySequence_List(PyList_GetItem(list.get(), 0)));
  // Dict equality ignores order, so the keys are compared as lists, where order counts.
  frame::Ref want_keys = eval("result = ['count', 'status']");
  EXPECT_EQ(PyObject_RichCompareBool(keys.get(), want_keys.get(), Py_EQ), 1);
}

}  // namespace
