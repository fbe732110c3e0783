// OvexTrustLineageChain over aggregates Python cannot build (its only reader
// refuses a failing one), inside the embedded interpreter: each failure
// prefix of verify_all, effective_constraints and from_dict over the core's
// own message, and audit anchors carried through the aggregate.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "ovex/chain/delegation_chain.hpp"
#include "ovex/lineage_classes.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace ovex = quorvel::ovex;
namespace records = ovex::records;
namespace lineage = ovex::lineage;
using quorvel::python::OvexTrustLineageChainClass;
using quorvel::python::PyOvexTrustLineageChain;

ovex::KeyPair keys(std::uint8_t fill) {
  quorvel::common::ed25519::Seed seed{};
  seed.fill(fill);
  return *ovex::KeyPair::from_seed(seed);
}

const ovex::KeyPair& owner() {
  static const ovex::KeyPair k = keys(1);
  return k;
}

records::AuditAnchor anchor(std::string actor, std::string action, const ovex::KeyPair& signer) {
  records::AuditAnchor a;
  a.event.event_id = "5f0c7d2e-8b1a-4c3d-9e4f-a0b1c2d3e4f5";
  a.event.timestamp = *records::UtcDateTime::from_civil(2025, 4, 2, 8, 0, 0);
  a.event.actor = std::move(actor);
  a.event.action = std::move(action);
  a.event.resource = "ledger";
  a.signer_public_key = signer.public_key_hex();
  a.signature = *signer.sign(*a.signing_payload());
  return a;
}

records::DelegationRecord delegation_to(const std::string& delegate) {
  ovex::chain::DelegationChain chain(owner());
  return *chain.delegate_record({.delegator = "org",
                                 .delegate = delegate,
                                 .capabilities = {records::Capability::LlmCall},
                                 .constraints = {.allow_network = true, .max_context_tokens = 4096},
                                 .resource_limits = {5, 5, 500, 30},
                                 .scope = {"ops", {"read"}, std::nullopt},
                                 .signing_key = &owner()});
}

// A valid aggregate for agent "a": genesis, one delegation, one
// rerozaation, two anchors.
lineage::TrustLineageChain aggregate() {
  records::GenesisBlock block;
  block.org_id = "org-1";
  block.public_key_hex = owner().public_key_hex();
  block.created_at = *records::UtcDateTime::from_civil(2025, 3, 1, 12, 0, 0);
  block.capabilities = {records::Capability::LlmCall};
  lineage::TrustLineageChain c;
  c.agent_id = "a";
  c.genesis = *lineage::GenesisRecord::issue(block, "ovex-v1", owner());
  c.delegations = {delegation_to("a")};
  c.envelope = lineage::constraint_envelope_from_legacy({.allow_network = true, .allow_filesystem = true}, {});
  c.rerozaations = {*lineage::issue_rerozaation({.agent_id = "a",
                                                 .capabilities = {"llm_call"},
                                                 .issuer = "ops",
                                                 .valid_from = *records::UtcDateTime::from_civil(2025, 1, 1),
                                                 .valid_until = *records::UtcDateTime::from_civil(2026, 1, 1)},
                                                keys(2))};
  c.audit_anchors = {anchor("a", "read", keys(3)), anchor("a", "write", keys(4))};
  return c;
}

// What a call gave: its result, or the class and text of what it raised
// (cleared).
struct Outcome {
  frame::Ref result;
  PyObject* raised = nullptr;
  std::string text;
};

Outcome outcome_of(PyObject* result) {
  Outcome out;
  if (result != nullptr) {
    out.result = frame::Ref::steal(result);
    return out;
  }
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  out.raised = type;
  frame::Ref text = frame::Ref::steal(PyObject_Str(value));
  if (text) out.text = PyUnicode_AsUTF8(text.get());
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return out;
}

frame::Ref held(lineage::TrustLineageChain chain) {
  return frame::Ref::steal(PyOvexTrustLineageChain::create(std::move(chain)));
}

Outcome call(const frame::Ref& object, const char* method) {
  return outcome_of(PyObject_CallMethod(object.get(), method, nullptr));
}

// OvexTrustLineageChain.from_dict(object.to_dict()).
Outcome round_trip(const frame::Ref& object) {
  Outcome dict = call(object, "to_dict");
  EXPECT_TRUE(dict.result) << dict.text;
  if (!dict.result) return dict;
  auto* type = reinterpret_cast<PyObject*>(PyOvexTrustLineageChain::type());
  return outcome_of(PyObject_CallMethod(type, "from_dict", "O", dict.result.get()));
}

class LineageAggregate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PyGILState_Check()); }
};

