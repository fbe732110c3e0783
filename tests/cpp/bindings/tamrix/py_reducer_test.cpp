// The Python reducer of ensemble and map-reduce agents, inside an embedded
// interpreter: what the callable is handed, how its failures come back, and
// that it holds one reference, released with the lock held.
#include "tamrix/py_reducer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::Err;
using quorvel::python::tamrix_area::parse_reducer_arg;
using quorvel::python::tamrix_area::python_reducer;
using quorvel::tamrix::AgentError;
using quorvel::tamrix::AgentResult;
using quorvel::tamrix::orchestration::AgentOutcome;

// join stores a copy of each list it receives, so seen shows both how often it was called and with
// what. The others return a wrong type, raise, or pick an answer that is easy to check.
constexpr const char* kCode = R"(
seen = []
def join(responses):
    seen.append(list(responses))
    return "|".join(responses)
def none(responses):
    return None
def boom(responses):
    raise ValueError("bad votes")
def longest(responses):
    return max(responses, key=len)
)";

// The iteration count of 5 and the session id "member" are there to be recognised: the reduced
// result must carry neither.
AgentOutcome ok(std::string response, std::uint64_t tokens, std::uint64_t duration_ms = 0) {
  AgentResult r;
  r.response = std::move(response);
  r.total_tokens = tokens;
  r.duration_ms = duration_ms;
  r.iterations = 5;
  r.session_id = "member";
  return r;
}
// Converts to a failed outcome; its text later reads "tool execution error: " followed by the
// given string.
AgentOutcome failed(std::string text) { return Err(AgentError::tool_error(std::move(text))); }

class PyReducer : public ::testing::Test {
 protected:
  // The main thread keeps the lock from here on.
  static void SetUpTestSuite() {
    // Skipped when the interpreter already runs in this process, since its state is shared by all
    // suites.
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }
  void SetUp() override {
    ASSERT_TRUE(PyGILState_Check());
    globals_ = frame::Ref::steal(PyDict_New());
    // The callables find list, max and ValueError through this entry.
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins()), 0);
    frame::Ref done = frame::Ref::steal(PyRun_String(kCode, Py_file_input, globals_.get(), globals_.get()));
    ASSERT_TRUE(done) << frame::take_error_text(true);
  }
  void TearDown() override {
    // Gives back queued references while this thread holds the lock, before the dict that defines
    // the callables goes.
    frame::drain_pending_releases();
    globals_ = frame::Ref();
  }
  // The pointer is good only while globals_ holds the entry; an unknown name gives null.
  PyObject* fn(const char* name) { return PyDict_GetItemString(globals_.get(), name); }  // borrowed
  // Each call to join adds one inner list, so a single call with two responses reads [['a', 'b']].
  std::string seen() {
    frame::Ref r = frame::Ref::steal(PyObject_Repr(fn("seen")));
    return PyUnicode_AsUTF8(r.get());
  }
  frame::Ref globals_;
};

TEST_F(PyReducer, SuccessesInMemberOrderFailuresDropped) {
  auto reducer = python_reducer(fn("join"));
  // The failure sits between two successes to show that it is skipped without disturbing their
  // order. Tokens add to 3 + 4 = 7, while 20 + UINT64_MAX would wrap round to 19 without
  // saturation.
  const auto out = (*reducer)({ok("a", 3, 20), failed("x"), ok("b", 4, UINT64_MAX)});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->response, "a|b");
  EXPECT_EQ(out->total_tokens, 7U);
  EXPECT_EQ(out->duration_ms, UINT64_MAX);  // summed, saturating
  // The reduction counts as a single iteration; adding up the members would give 10.
  EXPECT_EQ(out->iterations, 1U);
  EXPECT_EQ(out->tool_calls_made, 0U);
  // 36 characters is the length of a hyphenated UUID; an id copied from a member would have 6.
  EXPECT_EQ(out->session_id.size(), 36U);
  EXPECT_EQ(seen(), "[['a', 'b']]");
}

// With nothing to reduce, the first member's error is returned, or a configuration error when
// there were no members at all. The empty seen list shows that join was not reached.
TEST_F(PyReducer, NoSuccessNeverCallsPython) {
  auto reducer = python_reducer(fn("join"));
  const auto all_failed = (*reducer)({failed("first"), failed("second")});
  ASSERT_FALSE(all_failed);
  EXPECT_EQ(all_failed.error().to_string(), "tool execution error: first");
  const auto empty = (*reducer)({});
  EXPECT_EQ(empty.error().to_string(), "configuration error: no results to reduce");
  EXPECT_EQ(seen(), "[]");
}

TEST_F(PyReducer, CallableFailuresBecomeToolErrors) {
  struct Case {
    const char* fn;
    // Compared as a prefix, because the wrong-type message goes on after the colon.
    std::string prefix;
  };
  const Case cases[] = {
      {"none", "tool execution error: reducer must return str: "},
      {"boom", "tool execution error: reducer callback failed: ValueError: bad votes"},
  };
  for (const auto& c : cases) {
    const auto out = (*python_reducer(fn(c.fn)))({ok("a", 1)});
    ASSERT_FALSE(out) << c.fn;
    EXPECT_TRUE(out.error().to_string().starts_with(c.prefix)) << out.error().to_string();
    // The Python error must be turned into the returned one and cleared; left pending, it would
    // surface in some unrelated later call.
    EXPECT_FALSE(PyErr_Occurred()) << c.fn;
  }
}

