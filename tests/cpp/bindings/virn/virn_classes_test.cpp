// The governance classes no Python operation returns yet (the compiled
// organisation, the role summary, the governance context, the role
// clearance), read through their Python attributes and text forms, and the
// address shape check at its boundaries.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../pending_error.hpp"
#include "frame/frame.hpp"
#include "governance/engine/compiled_org.hpp"
#include "virn/address_args.hpp"
#include "virn/engine_call.hpp"
#include "virn/virn_classes.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace virn = quorvel::python::virn;
namespace gov = quorvel::governance;
using quorvel::python::testing::take_pending_error;

// The interpreter is set up once for the whole binary (pending_release_test.cpp).

// str() of `o.<attr>` (repr() when `as_repr`), or "<error: ...>".
std::string text_of(PyObject* o, const char* attr = nullptr, bool as_repr = false) {
  // Ref::borrow lets the object itself and a freshly fetched attribute be held in the same
  // variable, so the code below need not tell them apart.
  frame::Ref value = frame::Ref::borrow(o);
  if (attr != nullptr) value = frame::Ref::steal(PyObject_GetAttrString(o, attr));
  // A failed lookup becomes text, so the comparison in the test prints the Python error instead of
  // stopping on a null object.
  if (!value) return "<error: " + take_pending_error().text + ">";
  frame::Ref s = frame::Ref::steal(as_repr ? PyObject_Repr(value.get()) : PyObject_Str(value.get()));
  if (!s) return "<error: " + take_pending_error().text + ">";
  // The UTF-8 buffer belongs to the str object; the returned std::string is built from it before
  // `s` lets go of that object.
  return PyUnicode_AsUTF8(s.get());
}
std::string repr_of(PyObject* o, const char* attr = nullptr) { return text_of(o, attr, true); }

std::string call_text(PyObject* o, const char* method, const char* arg = nullptr) {
  // The format "s" makes one str argument from `arg`; a null `arg` calls the method with no
  // arguments, as node_count needs.
  frame::Ref r =
      frame::Ref::steal(arg ? PyObject_CallMethod(o, method, "s", arg) : PyObject_CallMethod(o, method, nullptr));
  if (!r) return "<error: " + take_pending_error().text + ">";
  // The result is given as its repr, so a returned None reads None while a returned string would
  // carry quotes.
  return repr_of(r.get());
}