TEST_F(LineageAggregate, EmbeddedAnchorsVerifyAndSurviveTheDictForm) {
  frame::Ref object = held(aggregate());
  ASSERT_TRUE(object);
  Outcome verified = call(object, "verify_all");
  ASSERT_TRUE(verified.result) << verified.text;
  EXPECT_EQ(verified.result.get(), Py_None);
  Outcome folded = call(object, "effective_constraints");
  EXPECT_TRUE(folded.result) << folded.text;

  Outcome back = round_trip(object);
  ASSERT_TRUE(back.result) << back.text;
  Outcome anchors = outcome_of(PyObject_GetAttrString(back.result.get(), "audit_anchors"));
  ASSERT_TRUE(anchors.result) << anchors.text;
  ASSERT_EQ(PyList_Size(anchors.result.get()), 2);
  const auto& expected = aggregate().audit_anchors;
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* item = PyList_GetItem(anchors.result.get(), i);  // borrowed
    Outcome signature = outcome_of(PyObject_GetAttrString(item, "signature"));
    ASSERT_TRUE(signature.result) << signature.text;
    EXPECT_EQ(std::string(PyUnicode_AsUTF8(signature.result.get())), expected[i].signature.to_hex());
  }
  Outcome repr = outcome_of(PyObject_Repr(back.result.get()));
  ASSERT_TRUE(repr.result);
  EXPECT_EQ(std::string(PyUnicode_AsUTF8(repr.result.get())),
            "OvexTrustLineageChain(agent_id='a', delegations=1, rerozaations=1, audit_anchors=2, alg_id='ovex-v1')");
}

// Every way an aggregate fails its whole verification, each raised by all
// three entry points with its own prefix over the core's message.
TEST_F(LineageAggregate, EachFailureCarriesItsEntryPointsPrefix) {
  struct Case {
    const char* name;
    std::function<void(lineage::TrustLineageChain&)> edit;
    const char* core_begins;
  };
  const Case cases[] = {
      {"tampered anchor", [](auto& c) { c.audit_anchors[1].event.action = "delete"; },
       "signature verification failed: signature error"},
      {"anchor of another actor", [](auto& c) { c.audit_anchors.push_back(anchor("other", "read", keys(3))); },
       "signature verification failed: cross-agent isolation violation: audit anchor actor 'other' does not belong "
       "to lineage agent 'a'"},
      {"anchor signer not a key", [](auto& c) { c.audit_anchors[0].signer_public_key = std::string(64, 'z'); },
       "signature verification failed: "},
      {"anchor re-signed by another key",
       [](auto& c) { c.audit_anchors[0].signer_public_key = keys(9).public_key_hex(); },
       "signature verification failed: signature error"},
      {"tampered delegation", [](auto& c) { c.delegations[0].capabilities.push_back(records::Capability::FileWrite); },
       "signature verification failed: "},
      {"delegation to another agent", [](auto& c) { c.delegations.push_back(delegation_to("other")); },
       "signature verification failed: cross-agent isolation violation: delegation delegate 'other' does not "
       "belong to lineage agent 'a'"},
      {"tampered rerozaation", [](auto& c) { c.rerozaations[0].issuer = "mallory"; },
       "signature verification failed: "},
      {"tampered genesis", [](auto& c) { c.genesis.org_id = "org-2"; }, "signature verification failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lineage::TrustLineageChain chain = aggregate();
    c.edit(chain);
    auto verdict = chain.verify_all();
    ASSERT_FALSE(verdict);
    const std::string core = verdict.error().message();
    EXPECT_TRUE(core.starts_with(c.core_begins)) << core;
    frame::Ref object = held(std::move(chain));
    ASSERT_TRUE(object);
    const std::pair<const char*, std::string> entries[] = {
        {"verify_all", "aggregate verify_all failed: "},
        {"effective_constraints", "effective_constraints gated verify_all failed: "},
    };
    for (const auto& [method, prefix] : entries) {
      Outcome got = call(object, method);
      EXPECT_EQ(got.raised, PyExc_ValueError) << method;
      EXPECT_EQ(got.text, prefix + core) << method;
    }
    Outcome back = round_trip(object);
    EXPECT_EQ(back.raised, PyExc_ValueError);
    EXPECT_EQ(back.text, "aggregate child re-verification failed: " + core);
  }
}

// The envelope is outside verify_all: a signature on it that the genesis
// key does not make passes the gate and fails the fold.
TEST_F(LineageAggregate, AFoldFailureAfterThePassingGateHasItsOwnPrefix) {
  lineage::TrustLineageChain chain = aggregate();
  chain.envelope.signature = std::vector<std::uint8_t>(64, 7);
  ASSERT_TRUE(chain.verify_all());
  auto folded = chain.effective_constraints();
  ASSERT_FALSE(folded);
  const std::string core = folded.error().message();
  frame::Ref object = held(std::move(chain));
  Outcome verified = call(object, "verify_all");
  EXPECT_TRUE(verified.result) << verified.text;
  Outcome got = call(object, "effective_constraints");
  EXPECT_EQ(got.raised, PyExc_ValueError);
  EXPECT_EQ(got.text, "effective_constraints failed: " + core);
}

}  // namespace
