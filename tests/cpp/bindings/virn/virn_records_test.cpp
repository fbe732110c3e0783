// The governance records Python never receives from a bound operation yet
// (held actions, share policies, explanations, chain verdicts), read through
// their Python attributes and text forms; a context that holds a clearance;
// and a bridge's scope setter refused under a borrow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../pending_error.hpp"
#include "frame/class_helpers.hpp"
#include "virn/value_args.hpp"
#include "virn/virn_classes.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace virn = quorvel::python::virn;
namespace gov = quorvel::governance;
using quorvel::common::time::UtcDateTime;
using quorvel::python::testing::take_pending_error;

std::string text_of(PyObject* o, const char* attr = nullptr, bool as_repr = false) {
  frame::Ref value = frame::Ref::borrow(o);
  // Assigning the attribute drops the hold on `o` itself; without an attribute name the object is
  // rendered directly.
  if (attr != nullptr) value = frame::Ref::steal(PyObject_GetAttrString(o, attr));
  if (!value) return "<error: " + take_pending_error().text + ">";
  // Both conversions give a new str object, or null with an exception set, which the next line
  // turns into text.
  frame::Ref s = frame::Ref::steal(as_repr ? PyObject_Repr(value.get()) : PyObject_Str(value.get()));
  if (!s) return "<error: " + take_pending_error().text + ">";
  return PyUnicode_AsUTF8(s.get());
}
// The repr keeps kinds apart that str() would blur: the text 'None' has quotes, the value None has
// not.
std::string repr_of(PyObject* o, const char* attr = nullptr) { return text_of(o, attr, true); }

// A moment in the first minute of 2025, UTC: at(5, 500'000'000) is 00:00:05 and a half. The date
// is fixed so that expected texts can be written out.
UtcDateTime at(unsigned second, std::uint32_t nanos = 0) {
  return *UtcDateTime::from_civil(2025, 1, 1, 0, 0, second, nanos);
}

// The base record for the test below. State and data_source are left at their defaults, which
// Python reads as pending and None.
gov::HeldAction held_action() {
  gov::HeldAction h;
  h.action_id = 7;
  h.role_address = "D1-R1";
  h.action = "transfer";
  h.context = {{"cost_usd", 500.0}, {"count", 2.0}};
  h.original_verdict.zone = gov::GradientZone::Held;
  h.original_verdict.action = "transfer";
  h.original_verdict.reason = "needs review";
  h.original_verdict.details = {{"k", "v"}};
  h.created_at = at(5, 500'000'000);
  return h;
}

