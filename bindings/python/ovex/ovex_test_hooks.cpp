// The test hooks of the trust classes, built only with the module's test
// hooks: Python has no writer for a ledger, so tests fill and damage one
// through these.
//
//   _ovex_ledger_append(ledger, count)  appends `count` evidence entries
//                                       {"agent_id": "agent-<i>", "n": <i>}
//   _ovex_ledger_edit(ledger, index)    rewrites the content of the retained
//                                       entry at `index`, leaving its hashes
//   _ovex_tulm_chain_dump(chain)        the signed texts of a signed chain
//                                       whose blocks have no expiry, as the
//                                       chain benchmark's peers read them
//                                       (bench/bench_ovex_chains.py)
//   _ovex_delegation_chain_accept(chain, delegator, parent=None, expired=False)
//                                       puts an unsigned delegation from
//                                       `delegator` into the chain (expired:
//                                       an expiry an hour past) and returns
//                                       its id; revocation never looks at
//                                       signatures
#include <chrono>
#include <string>

#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"

#include "ovex/canonical.hpp"

#include "core/register.hpp"
#include "frame/method_call.hpp"
#include "ovex/ovex_errors.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {

namespace {

using ovex::canonical::JsonValue;
using ovex::records::LedgerContent;
using ovex::records::LedgerEntry;

// Appending and editing both build their content here, so a forged entry has the same shape as an
// appended one: evidence("forged", 3) gives {"agent_id": "forged", "n": 3}.
LedgerContent evidence(std::string agent_id, std::uint64_t n) {
  JsonValue::Object members;
  members.emplace("agent_id", std::move(agent_id));
  members.emplace("n", n);
  LedgerContent content;
  content.value.emplace<LedgerContent::Evidence>(JsonValue(std::move(members)));
  return content;
}

// The order here fixes the indexes used below: a[0] is the ledger and a[1] the number. The size of
// frame::Args in each hook has to match its list.
constexpr frame::Param kAppendParams[] = {{"ledger"}, {"count"}};
constexpr frame::Signature kAppendSig{"_ovex_ledger_append()", kAppendParams, 2};
constexpr frame::Param kEditParams[] = {{"ledger"}, {"index"}};
constexpr frame::Signature kEditSig{"_ovex_ledger_edit()", kEditParams, 2};

// Numbering starts at 0 on each call, so two calls with count 2 give agent-0, agent-1, agent-0,
// agent-1. A count of 0 leaves the ledger as it was and returns None.
PyObject* ledger_append(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kAppendSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* ledger = PyOvexInMemoryLedger::extract(a[0], a.name(0), borrow);
  std::uint64_t count = 0;
  // The null test comes first, so a failed extract returns with its own exception and the second
  // argument is not read.
  if (ledger == nullptr || !frame::arg_u64(a[1], a.name(1), count)) return nullptr;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto id = ledger->value->append(evidence("agent-" + std::to_string(i), i));
    // Entries appended before the failing one stay in the ledger; the loop does not roll them
    // back.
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
  // The callback can only report through `found`; the IndexError is raised after the edit call has
  // returned.
  ledger->value->edit_entries_for_test([&](std::vector<LedgerEntry>& entries) {
    // `index` is a position in the retained vector, counted from 0: with 3 entries, 2 is the last
    // one accepted and 3 changes nothing.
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

constexpr frame::Param kChainParams[] = {{"chain"}};
constexpr frame::Signature kDumpSig{"_ovex_tulm_chain_dump()", kChainParams, 1};

// The genesis text, the signatures and per block the canonical posture and
// payload texts with their digests, the parent hash and the signature (hex).
PyObject* tulm_chain_dump(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDumpSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* held = PyOvexTulmChain::extract(a[0], a.name(0), borrow);
  if (held == nullptr) return nullptr;
  const auto& chain = held->value.chain;
  // The code below dereferences the genesis and both signatures without looking again, so a chain
  // lacking any of them has to stop here.
  if (!chain || !chain->genesis() || !chain->genesis_signature() || !chain->head_signature()) {
    frame::raise(PyExc_ValueError, "the chain is not signed");
    return nullptr;
  }
  namespace canonical = ovex::canonical;
  namespace records = ovex::records;
  const auto hex = [](const auto& bytes) { return canonical::encode_hex(bytes); };
  JsonValue out = JsonValue::object();
  out.set("delegations", JsonValue::array());
  out.set("owner_key", hex(chain->owner().public_key()));
  // The canonical text goes in as a JSON string, not as a nested object, so a reader can check the
  // signature over these exact bytes without canonicalizing anything itself.
  out.set("genesis_text", *canonical::canonicalize(records::to_json_value(*chain->genesis())));
  out.set("genesis_signature", hex(chain->genesis_signature()->bytes));
  out.set("head_signature", hex(chain->head_signature()->bytes));
  JsonValue blocks = JsonValue::array();
  for (const auto& b : chain->blocks()) {
    JsonValue posture = JsonValue::object();
    posture.set("posture", records::to_json_value(b.posture));
    // Null is written without consulting the block. For a block that does have an expiry, this
    // text would not be the one its posture_hash was made from.
    posture.set("expires_at", JsonValue());
    // The payload carries the posture only as its digest, so a reader checks two steps: posture
    // text against posture_hash, then payload text against payload_hash.
    JsonValue payload = JsonValue::object();
    payload.set("block_id", b.block_id);
    payload.set("parent_hash", hex(b.parent_hash));
    payload.set("agent_id", b.agent_id);
    payload.set("trust_level", std::string(records::word(b.trust_level)));
    payload.set("constraints", records::to_json_value(b.constraints));
    payload.set("issued_by", b.issued_by);
    payload.set("issued_at", b.issued_at.to_rfc3339_offset());
    // A block without a posture hash gets a default Digest, and the row below uses the same
    // fallback, so the two values agree.
    payload.set("posture_hash", hex(b.posture_hash.value_or(records::Digest{})));
    // The row has no member names, so readers depend on the push order: posture text, payload
    // text, posture hash, payload hash, parent hash, signature. The hashes are copied from the
    // block, not recomputed, so a mismatch in the chain shows up in the dump.
    JsonValue row = JsonValue::array();
    row.push(*canonical::canonicalize(posture));
    row.push(*canonical::canonicalize(payload));
    row.push(hex(b.posture_hash.value_or(records::Digest{})));
    row.push(hex(b.payload_hash));
    row.push(hex(b.parent_hash));
    row.push(hex(b.signature.bytes));
    blocks.push(std::move(row));
  }
  out.set("blocks", std::move(blocks));
  auto text = canonical::canonicalize(out);
  if (!text) return ovex_error_to_pyerr(text.error());
  return frame::str(*text);
}

// The `false` marks a parameter that may be left out; the hook then tests it with frame::given
// before reading it.
constexpr frame::Param kAcceptParams[] = {{"chain"}, {"delegator"}, {"parent", false}, {"expired", false, "False"}};
constexpr frame::Signature kAcceptSig{"_ovex_delegation_chain_accept()", kAcceptParams, 4};

// The record is completed from the arguments first and the chain is borrowed last, so a bad
// argument leaves the chain untouched. The parent id is stored as given, with no lookup here.
PyObject* delegation_chain_accept(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kAcceptSig, args, nargs, kwnames)) return nullptr;
  // This check has to precede the `of` calls below, which take a[0] to be a delegation chain.
  if (!PyOvexDelegationChain::check(a[0])) {
    frame::raise_not_instance(a[0], OvexDelegationChainClass::kName, a.name(0));
    return nullptr;
  }
  ovex::records::DelegationRecord record;
  std::string_view delegator;
  if (!frame::arg_str(a[1], a.name(1), delegator)) return nullptr;
  record.delegator = std::string(delegator);
  // Delegator "a" yields delegate "agent-a"; passing "agent-a" as the next delegator continues the
  // line.
  record.delegate = "agent-" + record.delegator;
  // Leaving `parent` out and passing None have the same effect: parent_delegation_id is not set.
  if (frame::given(a[2]) && a[2] != Py_None) {
    std::string_view parent;
    if (!frame::arg_str(a[2], a.name(2), parent)) return nullptr;
    record.parent_delegation_id = std::string(parent);
  }
  bool expired = false;
  if (frame::given(a[3]) && !frame::arg_bool(a[3], a.name(3), expired)) return nullptr;
  record.created_at = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  // Called at 12:00, this gives an expiry of 11:00, earlier than created_at. Without `expired`,
  // expires_at keeps its default.
  if (expired) record.expires_at = common::time::UtcDateTime::from_system(std::chrono::system_clock::now() - std::chrono::hours(1));
  record.delegation_id = common::uuid_v4();
  // Copied now because the record is moved into the chain before the id is returned.
  std::string id = record.delegation_id;
  frame::ExclusiveBorrow borrow;
  if (!borrow.take(PyOvexDelegationChain::of(a[0])->borrow)) return nullptr;
  PyOvexDelegationChain::of(a[0])->value.chain.accept(std::move(record));
  return frame::str(id);
}

// CPython keeps pointers into this table for the functions it creates, so it needs static storage,
// and the end marker must stay last.
PyMethodDef kHooks[] = {
    frame::function<&delegation_chain_accept>("_ovex_delegation_chain_accept", kAcceptSig, ""),
    frame::function<&ledger_append>("_ovex_ledger_append", kAppendSig, ""),
    frame::function<&ledger_edit>("_ovex_ledger_edit", kEditSig, ""),
    frame::function<&tulm_chain_dump>("_ovex_tulm_chain_dump", kDumpSig, ""),
    frame::end_of_methods(),
};

}  // namespace

// On failure PyModule_AddFunctions returns -1 with an exception set, which becomes false here.
bool add_ovex_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
