// OvexHoldQueue shows what its core queue holds: Python cannot place a
// hold, so the holds are submitted here, straight to the object's queue,
// and read back through the class's own methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "ovex/hold_queue_class.hpp"

namespace {

namespace py = quorvel::python;
using py::frame::Ref;
using quorvel::ovex::holds::PendingHold;
using quorvel::ovex::holds::UtcDateTime;

// The interpreter is set up once for the whole binary (pending_release_test.cpp);
// the main thread holds its lock.

std::string text_of(PyObject* o) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  return s ? std::string(s, static_cast<std::size_t>(n)) : std::string("<not a str>");
}

// The dict's items in insertion order, each value as text.
std::vector<std::pair<std::string, std::string>> items_of(PyObject* dict) {
  std::vector<std::pair<std::string, std::string>> out;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) out.emplace_back(text_of(key), text_of(value));
  return out;
}

PendingHold hold(std::string id, std::string agent, std::string reason, UtcDateTime created) {
  PendingHold h;
  h.hold_id = std::move(id);
  h.agent_id = std::move(agent);
  h.reason = std::move(reason);
  h.created_at = created;
  return h;
}

Ref call(PyObject* o, const char* method) { return Ref::steal(PyObject_CallMethod(o, method, nullptr)); }

TEST(OvexHoldQueueClass, HoldsPutIntoTheCoreComeOutAsDicts) {
  Ref queue = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(py::PyOvexHoldQueue::type())));
  ASSERT_TRUE(queue) << py::frame::take_error_text(true);
  Ref empty = call(queue.get(), "pending_holds");
  ASSERT_TRUE(empty && PyList_Check(empty.get()));
  EXPECT_EQ(PyList_GET_SIZE(empty.get()), 0);

  auto& core = *py::PyOvexHoldQueue::of(queue.get())->value;
  core.submit(hold("0190a3b4-c5d6-47e8-99aa-bbccddeeff01", "agent-a", "wire transfer above limit",
                   *UtcDateTime::from_civil(2024, 5, 1, 12, 0, 0, 500'000'000)));
  core.submit(hold("0190a3b4-c5d6-47e8-99aa-bbccddeeff02", "agent-b", "h\xc3\xa9llo",
                   *UtcDateTime::from_civil(2024, 5, 1, 12, 0, 0)));

  Ref count = call(queue.get(), "pending_count");
  ASSERT_TRUE(count);
  EXPECT_EQ(PyLong_AsLong(count.get()), 2);
  Ref repr = Ref::steal(PyObject_Repr(queue.get()));
  ASSERT_TRUE(repr);
  EXPECT_EQ(text_of(repr.get()), "OvexHoldQueue(pending=2)");

  Ref holds = call(queue.get(), "pending_holds");
  ASSERT_TRUE(holds && PyList_Check(holds.get())) << py::frame::take_error_text(true);
  ASSERT_EQ(PyList_GET_SIZE(holds.get()), 2);
  std::vector<std::vector<std::pair<std::string, std::string>>> seen;
  for (Py_ssize_t i = 0; i < 2; ++i) seen.push_back(items_of(PyList_GET_ITEM(holds.get(), i)));
  std::sort(seen.begin(), seen.end());
  using Items = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(seen[0], (Items{{"hold_id", "0190a3b4-c5d6-47e8-99aa-bbccddeeff01"},
                            {"agent_id", "agent-a"},
                            {"reason", "wire transfer above limit"},
                            {"created_at", "2024-05-01T12:00:00.500+00:00"}}));
  EXPECT_EQ(seen[1], (Items{{"hold_id", "0190a3b4-c5d6-47e8-99aa-bbccddeeff02"},
                            {"agent_id", "agent-b"},
                            {"reason", "h\xc3\xa9llo"},
                            {"created_at", "2024-05-01T12:00:00+00:00"}}));
  // A listing is a snapshot: the holds stay queued.
  EXPECT_EQ(core.pending_count(), 2u);
}

TEST(OvexHoldQueueClass, EachQueueHasItsOwnCore) {
  Ref a = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(py::PyOvexHoldQueue::type())));
  Ref b = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(py::PyOvexHoldQueue::type())));
  ASSERT_TRUE(a && b);
  py::PyOvexHoldQueue::of(a.get())->value->submit(
      hold("0190a3b4-c5d6-47e8-99aa-bbccddeeff03", "x", "r", *UtcDateTime::from_civil(2024, 1, 1)));
  Ref count_a = call(a.get(), "pending_count"), count_b = call(b.get(), "pending_count");
  ASSERT_TRUE(count_a && count_b);
  EXPECT_EQ(PyLong_AsLong(count_a.get()), 1);
  EXPECT_EQ(PyLong_AsLong(count_b.get()), 0);
}

}  // namespace