TEST(VirnHeldAction, AttributesReprAndTheRecordList) {
  frame::Ref held = frame::Ref::steal(virn::PyVirnHeldAction::create(held_action()));
  ASSERT_TRUE(held);
  EXPECT_EQ(repr_of(held.get()), "VirnHeldAction(id=7, action='transfer', role='D1-R1', state='pending')");
  EXPECT_EQ(text_of(held.get()), repr_of(held.get()));
  EXPECT_EQ(repr_of(held.get(), "action_id"), "7");
  EXPECT_EQ(repr_of(held.get(), "state"), "VirnApprovalState('pending')");
  // The verdict is an object of its own with its own repr; the zone Held makes it not allowed.
  EXPECT_EQ(repr_of(held.get(), "original_verdict"),
            "VirnGovernanceVerdict(zone='held', allowed=false, action='transfer')");
  // Python gets the time with the offset +00:00, and half a second as three digits.
  EXPECT_EQ(text_of(held.get(), "created_at"), "2025-01-01T00:00:05.500+00:00");
  EXPECT_EQ(repr_of(held.get(), "data_source"), "None");
  // The context as a dict of floats (compared as a sorted list: no key order is promised).
  frame::Ref items = frame::Ref::steal(PyObject_GetAttrString(held.get(), "context"));
  // Stops the test unless a dict came back, since the next steps call its methods.
  ASSERT_TRUE(items && PyDict_Check(items.get()));
  // items() gives a view, which cannot be sorted in place, so it is copied into a list first.
  frame::Ref sorted = frame::Ref::steal(PyObject_CallMethod(items.get(), "items", nullptr));
  frame::Ref as_list = frame::Ref::steal(PySequence_List(sorted.get()));
  // The pairs are ordered by key; as keys in a dict are unique, the float values are never
  // compared. PyList_Sort returns 0 on success.
  ASSERT_EQ(PyList_Sort(as_list.get()), 0);
  EXPECT_EQ(repr_of(as_list.get()), "[('cost_usd', 500.0), ('count', 2.0)]");

  // Differs from the first record in state, data source and context, so mixed-up list elements
  // would be noticed.
  gov::HeldAction rejected = held_action();
  rejected.state = gov::ApprovalState{gov::ApprovalState::Rejected{}};
  rejected.data_source = "crm";
  rejected.context.clear();
  std::vector<gov::HeldAction> records{held_action(), rejected};
  frame::Ref list = frame::Ref::steal(frame::list_of_new<virn::PyVirnHeldAction>(std::move(records)));
  ASSERT_TRUE(list && PyList_Size(list.get()) == 2);
  // PyList_GetItem lends its reference, so the pointer is not given to Ref::steal, and it is good
  // only while `list` holds the element.
  PyObject* second = PyList_GetItem(list.get(), 1);
  EXPECT_EQ(repr_of(second), "VirnHeldAction(id=7, action='transfer', role='D1-R1', state='rejected')");
  EXPECT_EQ(repr_of(second, "data_source"), "'crm'");
  EXPECT_EQ(repr_of(second, "context"), "{}");
  // No records give an empty list, not None and not an error.
  frame::Ref empty = frame::Ref::steal(frame::list_of_new<virn::PyVirnHeldAction>(std::vector<gov::HeldAction>{}));
  EXPECT_EQ(repr_of(empty.get()), "[]");
}

TEST(VirnKnowledgeSharePolicy, AttributesAndRepr) {
  gov::KnowledgeSharePolicy p;
  p.id = "ksp-1";
  p.source_unit_address = *gov::Address::parse("D1-R1");
  p.target_unit_address = *gov::Address::parse("D2-R1");
  p.max_classification = gov::ClassificationLevel::Secret;
  p.is_active = true;
  // Out of order and with a repeat: paths come back exactly as given, z/, a/, z/.
  p.shared_paths = {"z/", "a/", "z/"};
  // Unlike the paths, the types come back sorted, so doc is read before wiki.
  p.shared_types = {"wiki", "doc"};
  // The levels are also given in reverse; they come back from lowest to highest, public before
  // secret.
  p.shared_classifications = {gov::ClassificationLevel::Secret, gov::ClassificationLevel::Public};
  frame::Ref bare = frame::Ref::steal(virn::PyVirnKnowledgeSharePolicy::create(p));
  ASSERT_TRUE(bare);
  // The flag is written in lower case as true, not as Python's True, so the text is not a Python
  // expression.
  EXPECT_EQ(repr_of(bare.get()), "VirnKnowledgeSharePolicy(id='ksp-1', active=true)");
  EXPECT_EQ(text_of(bare.get(), "source_unit_address"), "D1-R1");
  EXPECT_EQ(text_of(bare.get(), "target_unit_address"), "D2-R1");
  EXPECT_EQ(repr_of(bare.get(), "max_classification"), "VirnClassificationLevel(secret)");
  EXPECT_EQ(repr_of(bare.get(), "shared_paths"), "['z/', 'a/', 'z/']");
  EXPECT_EQ(repr_of(bare.get(), "shared_types"), "['doc', 'wiki']");
  EXPECT_EQ(repr_of(bare.get(), "shared_classifications"),
            "[VirnClassificationLevel(public), VirnClassificationLevel(secret)]");
  // Limits that were not set are None, which is different from a limit set to the lowest level, as
  // min_clearance is further down.
  EXPECT_EQ(repr_of(bare.get(), "min_clearance"), "None");
  EXPECT_EQ(repr_of(bare.get(), "min_authority_level"), "None");
  EXPECT_EQ(repr_of(bare.get(), "time_window"), "None");

  p.is_active = false;
  p.min_clearance = gov::ClassificationLevel::Public;
  p.min_authority_level = gov::TrustPostureLevel::ContinuousInsight;
  // A window with only an end: the tuple keeps both places and puts None in the open one. The end
  // falls on a whole second and prints without a fraction.
  p.conditions = gov::KspConditions{gov::KspTimeWindow{std::nullopt, at(0)}};
  frame::Ref full = frame::Ref::steal(virn::PyVirnKnowledgeSharePolicy::create(p));
  EXPECT_EQ(repr_of(full.get()), "VirnKnowledgeSharePolicy(id='ksp-1', active=false)");
  EXPECT_EQ(text_of(full.get(), "min_clearance"), "public");
  EXPECT_EQ(text_of(full.get(), "min_authority_level"), "continuous_insight");
  EXPECT_EQ(repr_of(full.get(), "time_window"), "(None, '2025-01-01T00:00:00+00:00')");
  // One nanosecond needs all nine digits, .000000001, while half a second needs three, .500; the
  // two ends are formatted independently.
  p.conditions = gov::KspConditions{gov::KspTimeWindow{at(0, 1), at(0, 500'000'000)}};
  frame::Ref both = frame::Ref::steal(virn::PyVirnKnowledgeSharePolicy::create(p));
  EXPECT_EQ(repr_of(both.get(), "time_window"),
            "('2025-01-01T00:00:00.000000001+00:00', '2025-01-01T00:00:00.500+00:00')");
  // Conditions without a window are no window.
  p.conditions = gov::KspConditions{};
  frame::Ref none = frame::Ref::steal(virn::PyVirnKnowledgeSharePolicy::create(p));
  EXPECT_EQ(repr_of(none.get(), "time_window"), "None");
}