gov::RoleConfig role(std::string id, std::string name) {
  gov::RoleConfig r;
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

// One department with two roles, the first of them its head. Compiled, this gives two nodes: the
// head cto at D1-R1 and dev1 below it at D1-R1-R2.
std::shared_ptr<const gov::CompiledOrg> small_org(std::string org_id) {
  gov::DepartmentConfig d;
  d.id = "eng";
  d.name = "Eng";
  d.head_role_id = "cto";
  d.roles = {role("cto", "CTO"), role("dev1", "Dev")};
  auto compiled = gov::compile_org(gov::OrgDefinition{std::move(org_id), "Acme", {d}});
  // The streamed message is evaluated only when the check fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(compiled) << compiled.error().message();
  return std::make_shared<const gov::CompiledOrg>(std::move(*compiled));
}

TEST(VirnCompiledOrg, AttributesLookupsCountsAndRepr) {
  frame::Ref org = frame::Ref::steal(virn::PyVirnCompiledOrg::create(small_org("it's")));
  ASSERT_TRUE(org);
  EXPECT_EQ(text_of(org.get(), "org_id"), "it's");
  EXPECT_EQ(text_of(org.get(), "name"), "Acme");
  // The quote stays as stored between the template's quotes.
  EXPECT_EQ(repr_of(org.get()), "VirnCompiledOrg(org_id='it's', nodes=2, roles=2)");
  EXPECT_EQ(call_text(org.get(), "node_count"), "2");
  EXPECT_EQ(call_text(org.get(), "role_count"), "2");
  // dev1 is the second role listed, hence R2, and its address continues that of the department's
  // head.
  EXPECT_EQ(call_text(org.get(), "get_node", "D1-R1-R2"), "VirnOrgNode(address='D1-R1-R2', name='Dev')");
  EXPECT_EQ(call_text(org.get(), "get_node", "D1-R1 "), "None");  // no trimming
  // Addresses are matched with their case, so the lower-case form of an existing address finds
  // nothing.
  EXPECT_EQ(call_text(org.get(), "get_node", "d1-r1"), "None");
  // The lookup goes by role id, not by display name: cto is the id, and CTO, the same role's name,
  // gives None on the next line.
  EXPECT_EQ(call_text(org.get(), "get_node_by_role_id", "cto"), "VirnOrgNode(address='D1-R1', name='CTO')");
  EXPECT_EQ(call_text(org.get(), "get_node_by_role_id", "CTO"), "None");
}

TEST(VirnRoleSummary, FourTextsAndARepr) {
  // The values go in by position: address, role id, name, department. All four are different
  // texts, so two swapped fields would be noticed.
  frame::Ref s = frame::Ref::steal(virn::PyVirnRoleSummary::create({"D1-R1-T1-R1", "lead1", "Lead", "Eng"}));
  ASSERT_TRUE(s);
  EXPECT_EQ(text_of(s.get(), "address"), "D1-R1-T1-R1");
  EXPECT_EQ(text_of(s.get(), "role_id"), "lead1");
  EXPECT_EQ(text_of(s.get(), "name"), "Lead");
  EXPECT_EQ(text_of(s.get(), "department"), "Eng");
  // The department is left out of the repr and can be read only as an attribute.
  EXPECT_EQ(repr_of(s.get()), "VirnRoleSummary(address='D1-R1-T1-R1', role_id='lead1', name='Lead')");
}

TEST(VirnGovernanceContext, AttributesAndRepr) {
  gov::GovernanceContext c;
  c.role_address = *gov::Address::parse("D1-R1");
  c.org_id = "acme";
  c.posture = gov::TrustPostureLevel::SharedPlanning;
  // The context is moved into the Python object, so `c` is not used after this line.
  frame::Ref ctx = frame::Ref::steal(virn::PyVirnGovernanceContext::create(std::move(c)));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(text_of(ctx.get(), "role_address"), "D1-R1");
  EXPECT_EQ(text_of(ctx.get(), "org_id"), "acme");
  // The posture reads as lower-case text with underscores, here and inside the repr.
  EXPECT_EQ(text_of(ctx.get(), "posture"), "shared_planning");
  EXPECT_EQ(repr_of(ctx.get()), "VirnGovernanceContext(role='D1-R1', org='acme', posture='shared_planning')");
}

TEST(VirnRoleClearance, AttributesInTheirConversionsAndRepr) {
  gov::RoleClearance c;
  c.role_id = "r1";
  c.max_clearance = gov::ClassificationLevel::Secret;
  c.vetting_status = gov::VettingStatus::Active;
  // Given out of order on purpose: the attribute sorts them by bytes, where the capital B (0x42)
  // comes before a (0x61).
  c.compartments = {"zeta", "alpha", "Beta"};
  frame::Ref clearance = frame::Ref::steal(virn::PyVirnRoleClearance::create(c));
  ASSERT_TRUE(clearance);
  // The repr shows the level as a number and the status in capitals, whereas the attributes below
  // give objects that print lower-case names.
  EXPECT_EQ(repr_of(clearance.get()), "VirnRoleClearance(role_id='r1', max=3, vetting=ACTIVE)");
  EXPECT_EQ(text_of(clearance.get()), "VirnRoleClearance(role_id='r1', max=3, vetting=ACTIVE)");
  EXPECT_EQ(repr_of(clearance.get(), "max_clearance"), "VirnClassificationLevel(secret)");
  EXPECT_EQ(repr_of(clearance.get(), "vetting_status"), "VirnVettingStatus('active')");
  EXPECT_EQ(repr_of(clearance.get(), "compartments"), "['Beta', 'alpha', 'zeta']");  // byte order
  EXPECT_EQ(repr_of(clearance.get(), "nda_signed"), "False");
  EXPECT_EQ(repr_of(clearance.get(), "granted_by"), "None");
  EXPECT_EQ(repr_of(clearance.get(), "role_id"), "'r1'");

  // The same record is changed and a second object made from it, to show the other value of each
  // optional or two-way field.
  c.granted_by = "";
  c.vetting_status = gov::VettingStatus::Revoked;
  c.nda_signed = true;
  frame::Ref other = frame::Ref::steal(virn::PyVirnRoleClearance::create(c));
  EXPECT_EQ(repr_of(other.get(), "granted_by"), "''");  // recorded empty is not absent
  EXPECT_EQ(repr_of(other.get(), "nda_signed"), "True");
  EXPECT_EQ(repr_of(other.get()), "VirnRoleClearance(role_id='r1', max=3, vetting=REVOKED)");
}

// The engine methods' error step: a core failure is RuntimeError with the
// error's display text, a success goes to the conversion.
TEST(EngineResult, CoreFailureIsRuntimeErrorWithTheDisplayText) {
  using Result = quorvel::Result<std::string, gov::VirnError>;
  // The store's error is wrapped in the general governance error; its two numbers, 10001 and
  // 10000, must come through to the Python message.
  gov::VirnError failure = gov::StoreError(gov::StoreError::CapacityExceeded{10001, 10000});
  // Set only inside the conversion, so it shows that a failure never reaches that step.
  bool converted = false;
  // A null return with a Python exception set is how a C function reports failure to the
  // interpreter.
  EXPECT_EQ(virn::engine_result(Result(quorvel::Err(failure)),
                                [&](std::string) {
                                  converted = true;
                                  return frame::none();
                                }),
            nullptr);
  EXPECT_FALSE(converted);
  // The exception is taken here, before the successful calls below, since Python calls should not
  // be made with one still pending.
  const auto error = take_pending_error();
  EXPECT_EQ(error.type, "RuntimeError");
  EXPECT_EQ(error.text, "store capacity exceeded: 10001 items (max 10000)");

  frame::Ref ok = frame::Ref::steal(
      virn::engine_result(Result(std::string("D1-R1")), [](std::string text) { return frame::str(text); }));
  ASSERT_TRUE(ok);
  EXPECT_EQ(text_of(ok.get()), "D1-R1");
  // A result without a value calls its conversion with no arguments, and that conversion supplies
  // the None.
  frame::Ref done =
      frame::Ref::steal(virn::engine_result(quorvel::Result<void, gov::VirnError>(), [] { return frame::none(); }));
  EXPECT_EQ(done.get(), Py_None);
}

TEST(ValidateDtrAddress, Boundaries) {
  const std::string allow = "[A-Za-z0-9_:./-]";
  struct Case {
    std::string text;
    std::optional<std::string> refusal;
  };
  // 1101 bytes with a NUL at the very end: it breaks two rules at once, so the message tells which
  // is checked first.
  const std::string nul_beyond_limit = std::string(1100, 'D') + std::string(1, '\0');
  // The refusals come in a fixed order: NUL, then length, then allowed characters. So 1023 letters
  // and a two-byte character make 1025 bytes and are refused for length, not for the character.
  // The text with a NUL inside passes its length of 5, because a plain literal would end at the
  // NUL and leave the valid D1.
  const Case cases[] = {
      {"D1-R1", std::nullopt},
      {"a-Z_0:./", std::nullopt},
      {std::string(1024, 'R'), std::nullopt},
      {std::string(1025, 'R'), "p: input exceeds 1024-char limit (len=1025)"},
      {"", "p: D/T/R address must not be empty"},
      {std::string("D1\0R1", 5), "p: input contains NUL byte (rejected)"},
      // The NUL check comes before the length check.
      {nul_beyond_limit, "p: input contains NUL byte (rejected)"},
      {std::string(1024, 'R') + std::string(1, '\0'), "p: input contains NUL byte (rejected)"},
      {"D1-R1\xc3\xa9", "p: D/T/R address contains characters outside the grammar allowlist " + allow},
      {"\xc3\xa9", "p: D/T/R address contains characters outside the grammar allowlist " + allow},
      {"D1 R1", "p: D/T/R address contains characters outside the grammar allowlist " + allow},
      {"+D1", "p: D/T/R address contains characters outside the grammar allowlist " + allow},
      // A two-byte character counts twice toward the limit.
      {std::string(1023, 'R') + "\xc3\xa9", "p: input exceeds 1024-char limit (len=1025)"},
  };
  for (const Case& c : cases) {
    // On a failure only the size is printed, as some of these texts are over a thousand characters
    // or hold a NUL.
    EXPECT_EQ(virn::validate_dtr_address("p", c.text), c.refusal) << c.text.size();
  }
  // The first argument is the parameter's name and is put in front of the message as it stands.
  EXPECT_EQ(virn::validate_dtr_address("role_address", ""), "role_address: D/T/R address must not be empty");
}

}  // namespace
