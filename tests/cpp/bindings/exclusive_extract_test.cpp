// The exclusive twin of a class's argument extraction: it takes the
// object's borrow counter for writing or refuses at once, never waiting,
// and leaves the counter free again when its holder goes.
#include <gtest/gtest.h>

#include "frame/frame.hpp"
#include "pending_error.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::python::testing::take_pending_error;

struct CounterClass {
  using Value = int;
  static constexpr const char* kName = "Counter";
  static frame::ClassSpec spec() { return {"builtins.Counter", "A test value.", nullptr, nullptr, nullptr}; }
};
using PyCounter = frame::Class<CounterClass>;

// The interpreter is set up once for the whole binary (pending_release_test.cpp);
// the main thread holds its lock.

TEST(ExclusiveExtract, TakesTheObjectForWritingOrRefusesAtOnce) {
  frame::Ref o = frame::Ref::steal(PyCounter::create(7));
  ASSERT_TRUE(o);
  {
    frame::ExclusiveBorrow holder;
    PyCounter::Obj* got = PyCounter::extract_exclusive(o.get(), "chain", holder);
    ASSERT_EQ(got, PyCounter::of(o.get()));
    EXPECT_EQ(got->borrow.load(), -1);
    // While it is held, neither a reader nor a second writer gets in.
    frame::SharedBorrow reader;
    EXPECT_EQ(PyCounter::extract(o.get(), "chain", reader), nullptr);
    auto shared_refused = take_pending_error();
    EXPECT_EQ(shared_refused.text, "Already mutably borrowed");
    frame::ExclusiveBorrow second;
    EXPECT_EQ(PyCounter::extract_exclusive(o.get(), "chain", second), nullptr);
    auto refused = take_pending_error();
    EXPECT_EQ(refused.type, "RuntimeError");
    EXPECT_EQ(refused.text, "Already borrowed");
    EXPECT_NE(refused.notes.find("while processing 'chain'"), std::string::npos) << refused.notes;
  }
  EXPECT_EQ(PyCounter::of(o.get())->borrow.load(), 0);
  {
    frame::SharedBorrow reader;
    ASSERT_NE(PyCounter::extract(o.get(), "chain", reader), nullptr);
    frame::ExclusiveBorrow writer;
    EXPECT_EQ(PyCounter::extract_exclusive(o.get(), "chain", writer), nullptr);
    EXPECT_EQ(take_pending_error().text, "Already borrowed");
  }
  frame::ExclusiveBorrow holder;
  EXPECT_EQ(PyCounter::extract_exclusive(Py_None, "chain", holder), nullptr);
  auto wrong = take_pending_error();
  EXPECT_EQ(wrong.type, "TypeError");
  EXPECT_NE(wrong.text.find("'Counter'"), std::string::npos) << wrong.text;
  EXPECT_EQ(PyCounter::of(o.get())->borrow.load(), 0);
}

}  // namespace