TEST(VirnExplainedAccessDecision, DecisionStepsAndText) {
  gov::ExplainedAccessDecision e;
  // The refusal carries the step that caused it, 2, and a reason with a quote, which the repr
  // leaves unescaped between its own quotes.
  e.decision = gov::KnowledgeAccessDecision::denial("it's denied", 2);
  // Each step has its own number, which need not be its place in the list: the second entry here
  // is step 2, and there is no step 1.
  e.steps = {gov::ExplainStep{"Preconditions", "org ok", gov::StepResult::Pass, 0},
             gov::ExplainStep{"Classification gate", "too low", gov::StepResult::Deny, 2}};
  frame::Ref explained = frame::Ref::steal(virn::PyVirnExplainedAccessDecision::create(e));
  ASSERT_TRUE(explained);
  // Here steps=2 counts the list entries; the step=2 in the decision's repr below is the number of
  // the step that refused.
  EXPECT_EQ(repr_of(explained.get()), "VirnExplainedAccessDecision(allowed=false, steps=2)");
  EXPECT_EQ(repr_of(explained.get(), "decision"), "VirnAccessDecision(allowed=false, step=2, reason='it's denied')");
  EXPECT_EQ(repr_of(explained.get(), "steps"),
            "[VirnExplainStep(step=0, name='Preconditions', result='pass'), "
            "VirnExplainStep(step=2, name='Classification gate', result='deny')]");
  EXPECT_EQ(text_of(explained.get(), "reason"), "it's denied");
  EXPECT_EQ(repr_of(explained.get(), "allowed"), "False");
  // Held in a variable because the element taken from it on the next line is only lent by the
  // list.
  frame::Ref steps = frame::Ref::steal(PyObject_GetAttrString(explained.get(), "steps"));
  EXPECT_EQ(text_of(PyList_GetItem(steps.get(), 1), "reason"), "too low");
  // A default explanation is a refusal with an empty list of steps.
  frame::Ref empty = frame::Ref::steal(virn::PyVirnExplainedAccessDecision::create(gov::ExplainedAccessDecision{}));
  EXPECT_EQ(repr_of(empty.get()), "VirnExplainedAccessDecision(allowed=false, steps=0)");
  EXPECT_EQ(repr_of(empty.get(), "steps"), "[]");
}