TEST_F(PyReducer, ManyRuntimeThreadsWhileTheMainThreadTakesTheLockInTurns) {
  PyObject* callable = fn("longest");
  const Py_ssize_t before = Py_REFCNT(callable);
  {
    auto reducer = python_reducer(callable);
    EXPECT_EQ(Py_REFCNT(callable), before + 1);  // one reference, however many holders
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    std::atomic<int> right{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Captured by value: each thread holds its own handle, and all of them share the one Python
      // reference counted above.
      threads.emplace_back([&, reducer] {
        for (int i = 0; i < kCalls; ++i) {
          // Called from a thread that does not hold the lock, so the reducer has to acquire it.
          // The longest of the three is "abcd".
          const auto out = (*reducer)({ok("ab", 1), ok("abcd", 1), ok("abc", 1)});
          if (out && out->response == "abcd") ++right;
        }
        ++finished;
      });
    }
    // The main thread alternates between giving up the lock for 200 microseconds and keeping it
    // for 100, so the reducers keep meeting a lock that is taken.
    while (finished.load() < kThreads) {
      Py_BEGIN_ALLOW_THREADS std::this_thread::sleep_for(std::chrono::microseconds(200));
      Py_END_ALLOW_THREADS
          // Holding the lock a while: the runtime threads queue on it, not deadlock.
          std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Joined with the lock released, so a thread that still needs it can finish instead of
    // blocking the join for good.
    Py_BEGIN_ALLOW_THREADS for (auto& th : threads) th.join();
    Py_END_ALLOW_THREADS EXPECT_EQ(right.load(), kThreads * kCalls);
  }
  // The threads' handles went first, so the block's own reducer was the last holder and its end
  // released the reference at once.
  EXPECT_EQ(Py_REFCNT(callable), before);  // dropped here, with the lock held
}

TEST_F(PyReducer, DroppedWithoutTheLockTheReferenceWaitsForTheNextHolder) {
  PyObject* callable = fn("join");
  const Py_ssize_t before = Py_REFCNT(callable);
  auto reducer = python_reducer(callable);
  // The moved-in handle is the last one, and the thread that resets it has never held the lock.
  Py_BEGIN_ALLOW_THREADS std::thread([r = std::move(reducer)]() mutable { r.reset(); }).join();
  Py_END_ALLOW_THREADS EXPECT_EQ(Py_REFCNT(callable), before + 1);  // queued, not touched off the lock
  frame::drain_pending_releases();
  EXPECT_EQ(Py_REFCNT(callable), before);
}

TEST_F(PyReducer, ReducerArgumentsByNameOrCallable) {
  struct Case {
    const char* expr;
    // Which of the two it is depends on whether parsing the argument succeeds.
    std::string expected;  // the reduced response, or the ValueError text
  };
  // The responses are yes, no, yes, so the vote goes to yes by two to one. 'vote' works as a
  // second name for 'majority_vote', and 'Vote' shows that names are case-sensitive.
  const Case cases[] = {
      {"'vote'", "yes"},
      {"'majority_vote'", "yes"},
      {"'concat'", "yes\nno\nyes"},
      {"'best_score'", "yes"},
      {"join", "yes|no|yes"},
      {"'sum'",
       "unknown reducer \"sum\"; use \"concat\", \"majority_vote\", \"best_score\", or a callable (list[str]) -> str"},
      {"'Vote'",
       "unknown reducer \"Vote\"; use \"concat\", \"majority_vote\", \"best_score\", or a callable (list[str]) -> str"},
      {"5", "reducer must be a built-in name string or a callable (list[str]) -> str"},
      {"None", "reducer must be a built-in name string or a callable (list[str]) -> str"},
  };
  for (const auto& c : cases) {
    // Evaluated as Python source: the quoted rows become strings, while join resolves to the
    // function defined above.
    frame::Ref arg = frame::Ref::steal(PyRun_String(c.expr, Py_eval_input, globals_.get(), globals_.get()));
    ASSERT_TRUE(arg) << c.expr;
    // An empty result means a Python ValueError is pending; on success none may be.
    auto reducer = parse_reducer_arg(arg.get());
    if (!reducer) {
      ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError)) << c.expr;
      EXPECT_EQ(frame::take_error_text(false), c.expected) << c.expr;
      continue;
    }
    ASSERT_FALSE(PyErr_Occurred()) << c.expr;
    // The first dereference opens the parse result, the second the reducer it holds.
    const auto out = (**reducer)({ok("yes", 1), ok("no", 1), ok("yes", 1)});
    ASSERT_TRUE(out) << c.expr;
    EXPECT_EQ(out->response, c.expected) << c.expr;
  }
}

}  // namespace
