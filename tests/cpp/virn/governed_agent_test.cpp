/*
 * Exercises an agent bound to one role, from address parsing through tool registration to the
 * verdict and its audit trail. Each test builds a fresh engine, creates an agent with or without a
 * recorder, registers tools and then calls check_tool. With a recorder, a verdict goes first to
 * the audit store picked by the agent's posture and then to the evidence sink, and a failure at
 * either step turns an approval into an error. Agents made from one recorder share its stores and
 * counters, so the counts asserted later in a test build on earlier checks.
 */
#include "virn/agent/governed_agent.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/log.hpp"
#include "support/temp_dir.hpp"
#include "virn/audit/json_lines_file.hpp"

namespace quorvel::virn {
namespace {

using namespace governance;
using namespace ovex::envelope;
using testing::TempDir;

RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = std::move(id);
  r.name = r.id;
  return r;
}

// cto heads D1 (D1-R1) with dev1 at D1-R1-R2; D1-R1 may send mail and read,
// at most $1.00 a transaction.
GovernanceEngine engine() {
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "cto";
  d1.roles = {role("cto"), role("dev1")};
  auto e = std::move(*GovernanceEngine::create(OrgDefinition{"o", "Org", {d1}}));
  RoleEnvelope r;
  r.role_address = *Address::parse("D1-R1");
  r.set_by = r.role_address;
  r.version = 1;
  r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  // The leading 100 is the $1.00 cap, so this field counts cents, while the costs given to
  // register_tool are in dollars: 0.5 there is half of this cap.
  r.envelope.dimensions.financial = FinancialConstraints{100, 10000, "daily", 0, {"USD"}, true, std::nullopt};
  // The name with a tab is on the allowed list on purpose: when the recording test sees it
  // refused, the cause is the control character and not a missing permission.
  r.envelope.dimensions.operational =
      OperationalConstraints{{"send_email", "read", "Zeta", "a\tb"}, {}, {}, std::nullopt, {}};
  // A failed expectation here marks the calling test as failed but does not stop it; the engine is
  // returned either way.
  EXPECT_TRUE(e.set_role_envelope(std::move(r)));
  return e;
}

// Binary mode keeps the bytes as they are on disk, so newline counts are exact. A file that can't
// be opened yields an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The two refusals fail at different stages. D9-R9 is well formed and fails only when the engine
// finds no such role, giving an Access error; D1 breaks the address grammar, giving an Address
// error.
TEST(GovernedAgent, ConstructionParsesAndAsksTheEngine) {
  const struct {
    std::string address;
    std::string message;
    VirnError::Kind kind;
  } refusals[] = {
      {"D9-R9", "role not found: 'D9-R9'", VirnError::Kind::Access},
      {"D1", "Department (D) segment must be immediately followed by a Role (R) segment", VirnError::Kind::Address},
  };
  for (const auto& c : refusals) {
    auto agent = GovernedAgent::create(engine(), c.address, TrustPostureLevel::Supervised);
    ASSERT_FALSE(agent) << c.address;
    EXPECT_EQ(agent.error().message(), c.message);
    EXPECT_EQ(agent.error().kind(), c.kind);
  }

  // A leading space and lower case are accepted, and the agent then reports the canonical form
  // D1-R1, which is also the form seen in records and logs.
  auto agent = GovernedAgent::create(engine(), " d1-r1", TrustPostureLevel::SharedPlanning);
  ASSERT_TRUE(agent) << agent.error().message();
  EXPECT_EQ((*agent)->role_address(), "D1-R1");
  EXPECT_EQ((*agent)->posture_name(), "shared_planning");
  EXPECT_FALSE((*agent)->is_recording());
  EXPECT_EQ((*agent)->context().role_address.render(), "D1-R1");
}

// Each re-registration is compared with the policy now stored. A higher declared cost is tighter,
// because it uses up more of the transaction cap, so 0.01 to 0.02 passes and 0.02 to 0.005 does
// not.
TEST(GovernedAgent, RegistryNeverLoosensInPlace) {
  auto agent = std::move(*GovernedAgent::create(engine(), "D1-R1", TrustPostureLevel::Supervised));
  EXPECT_TRUE(agent->registered_tools().empty());
  EXPECT_EQ(agent->register_tool("").error().message(), "governance: tool action name must not be empty");
  ASSERT_TRUE(agent->register_tool("send_email", 0.01));
  ASSERT_TRUE(agent->register_tool("send_email", 0.02));
  const std::string cost_text =
      "governance: re-registration of tool 'send_email' would widen its governance policy by loosening the declared "
      "cost (from Some(0.02) to {new} USD); the declared cost is evaluated as the 'transaction_amount' context key, "
      "so lowering or removing it weakens the financial dimension. Unregister the tool first to loosen its policy.";
  // Works on a copy of the template, so each call still finds its placeholder; the 5 is the length
  // of {new}.
  auto with_new = [&](std::string n) {
    std::string t = cost_text;
    return t.replace(t.find("{new}"), 5, n);
  };
  // All three refusals quote Some(0.02) as the old cost, which also shows that a refused call
  // leaves the stored policy untouched.
  EXPECT_EQ(agent->register_tool("send_email", 0.005).error().message(), with_new("Some(0.005)"));
  EXPECT_EQ(agent->register_tool("send_email").error().message(), with_new("None"));
  // NaN compares false with every number, so a bare "new cost is lower" test would let it through;
  // it has to be refused as a loosening.
  EXPECT_EQ(agent->register_tool("send_email", std::nan("")).error().message(), with_new("Some(NaN)"));
  // The cost stays at 0.02 so that the resource is the one thing that changes. Going from no
  // resource to some resource is refused just like a swap, since neither can be proved to be
  // tighter.
  EXPECT_EQ(agent->register_tool("send_email", 0.02, "/comms/email").error().message(),
            "governance: re-registration of tool 'send_email' may widen its governance policy by changing the "
            "declared resource (from None to Some(\"/comms/email\")); the declared resource is evaluated as the data "
            "source of the data-access dimension, and this validator sees no envelope, so it cannot prove ANY change "
            "no-looser — declaring a resource, dropping one, and retargeting are all refused. Unregister the tool "
            "first to change it.");
  // Registration doesn't consult the envelope: this tool is not on the allowed list and costs far
  // more than $1.00, yet it registers. The extreme values pin the exponent form of numbers in the
  // message.
  ASSERT_TRUE(agent->register_tool("big", 1e16));
  EXPECT_NE(agent->register_tool("big", 5e-5).error().message().find("(from Some(1e16) to Some(5e-5) USD)"),
            std::string::npos);

  // The description takes no part in the loosening check, so it may change freely while cost and
  // resource stay equal. An empty description is kept as a value distinct from none.
  ASSERT_TRUE(agent->register_tool_with_description("read", 1.0, "/db", std::string()));
  EXPECT_EQ(agent->registration("read")->description, std::optional<std::string>(""));
  ASSERT_TRUE(agent->register_tool_with_description("read", 1.0, "/db", "new words"));
  EXPECT_EQ(agent->registration("read")->description, std::optional<std::string>("new words"));
  // Plain register_tool replaces the whole registration, so the earlier description is dropped and
  // not carried over.
  ASSERT_TRUE(agent->register_tool("read", 1.0, "/db"));
  EXPECT_EQ(agent->registration("read")->description, std::nullopt);
  EXPECT_TRUE(agent->register_tool("read", 1.0, "/db2").error().message().find(
                  "(from Some(\"/db\") to Some(\"/db2\"))") != std::string::npos);

  ASSERT_TRUE(agent->register_tool("Zeta"));
  // Names come back in byte order, not in order of registration: upper-case Z sorts before
  // lower-case b.
  EXPECT_EQ(agent->registered_tools(), (std::vector<std::string>{"Zeta", "big", "read", "send_email"}));

  EXPECT_FALSE(agent->unregister_tool("never"));
  EXPECT_TRUE(agent->unregister_tool("send_email"));
  EXPECT_FALSE(agent->is_tool_registered("send_email"));
  // A missing registration is a verdict, not an error: the result holds a value whose zone is
  // Blocked. Callers must look at the zone as well as at success.
  auto denied = agent->check_tool("send_email");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->zone, GradientZone::Blocked);
  EXPECT_EQ(denied->reason, "action 'send_email' is not registered (default-deny)");
  // Cost 0.005 was refused above while 0.02 was stored. After unregistering there is nothing to
  // compare with, so the same call succeeds.
  ASSERT_TRUE(agent->register_tool("send_email", 0.005));
  EXPECT_TRUE(agent->is_tool_registered("send_email"));
}