TEST(VirnGovernanceVerdict, AllowedFollowsTheZone) {
  // The zones and the repr of `allowed` for each: a flagged action still goes ahead, a held one
  // does not.
  const std::pair<gov::GradientZone, const char*> cases[] = {{gov::GradientZone::AutoApproved, "True"},
                                                             {gov::GradientZone::Flagged, "True"},
                                                             {gov::GradientZone::Held, "False"},
                                                             {gov::GradientZone::Blocked, "False"}};
  for (const auto& [zone, allowed] : cases) {
    gov::GovernanceVerdict v;
    v.zone = zone;
    frame::Ref verdict = frame::Ref::steal(virn::PyVirnGovernanceVerdict::create(v));
    EXPECT_EQ(repr_of(verdict.get(), "allowed"), allowed);
    // A verdict without details still gives a dict, so Python code can look things up without a
    // check for None.
    EXPECT_EQ(repr_of(verdict.get(), "details"), "{}");
  }
}

TEST(VirnChainVerificationResult, ThreeKindsTheirFieldsAndTruth) {
  // The values go in order: status, verified count, sequence number of the break, its reason, time
  // of the check.
  gov::AnchorChainVerification verified{gov::AnchorChainStatus::Verified, 3, std::nullopt, std::nullopt, at(5)};
  // Zero verified is a real count and is printed, unlike the missing count of the next record,
  // whose repr leaves that part out.
  gov::AnchorChainVerification failed{gov::AnchorChainStatus::Failed, 0, 4, "hash mismatch", at(5, 500'000'000)};
  gov::AnchorChainVerification open{gov::AnchorChainStatus::NotDetermined, std::nullopt, std::nullopt, std::nullopt,
                                    at(5)};
  struct Case {
    gov::AnchorChainVerification value;
    const char* repr;
    // What PyObject_IsTrue should return: 1 or 0. An exception would give -1 and so match neither.
    int truth;
    const char* count;
    const char* broken;
    // Compared with a repr, so a text needs its inner quotes and an absent one is None; `when` is
    // compared with str() and has no quotes.
    const char* reason;
    const char* when;
  };
  const Case cases[] = {
      {verified, "VirnChainVerificationResult(status=verified, verified_count=3)", 1, "3", "None", "None",
       "2025-01-01T00:00:05+00:00"},
      {failed, "VirnChainVerificationResult(status=failed, verified_count=0)", 0, "0", "4", "'hash mismatch'",
       "2025-01-01T00:00:05.500+00:00"},
      {open, "VirnChainVerificationResult(status=not_determined)", 0, "None", "None", "None",
       "2025-01-01T00:00:05+00:00"},
  };
  for (const Case& c : cases) {
    frame::Ref r = frame::Ref::steal(virn::PyVirnChainVerificationResult::create(c.value));
    ASSERT_TRUE(r);
    EXPECT_EQ(repr_of(r.get()), c.repr);
    EXPECT_EQ(text_of(r.get()), c.repr);
    EXPECT_EQ(PyObject_IsTrue(r.get()), c.truth) << c.repr;
    // is_verified agrees with the truth value, so a failed chain and an undecided one are both
    // false.
    EXPECT_EQ(repr_of(r.get(), "is_verified"), c.truth ? "True" : "False");
    // This attribute tells an undecided chain from a failed one, which the truth value alone
    // cannot do.
    EXPECT_EQ(repr_of(r.get(), "is_not_determined"),
              c.value.status == gov::AnchorChainStatus::NotDetermined ? "True" : "False");
    EXPECT_EQ(repr_of(r.get(), "verified_count"), c.count);
    EXPECT_EQ(repr_of(r.get(), "broken_at_seq"), c.broken);
    EXPECT_EQ(repr_of(r.get(), "first_break_reason"), c.reason);
    EXPECT_EQ(text_of(r.get(), "verified_at"), c.when);
  }
}

