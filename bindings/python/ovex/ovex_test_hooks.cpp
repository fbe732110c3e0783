// The test hooks of the trust classes, built only with the module's test
// hooks: Python has no writer for a ledger, so tests fill and damage one
// through these.
//
//   _ovex_ledger_append(ledger, count)  appends `count` evidence entries
//                                       {"agent_id": "agent-<i>", "n": <i>}
//   _ovex_ledger_edit(ledger, index)    rewrites the content of the retained
//                                       entry at `index`, leaving its hashes
#include <string>

#include "core/register.hpp"
#include "frame/method_call.hpp"
#include "ovex/ovex_errors.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {

namespace {

using ovex::canonical::JsonValue;
using ovex::records::LedgerContent;
using ovex::records::LedgerEntry;

LedgerContent evidence(std::string agent_id, std::uint64_t n) {
  JsonValue::Object members;
  members.emplace("agent_id", std::move(agent_id));
  members.emplace("n", n);
  LedgerContent content;
  content.value.emplace<LedgerContent::Evidence>(JsonValue(std::move(members)));
  return content;
}

constexpr frame::Param kAppendParams[] = {{"ledger"}, {"count"}};
constexpr frame::Signature kAppendSig{"_ovex_ledger_append()", kAppendParams, 2};
constexpr frame::Param kEditParams[] = {{"ledger"}, {"index"}};
constexpr frame::Signature kEditSig{"_ovex_ledger_edit()", kEditParams, 2};

PyObject* ledger_append(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kAppendSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* ledger = PyOvexInMemoryLedger::extract(a[0], a.name(0), borrow);
  std::uint64_t count = 0;
  if (ledger == nullptr || !frame::arg_u64(a[1], a.name(1), count)) return nullptr;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto id = ledger->value->append(evidence("agent-" + std::to_string(i), i));
    if (!id) return ovex_error_to_pyerr(id.error());
  }
  return frame::none();
}

PyObject* ledger_edit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kEditSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* ledger = PyOvexInMemoryLedger::extract(a[0], a.name(0), borrow);
  std::uint64_t index = 0;
  if (ledger == nullptr || !frame::arg_u64(a[1], a.name(1), index)) return nullptr;
  bool found = false;
  ledger->value->edit_entries_for_test([&](std::deque<LedgerEntry>& entries) {
    if (index >= entries.size()) return;
    entries[index].content = evidence("forged", index);
    found = true;
  });
  if (!found) {
    frame::raise(PyExc_IndexError, "no retained entry at index " + std::to_string(index));
    return nullptr;
  }
  return frame::none();
}

PyMethodDef kHooks[] = {
    frame::function<&ledger_append>("_ovex_ledger_append", kAppendSig, ""),
    frame::function<&ledger_edit>("_ovex_ledger_edit", kEditSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_ovex_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