TEST(GovernedAgent, InMemoryRecordingOfEachDecision) {
  auto recorder = DecisionRecorder::in_memory(engine());
  auto agent = std::move(*GovernedAgent::with_recorder(recorder, "D1-R1", TrustPostureLevel::Supervised));
  EXPECT_TRUE(agent->is_recording());
  ASSERT_TRUE(agent->register_tool("send_email", 0.5));
  auto v = agent->check_tool("send_email");
  ASSERT_TRUE(v) << v.error().message();
  // Either passing zone will do here; the checks below compare the records with v->zone, so they
  // hold for both.
  EXPECT_TRUE(v->zone == GradientZone::AutoApproved || v->zone == GradientZone::Flagged) << v->reason;
  // The supervised posture selects the Zone2Guardian store, and the pseudo store must stay empty.
  // One decision adds one audit event and one evidence record.
  const auto& guardian = recorder->router()->store(PostureTier::Zone2Guardian);
  ASSERT_EQ(*guardian->count(), 1u);
  EXPECT_EQ(*recorder->router()->store(PostureTier::Zone1Pseudo)->count(), 0u);
  EXPECT_EQ(*recorder->evidence_count(), 1u);
  const auto event = (*guardian->read_all())[0];
  EXPECT_EQ(event.action, "send_email");
  EXPECT_EQ(event.zone, v->zone);
  // The cast relies on in_memory having installed a MemoryObservationSink; it would be wrong for a
  // file-backed recorder.
  const auto evidence = static_cast<MemoryObservationSink&>(*recorder->sink()).records()[0];
  EXPECT_EQ(evidence.schema, "virn.governance.verdict.v1");
  EXPECT_EQ(evidence.source, "D1-R1");
  EXPECT_EQ(evidence.gradient, v->zone);
  const std::string line = *to_json_line(evidence);
  const auto payload_at = line.find(R"("payload":{"details":{)");
  ASSERT_NE(payload_at, std::string::npos) << line;
  // Searching from the payload onward skips the earlier fields of the line. The closing brace in
  // the second pattern pins role_address as the last payload key, after details and reason.
  EXPECT_LT(line.find(R"(,"reason":")", payload_at), line.find(R"(,"role_address":"D1-R1"})", payload_at));
  EXPECT_EQ(evidence.payload.as_object()->at("details").as_object()->size(), v->details.size());

  // Refusals are recorded too, and an unregistered tool never reaches the engine.
  auto denied = agent->check_tool("x");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->reason, "action 'x' is not registered (default-deny)");
  EXPECT_EQ(*guardian->count(), 2u);
  EXPECT_EQ(*recorder->evidence_count(), 2u);

  // An engine error records nothing and reaches the caller as it is.
  ASSERT_TRUE(agent->register_tool("a\tb"));
  auto refused = agent->check_tool("a\tb");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "action refused: contains a line-breaking or control character");
  EXPECT_EQ(*guardian->count(), 2u);
  EXPECT_EQ(*recorder->evidence_count(), 2u);

  // Without a recorder nothing is written anywhere.
  auto bare = std::move(*GovernedAgent::create(recorder->engine(), "D1-R1", TrustPostureLevel::Supervised));
  ASSERT_TRUE(bare->check_tool("x"));
  EXPECT_EQ(*guardian->count(), 2u);
}