TEST(VirnGovernanceContext, ClearanceCappedByThePosture) {
  gov::GovernanceContext c;
  c.role_address = *gov::Address::parse("D1-R1");
  c.effective_clearance = gov::ClassificationLevel::Public;  // secret, under pseudo_agent
  c.compartments = {"hr"};
  // Compartments and actions are matched exactly: HR and Read, asked below, do not match hr and
  // read.
  c.allowed_actions = {"read"};
  frame::Ref ctx = frame::Ref::steal(virn::PyVirnGovernanceContext::create(c));
  // Holds `ctx` by reference, so once `ctx` is replaced further down the same helper asks the new
  // object.
  const auto ask = [&](const char* method, const char* arg) {
    frame::Ref r = frame::Ref::steal(PyObject_CallMethod(ctx.get(), method, "s", arg));
    return r ? repr_of(r.get()) : "<error: " + take_pending_error().text + ">";
  };
  EXPECT_EQ(ask("has_clearance_for", "public"), "True");
  // Level names are read in any case; Restricted is understood, and refused because it lies above
  // public.
  EXPECT_EQ(ask("has_clearance_for", "Restricted"), "False");
  // An unknown level name raises an error instead of answering False, so a misspelling is not
  // taken for a refusal.
  EXPECT_EQ(ask("has_clearance_for", "top secret"), "<error: unknown classification level: 'top secret'>");
  EXPECT_EQ(ask("has_compartment", "hr"), "True");
  EXPECT_EQ(ask("has_compartment", "HR"), "False");
  EXPECT_EQ(ask("is_action_allowed", "read"), "True");
  EXPECT_EQ(ask("is_action_allowed", "Read"), "False");
  c.effective_clearance = gov::ClassificationLevel::Secret;
  // A new object is made from the raised clearance; the same questions then get answers for
  // secret, which covers secret but not top secret.
  ctx = frame::Ref::steal(virn::PyVirnGovernanceContext::create(c));
  EXPECT_EQ(ask("has_clearance_for", "TopSecret"), "False");
  EXPECT_EQ(ask("has_clearance_for", "secret"), "True");
}

TEST(VirnBridge, ScopeSetterUnderABorrowIsRefusedAndKeepsTheScope) {
  gov::VirnBridge b;
  b.id = "b1";
  // The starting scope, which must still be there after the refused assignment.
  b.read_paths = std::vector<std::string>{"docs/**"};
  frame::Ref bridge = frame::Ref::steal(virn::PyVirnBridge::create(b));
  // Builds a list of one string, the new value for both attempts.
  frame::Ref scope = frame::Ref::steal(Py_BuildValue("[s]", "other/**"));
  {
    frame::SharedBorrow reader;  // a reader mid-read
    // Takes the bridge's own borrow mark, as a reading method would; `reader` gives it back at the
    // end of this block.
    ASSERT_TRUE(reader.take(virn::PyVirnBridge::of(bridge.get())->borrow));
    // The assignment fails with -1 and an exception rather than waiting for the reader, and leaves
    // the stored paths alone.
    EXPECT_EQ(PyObject_SetAttrString(bridge.get(), "read_paths", scope.get()), -1);
    // Taking the exception also leaves none pending for the Python calls that follow.
    EXPECT_EQ(take_pending_error().text, "Already borrowed");
  }
  EXPECT_EQ(repr_of(bridge.get(), "read_paths"), "['docs/**']");
  // The same call with the same value succeeds once the reader is gone, so only the borrow stood
  // in its way.
  EXPECT_EQ(PyObject_SetAttrString(bridge.get(), "read_paths", scope.get()), 0);
  EXPECT_EQ(repr_of(bridge.get(), "read_paths"), "['other/**']");
}

}  // namespace