TEST(GovernedAgent, FileBackedRecorderFilesAndRefusals) {
  auto capture = common::log::CaptureSink::install();
  TempDir dir;
  // With the mask at zero nothing strips group or other bits, so the 0600 and 0700 modes below
  // must come from the recorder itself. The mask belongs to the whole process, so it is restored
  // before any assertion can leave the test early.
  const mode_t old_mask = ::umask(0);
  const std::string audit_dir = dir.file("deep/audit");
  auto recorder = DecisionRecorder::file_backed(engine(), audit_dir);
  ::umask(old_mask);
  ASSERT_TRUE(recorder) << recorder.error();
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(audit_dir)) {
    names.insert(entry.path().filename().string());
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  // The four files exist before any decision is recorded. There is none for the delegated tier,
  // which the audit-stage failure below depends on.
  EXPECT_EQ(names, (std::set<std::string>{"evidence.jsonl", "zone1-pseudo.jsonl", "zone2-guardian.jsonl",
                                          "zone3-cognate.jsonl"}));
  // The missing parent directory must be as private as the audit directory itself, so both levels
  // are checked.
  for (const std::string d : {dir.file("deep"), audit_dir}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }

  auto pseudo = std::move(*GovernedAgent::with_recorder(*recorder, "D1-R1", TrustPostureLevel::PseudoAgent));
  ASSERT_TRUE(pseudo->register_tool("read"));
  ASSERT_TRUE(pseudo->check_tool("read"));
  EXPECT_EQ(*(*recorder)->router()->store(PostureTier::Zone1Pseudo)->count(), 1u);
  EXPECT_EQ(*(*recorder)->evidence_count(), 1u);

  // The engine approves this call, but the delegated posture maps to a tier with no store, so the
  // approval is withheld from the caller.
  auto delegated = std::move(*GovernedAgent::with_recorder(*recorder, "D1-R1", TrustPostureLevel::Delegated));
  ASSERT_TRUE(delegated->register_tool("read"));
  auto refused = delegated->check_tool("read");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "governance: governance decision for action 'read' could not be recorded at the audit stage: no store "
            "configured for tier zone4_delegated; refusing the action because it cannot be audited (engine verdict "
            "was auto_approved)");
  // Evidence stays at the one record from the pseudo agent: when the audit append fails, the
  // observation step is not reached, and the drop is counted.
  EXPECT_EQ((*recorder)->dropped_count(), 1u);
  EXPECT_EQ(*(*recorder)->evidence_count(), 1u);
  auto logged = capture->find("virn.agent.audit.append.error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].to_string(), "ERROR virn.agent: virn.agent.audit.append.error action=read role=D1-R1 "
                                   "zone=auto_approved error=no store configured for tier zone4_delegated");

  // A sink that fails refuses at the observation stage; the audit event stays.
  const std::string evidence = audit_dir + "/evidence.jsonl";
  // Swapping the file under a live recorder takes effect because the sink opens its path again for
  // each record. The link is refused instead of followed, so evidence can't vanish into /dev/null.
  ASSERT_EQ(::unlink(evidence.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", evidence.c_str()), 0);
  auto unobserved = pseudo->check_tool("read");
  ASSERT_FALSE(unobserved);
  EXPECT_EQ(unobserved.error().message(),
            "governance: governance decision for action 'read' could not be recorded at the observation stage: "
            "observation I/O error: Too many levels of symbolic links (os error 40); refusing the action because it "
            "cannot be audited (engine verdict was auto_approved)");
  EXPECT_EQ(*(*recorder)->router()->store(PostureTier::Zone1Pseudo)->count(), 2u);
  EXPECT_EQ(capture->find("virn.agent.observation.emit.error").size(), 1u);

  // A regular file used as a parent directory makes creation fail; the error numbers in these
  // texts are those of Linux.
  const std::string file = dir.file("plain-file");
  std::ofstream(file) << "x";
  auto blocked_dir = DecisionRecorder::file_backed(engine(), file + "/audit");
  ASSERT_FALSE(blocked_dir);
  EXPECT_EQ(blocked_dir.error(), "failed to create audit directory '" + file + "/audit': Not a directory (os error 20)");
  const std::string trap = dir.file("trap");
  ASSERT_TRUE(create_private_directories(trap));
  // The directory itself is fine and just the evidence name is a link, so this shows that links
  // are already refused while the recorder is being set up.
  ASSERT_EQ(::symlink("/dev/null", (trap + "/evidence.jsonl").c_str()), 0);
  auto trapped = DecisionRecorder::file_backed(engine(), trap);
  ASSERT_FALSE(trapped);
  EXPECT_EQ(trapped.error(),
            "failed to open evidence sink 'evidence.jsonl': Too many levels of symbolic links (os error 40)");
}

// The context is a snapshot taken at creation. A grant made through e shows up after
// refresh_context, so the agent reads the same governance state as e but doesn't follow it by
// itself.
TEST(GovernedAgent, ContextStaysFrozenUntilRefreshed) {
  auto e = engine();
  auto agent = std::move(*GovernedAgent::create(e, "D1-R1", TrustPostureLevel::Supervised));
  EXPECT_FALSE(agent->context().clearance);
  ASSERT_TRUE(e.grant_clearance_by_identifier("D1-R1", ClassificationLevel::Secret));
  EXPECT_FALSE(agent->context().clearance);
  ASSERT_TRUE(agent->refresh_context());
  ASSERT_TRUE(agent->context().clearance);
  EXPECT_EQ(agent->context().clearance->max_clearance, ClassificationLevel::Secret);
}

TEST(GovernedAgent, ConcurrentChecksRecordEveryDecision) {
  TempDir dir;
  auto in_memory = DecisionRecorder::in_memory(engine());
  auto on_disk = DecisionRecorder::file_backed(engine(), dir.file("audit"));
  ASSERT_TRUE(on_disk) << on_disk.error();
  for (const auto& recorder : {in_memory, *on_disk}) {
    auto agent = std::move(*GovernedAgent::with_recorder(recorder, "D1-R1", TrustPostureLevel::Supervised));
    ASSERT_TRUE(agent->register_tool("send_email", 0.5));
    constexpr int kThreads = 8, kEach = 1000;
    // Workers only count failures; the comparison happens on the main thread after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it while threads run. The rest is captured by
      // reference and outlives the threads, which are joined inside the same loop body.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // Odd rounds use a name that isn't registered. Its denial still returns a value and is
          // recorded, so just a recording error adds to failures.
          if (!agent->check_tool(i % 2 == 0 ? "send_email" : "unknown-" + std::to_string(t))) ++failures;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads times 1000 checks gives 8000 decisions, approvals and denials together, with none
    // lost or written twice.
    const std::size_t decisions = kThreads * kEach;
    auto events = recorder->router()->store(PostureTier::Zone2Guardian)->read_all();
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(events->size(), decisions);
    EXPECT_EQ(*recorder->evidence_count(), decisions);
    for (auto tier : {PostureTier::Zone1Pseudo, PostureTier::Zone3Cognate}) {
      EXPECT_EQ(*recorder->router()->store(tier)->count(), 0u);
    }
  }
  // One newline per decision and a newline at the very end mean that the concurrent appends left
  // no unfinished last line.
  for (const char* name : {"zone2-guardian.jsonl", "evidence.jsonl"}) {
    const std::string text = slurp(dir.file(std::string("audit/") + name));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8000) << name;
    EXPECT_EQ(text.back(), '\n');
  }
}

}  // namespace
}  // namespace quorvel::virn
