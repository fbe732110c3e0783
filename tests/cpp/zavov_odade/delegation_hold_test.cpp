// The delegate tree and its crash-safe cascade revocation, the holds and
// their single resolution, within one process and across two.
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "fixture_process.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/registry/delegation_manager.hpp"
#include "zavov_odade/registry/hold_manager.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using project_test::read_text;
using project_test::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One fixed instant stamps each record built by the helpers below, so two records made from the
// same arguments compare equal and no check depends on the clock.
UtcDateTime at() { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 5); }

// Starts Active at depth 0 with its optional fields empty; tests overwrite depth, status,
// parent_id or constraint_subset afterwards to build the special cases. The default dimensions
// leave out communication and data_access, so a child can ask for a dimension its parent lacks.
Delegate root(std::string id, std::vector<std::string> dimensions = {"operational", "financial", "temporal"}) {
  return Delegate{std::move(id), "n", std::move(dimensions), 0, DelegateStatus::Active, std::nullopt,
                  std::nullopt, std::nullopt, at()};
}

// The caller passes the depth because sub_delegate checks it instead of computing it: it must be
// the parent's depth plus 1. The parent_id stays empty here and is filled in by sub_delegate. The
// default dimension is one that a default root also has.
Delegate child(std::string id, std::uint32_t depth, std::vector<std::string> dimensions = {"financial"}) {
  Delegate d = root(std::move(id), std::move(dimensions));
  d.depth = depth;
  return d;
}

// A pending hold with its resolution fields empty. The dimension decides who may resolve it: the
// delegate passed to resolve must list the same one.
HoldRecord hold(std::string id, std::string dimension = "financial") {
  return HoldRecord{std::move(id), "pay", std::nullopt, "over budget", std::move(dimension), HoldStatus::Pending,
                    at(), std::nullopt, std::nullopt, std::nullopt};
}

// Takes a copy, so the caller's order survives. Used where the order among siblings is not part of
// what is checked.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Works on a success as well, where there is no error to ask for, so it can be streamed after any
// assertion on a result.
std::string message(const auto& r) { return r ? std::string("ok") : r.error().message(); }

std::vector<std::string> ids(const std::vector<const Delegate*>& list) {
  std::vector<std::string> out;
  for (const Delegate* d : list) out.push_back(d->delegate_id);
  return out;
}

// Reads the record file directly, not through a manager, so a status changed in memory but not
// stored is noticed. If the read fails, the check records a failure and the Active fallback makes
// a comparison with Revoked fail too.
DelegateStatus status_on_disk(const fs::path& dir, const std::string& id) {
  auto d = read_record_file<Delegate>(TrustPath::below(dir, "delegates/" + id + ".json"));
  EXPECT_TRUE(d) << message(d);
  return d ? d->status : DelegateStatus::Active;
}

// Plants the record an interrupted revocation would leave behind. The hash comes from the caller,
// so a test can pair a plan with a hash that does not match it. A failing ASSERT here returns from
// this helper only; the calling test goes on.
void write_wal(const fs::path& dir, std::vector<std::string> plan, std::string hash) {
  fs::create_directories(dir / "delegates");
  WalEntry entry{std::move(plan), at(), std::move(hash)};
  ASSERT_TRUE(write_record_file(TrustPath::below(dir, "delegates/.wal"), entry));
}

TEST(DelegationManager, LoadsOnlyJsonRecordsAndRefusesBadFiles) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  // A project folder that does not exist loads as an empty manager, not as an error.
  auto empty = DelegationManager::load(p / "missing");
  ASSERT_TRUE(empty) << message(empty);
  EXPECT_TRUE(empty->list_all().empty());
  EXPECT_EQ(empty->max_depth(), 10u);
  ASSERT_TRUE(empty->add_delegate(root("del-a")));  // creates the missing folders
  EXPECT_TRUE(fs::exists(p / "missing/delegates/del-a.json"));

  fs::create_directories(p / "delegates");
  // Two files carry the same delegate_id, and the listing shows it once: delegates are keyed by
  // the id inside the record, not by the file name.
  ASSERT_TRUE(write_delegate(TrustPath::below(p, "delegates/one.json"), root("del-a")));
  ASSERT_TRUE(write_delegate(TrustPath::below(p, "delegates/two.json"), root("del-a")));
  // This text is not valid JSON, so the load below would fail if files without the .json ending
  // were read.
  write_text(p / "delegates/notes.txt", "{");
  auto loaded = DelegationManager::load(p);
  ASSERT_TRUE(loaded) << message(loaded);
  EXPECT_THAT(ids(loaded->list_all()), ElementsAre("del-a"));

  // The first record parses but its id lacks the prefix, the second is cut off, and the third is a
  // whole record followed by extra text, which shows that the parser must consume the file to its
  // end.
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"bad-id.json", *record_file_text(root("dx-1")),
       "invalid identifier: identifier 'dx-1' does not start with expected prefix 'del-'"},
      {"broken.json", "{", "serialization error: "},
      {"trail.json", *record_file_text(root("del-t")) + " x", "serialization error: "},
  };
  // Each bad file is removed before the next is written, because one bad record fails the whole
  // load and would hide the error of the following case.
  for (const Case& c : cases) {
    write_text(p / "delegates" / c.name, c.text);
    auto r = DelegationManager::load(p);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message(), HasSubstr(c.error)) << c.name;
    fs::remove(p / "delegates" / c.name);
  }
  // The link points at a record that loaded without trouble above, so the link itself is the cause
  // of the refusal, not the content behind it.
  fs::create_symlink(p / "delegates/one.json", p / "delegates/link.json");
  auto linked = DelegationManager::load(p);
  ASSERT_FALSE(linked);
  EXPECT_THAT(linked.error().message(), HasSubstr("I/O error"));
}

TEST(DelegationManager, AddAndSubDelegateChecksInOrder) {
  testing::TempDir dir;
  auto m = *DelegationManager::load(dir.path());
  ASSERT_TRUE(m.add_delegate(root("del-root")));
  ASSERT_TRUE(m.add_delegate(root("del-empty", {})));
  Delegate revoked = root("del-gone");
  revoked.status = DelegateStatus::Revoked;
  ASSERT_TRUE(m.add_delegate(revoked));
  Delegate deep = root("del-nine");
  // add_delegate takes the depth as given, so a delegate at depth 9 brings the limit within one
  // step without building a chain of nine parents.
  deep.depth = 9;
  ASSERT_TRUE(m.add_delegate(deep));
  // A lower cost limit is the tighter one: a parent bound to 10 has to refuse a child that asks
  // for 100.
  ConstraintEnvelope tight, loose;
  tight.financial.max_cost_per_session = 10;
  loose.financial.max_cost_per_session = 100;
  Delegate bounded = root("del-bounded");
  bounded.constraint_subset = tight;
  ASSERT_TRUE(m.add_delegate(bounded));

  // Kept to show that the refused attempts to reuse this id do not rewrite the stored file.
  const std::string before = read_text(fs::path(dir.path()) / "delegates/del-root.json");
  auto with_subset = [&](Delegate d, const ConstraintEnvelope& e) {
    d.constraint_subset = e;
    return d;
  };
  // A null parent sends the case to add_delegate, any other value to sub_delegate. The last two
  // cases fix the order of checks: a child with a bad id under an unknown parent gets the parent's
  // error, so the parent is looked up first.
  struct Case {
    const char* parent;
    Delegate child;
    const char* error;
  } cases[] = {
      {nullptr, root("del-root"), "delegation error: delegate 'del-root' already exists"},
      {nullptr, root("del-x", {"operational", "Financial"}),
       "delegation error: invalid dimension 'Financial'; valid dimensions are: operational, data_access, financial, "
       "temporal, communication"},
      {nullptr, root("x-1"), "invalid identifier: identifier 'x-1' does not start with expected prefix 'del-'"},
      {"del-none", child("del-c", 1), "delegation error: parent delegate 'del-none' not found"},
      {"del-gone", child("del-c", 1), "delegation error: parent delegate 'del-gone' is not active (status: Revoked)"},
      {"del-root", child("del-c", 3), "delegation error: child depth must be 1 (parent depth 0 + 1), got 3"},
      {"del-root", child("del-c", 1, {"financial", "communication"}),
       "delegation error: child dimension 'communication' is not in parent's dimensions [\"operational\", "
       "\"financial\", \"temporal\"]"},
      {"del-bounded", with_subset(child("del-c", 1), loose),
       "delegation error: child constraint_subset is not tighter than parent's"},
      // The parent checks come before the child's own.
      {"del-root", child("del-root", 1), "delegation error: delegate 'del-root' already exists"},
      {"del-none", child("bad", 1), "parent delegate 'del-none' not found"},
  };
  for (const Case& c : cases) {
    auto r = c.parent == nullptr ? m.add_delegate(c.child) : m.sub_delegate(c.parent, c.child);
    ASSERT_FALSE(r) << c.error;
    EXPECT_THAT(r.error().message(), HasSubstr(c.error));
  }
  EXPECT_EQ(read_text(fs::path(dir.path()) / "delegates/del-root.json"), before);
  // Several refused cases used the id del-c. A file here would mean that a record was written
  // before its checks had passed.
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "delegates/del-c.json"));

  // Depth 10 is the deepest level.
  ASSERT_TRUE(m.sub_delegate("del-nine", child("del-ten", 10)));
  // The parent sits at depth 10, so 11 is the right depth for its child and passes that check; the
  // limit of 10 is what stops it.
  auto eleven = m.sub_delegate("del-ten", child("del-eleven", 11));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message(), "delegation error: child depth 11 exceeds max_depth 10");

  // The child claims another parent. sub_delegate replaces the claim with the parent it was called
  // with, so the stored parent_id is del-root.
  Delegate elsewhere = child("del-kid", 1);
  elsewhere.parent_id = "del-other";
  ASSERT_TRUE(m.sub_delegate("del-root", elsewhere));
  ASSERT_TRUE(m.sub_delegate("del-bounded", child("del-free", 1)));  // no subset of its own
  // The parent was stored with a limit of 10, so 5 counts as tighter and is accepted, while 100
  // was refused above.
  tight.financial.max_cost_per_session = 5;
  ASSERT_TRUE(m.sub_delegate("del-bounded", with_subset(child("del-tighter", 1), tight)));
  auto reloaded = *DelegationManager::load(dir.path());
  ASSERT_NE(reloaded.get("del-kid"), nullptr);
  EXPECT_EQ(reloaded.get("del-kid")->parent_id, "del-root");
  // Compares whole records, so the manager's copy in memory has to match what was written,
  // including the parent_id set on the way.
  EXPECT_EQ(*reloaded.get("del-kid"), *m.get("del-kid"));
}

// The tree has three levels: del-r, then del-c1 and del-c2, then del-g1 below the first and del-g2
// below the second. del-other stands outside it and must stay Active.
TEST(DelegationManager, RevokeCascadesBreadthFirstAndLeavesNoRecord) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  auto m = *DelegationManager::load(p);
  ASSERT_TRUE(m.add_delegate(root("del-r")));
  for (const char* c : {"del-c1", "del-c2"}) ASSERT_TRUE(m.sub_delegate("del-r", child(c, 1)));
  ASSERT_TRUE(m.sub_delegate("del-c1", child("del-g1", 2)));
  ASSERT_TRUE(m.sub_delegate("del-c2", child("del-g2", 2)));
  ASSERT_TRUE(m.add_delegate(root("del-other")));

  // An unknown id is an error, whereas revoking an already revoked delegate, further down,
  // succeeds with an empty list.
  auto missing = m.revoke("del-zzz", "why");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "delegation error: delegate 'del-zzz' not found for revocation");

  std::vector<std::string> seen;
  // The callback runs while the record still exists, that is, before the revocation is complete.
  // It sees the ids in the same order as the returned list.
  auto revoked = m.revoke("del-r", "left", [&](std::string_view id, std::string_view reason) {
    EXPECT_EQ(reason, "left");
    EXPECT_TRUE(fs::exists(p / "delegates/.wal"));  // the plan is recorded before any rewrite
    seen.emplace_back(id);
  });
  ASSERT_TRUE(revoked) << message(revoked);
  ASSERT_EQ(revoked->size(), 5u);
  EXPECT_EQ((*revoked)[0], "del-r");
  // Breadth first fixes the order of the levels, not of siblings: index 0 is the root, 1 and 2 are
  // its children, 3 and 4 the grandchildren. Each level is therefore sorted before the comparison.
  EXPECT_THAT(sorted({(*revoked)[1], (*revoked)[2]}), ElementsAre("del-c1", "del-c2"));
  EXPECT_THAT(sorted({(*revoked)[3], (*revoked)[4]}), ElementsAre("del-g1", "del-g2"));
  EXPECT_EQ(seen, *revoked);
  EXPECT_FALSE(fs::exists(p / "delegates/.wal"));
  for (const auto& id : *revoked) EXPECT_EQ(status_on_disk(p, id), DelegateStatus::Revoked) << id;
  EXPECT_EQ(status_on_disk(p, "del-other"), DelegateStatus::Active);

  auto again = m.revoke("del-r", "again");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // The loaded manager is a temporary that lives to the end of this statement. ids copies the
  // strings out of the listed pointers before it goes away.
  EXPECT_THAT(ids(DelegationManager::load(p)->list_active()), ElementsAre("del-other"));
}

TEST(DelegationManager, AnAlreadyRevokedChildIsSkippedButItsChildrenAreNot) {
  testing::TempDir dir;
  auto m = *DelegationManager::load(dir.path());
  ASSERT_TRUE(m.add_delegate(root("del-r")));
  ASSERT_TRUE(m.sub_delegate("del-r", child("del-c", 1)));
  ASSERT_TRUE(m.sub_delegate("del-c", child("del-g", 2)));
  // del-g is revoked before its parent, so the later revocation of del-c meets a descendant that
  // is already Revoked.
  ASSERT_TRUE(m.revoke("del-g", "first"));
  Delegate expired = child("del-e", 1);
  expired.status = DelegateStatus::Expired;
  // add_delegate keeps a parent_id set by hand. This link is how the cascade from del-r reaches
  // del-e.
  expired.parent_id = "del-r";
  ASSERT_TRUE(m.add_delegate(expired));
  ASSERT_TRUE(m.revoke("del-c", "x"));
  ASSERT_TRUE(write_delegate(TrustPath::below(dir.path(), "delegates/del-c.json"), *m.get("del-c")));
  auto reloaded = *DelegationManager::load(dir.path());
  ASSERT_TRUE(reloaded.sub_delegate("del-r", child("del-c2", 1)));
  ASSERT_TRUE(reloaded.sub_delegate("del-c2", child("del-g2", 2)));
  // del-c is Revoked: left out of the result; del-e (Expired) is revoked.
  auto revoked = reloaded.revoke("del-r", "y");
  ASSERT_TRUE(revoked) << message(revoked);
  EXPECT_EQ(revoked->front(), "del-r");
  // del-c and del-g were revoked earlier and are missing here. Expired is not treated as already
  // revoked, so del-e is listed and its file is rewritten.
  EXPECT_THAT(sorted(*revoked), ElementsAre("del-c2", "del-e", "del-g2", "del-r"));
  // del-g2 sits below del-c2, so it comes after it.
  EXPECT_GT(std::find(revoked->begin(), revoked->end(), "del-g2"), std::find(revoked->begin(), revoked->end(), "del-c2"));
  EXPECT_EQ(status_on_disk(dir.path(), "del-e"), DelegateStatus::Revoked);
}

TEST(DelegationManager, ALeftOverRecordIsFinishedOrRefused) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  auto m = *DelegationManager::load(p);
  for (const char* id : {"del-a", "del-b", "del-c"}) ASSERT_TRUE(m.add_delegate(root(id)));

  // The hash does not depend on the plan's order; the timestamp is not covered.
  const std::vector<std::string> ab{"del-a", "del-b"}, ba{"del-b", "del-a"};
  EXPECT_EQ(revocation_plan_hash(ab), revocation_plan_hash(ba));

  // The hash was computed over del-a and del-b, but the plan names del-a and del-gone, so the
  // check must fail.
  write_wal(p, {"del-a", "del-gone"}, revocation_plan_hash(ab));
  // A refused record has to stay byte for byte as it was. If the load removed it, the next load
  // would succeed as though nothing had happened.
  const std::string tampered = read_text(p / "delegates/.wal");
  auto refused = DelegationManager::load(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "tamper detected: WAL file at " + (p / "delegates/.wal").string() +
                                           " has been tampered (hash mismatch)");
  // del-a is in the refused plan and does exist, so its unchanged status shows that the hash is
  // checked before any delegate is rewritten.
  EXPECT_EQ(status_on_disk(p, "del-a"), DelegateStatus::Active);
  EXPECT_EQ(read_text(p / "delegates/.wal"), tampered);
  // The same record refuses a revocation on a manager loaded before it.
  auto blocked = m.revoke("del-c", "x");
  // revoke looks for a left-over record before it writes its own plan; otherwise it would replace
  // the mismatching record and the mismatch would be lost.
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(), HasSubstr("has been tampered"));
  EXPECT_EQ(status_on_disk(p, "del-c"), DelegateStatus::Active);

  // A record that cannot be parsed stops the load as well; it is not taken to mean that there is
  // no plan.
  write_text(p / "delegates/.wal", "{");
  auto unreadable = DelegationManager::load(p);
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message(), HasSubstr("serialization error"));

  // This hash matches, so the plan is carried out. The entry without a record file and the one
  // that is not a plain id do not stop it: del-b is revoked, del-a stays Active, and no file
  // appears for del-gone.
  const std::vector<std::string> plan{"del-b", "del-gone", "../del-a"};
  write_wal(p, plan, revocation_plan_hash(plan));
  auto finished = DelegationManager::load(p);
  ASSERT_TRUE(finished) << message(finished);
  EXPECT_FALSE(fs::exists(p / "delegates/.wal"));
  EXPECT_EQ(finished->get("del-b")->status, DelegateStatus::Revoked);
  EXPECT_EQ(status_on_disk(p, "del-b"), DelegateStatus::Revoked);
  EXPECT_EQ(status_on_disk(p, "del-a"), DelegateStatus::Active);
  EXPECT_FALSE(fs::exists(p / "delegates/del-gone.json"));

  // A manager loaded before the plan was recorded finishes it first, even
  // for delegates it never loaded, then records and carries out its own.
  auto stale = *DelegationManager::load(p);
  // del-new is added through this second manager, so stale has no copy of it and must work from
  // the files to finish the planted plan.
  auto other = *DelegationManager::load(p);
  ASSERT_TRUE(other.add_delegate(root("del-new")));
  const std::vector<std::string> left{"del-new"};
  write_wal(p, left, revocation_plan_hash(left));
  auto revoked = stale.revoke("del-c", "mine");
  ASSERT_TRUE(revoked) << message(revoked);
  // The result names the delegates of the manager's own plan. del-new was finished on the way and
  // is not reported.
  EXPECT_THAT(*revoked, ElementsAre("del-c"));
  EXPECT_EQ(status_on_disk(p, "del-new"), DelegateStatus::Revoked);
  EXPECT_FALSE(fs::exists(p / "delegates/.wal"));
}

TEST(DelegationManager, ARevocationKilledHalfwayIsCompletedByTheNextLoad) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  auto m = *DelegationManager::load(p);
  ASSERT_TRUE(m.add_delegate(root("del-r")));
  // With del-r this makes seven delegates in one plan, the number that the count below is compared
  // with.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(m.sub_delegate("del-r", child("del-c" + std::to_string(i), 1)));
  const pid_t pid = start_fixture({"revoke-slow", p.string(), "del-r"}, "planned");
  // The pause must be shorter than the slowed revocation. If the fixture finished first, the
  // record would be gone and the checks below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  ::kill(pid, SIGKILL);
  // Confirms that the signal ended the process, not an exit of its own.
  ASSERT_TRUE(WIFSIGNALED(wait_for(pid)));
  ASSERT_TRUE(fs::exists(p / "delegates/.wal"));
  int revoked_before = 0;
  // m was loaded before the fixture ran, so its statuses are out of date. It serves as the list of
  // ids here, and the status comes from the files. Each comparison that holds adds 1.
  for (const Delegate* d : m.list_all()) revoked_before += status_on_disk(p, d->delegate_id) == DelegateStatus::Revoked;
  EXPECT_LT(revoked_before, 7);  // killed with the plan half done
  auto loaded = DelegationManager::load(p);
  ASSERT_TRUE(loaded) << message(loaded);
  // The load itself completes the plan; no second call to revoke is needed.
  EXPECT_TRUE(loaded->list_active().empty());
  for (const Delegate* d : m.list_all()) EXPECT_EQ(status_on_disk(p, d->delegate_id), DelegateStatus::Revoked);
  EXPECT_FALSE(fs::exists(p / "delegates/.wal"));
}

TEST(HoldManager, LoadCreateAndListing) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  auto holds = HoldManager::load(p);
  ASSERT_TRUE(holds) << message(holds);
  EXPECT_TRUE(holds->list_all().empty());
  // The prefix check is case-sensitive, and it runs before the write, so no file for HOLD-1 may
  // appear.
  auto bad = holds->create(hold("HOLD-1"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr("does not start with expected prefix 'hold-'"));
  EXPECT_FALSE(fs::exists(p / "holds/HOLD-1.json"));
  auto id = holds->create(hold("hold-1"));
  ASSERT_TRUE(id) << message(id);
  EXPECT_EQ(*id, "hold-1");
  ASSERT_TRUE(holds->create(hold("hold-2")));
  write_text(p / "holds/notes.txt", "{");
  EXPECT_EQ(HoldManager::load(p)->list_all().size(), 2u);

  // These files are written past create, so load has to check the ids again. The file names are
  // harmless: hold-../x has the right prefix and is refused for the path inside it.
  struct Case {
    const char* file;
    std::string text;
    const char* error;
  } cases[] = {
      {"broken.json", "{", "serialization error: "},
      {"x.json", *record_file_text(hold("hold-../x")), "invalid identifier: identifier 'hold-../x' contains path traversal"},
      {"y.json", *record_file_text(hold("HOLD-1")), "does not start with expected prefix 'hold-'"},
  };
  for (const Case& c : cases) {
    write_text(p / "holds" / c.file, c.text);
    auto r = HoldManager::load(p);
    ASSERT_FALSE(r) << c.file;
    EXPECT_THAT(r.error().message(), HasSubstr(c.error));
    fs::remove(p / "holds" / c.file);
  }
}

// del-a is the one active judge at first and covers financial alone. del-gone is Revoked and
// del-old is Expired, though both list the dimension of the hold they are tried on.
TEST(HoldManager, ResolveChecksAuthorityAndResolvesOnce) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  auto delegates = *DelegationManager::load(p);
  ASSERT_TRUE(delegates.add_delegate(root("del-a", {"financial"})));
  ASSERT_TRUE(delegates.add_delegate(root("del-gone", {"financial", "temporal"})));
  ASSERT_TRUE(delegates.revoke("del-gone", "x"));
  Delegate expired = root("del-old", {"financial"});
  expired.status = DelegateStatus::Expired;
  ASSERT_TRUE(delegates.add_delegate(expired));
  auto holds = *HoldManager::load(p);
  for (const char* id : {"hold-1", "hold-2"}) ASSERT_TRUE(holds.create(hold(id)));
  ASSERT_TRUE(holds.create(hold("hold-t", "temporal")));

  // Each case has a single obstacle, so the message shows which check stopped it. del-gone, for
  // example, does cover temporal and fails on its status alone.
  struct Case {
    const char* hold;
    const char* delegate;
    const char* error;
  } cases[] = {
      {"hold-none", "del-a", "hold error: hold 'hold-none' not found"},
      {"hold-1", "del-zz", "hold error: delegate 'del-zz' not found for hold resolution"},
      {"hold-t", "del-gone", "hold error: delegate 'del-gone' is not active (status: Revoked)"},
      {"hold-1", "del-old", "hold error: delegate 'del-old' is not active (status: Expired)"},
      {"hold-t", "del-a", "hold error: delegate 'del-a' does not have authority over dimension 'temporal'"},
  };
  for (const Case& c : cases) {
    auto r = holds.resolve(c.hold, c.delegate, true, std::nullopt, delegates);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // All three holds are still pending, so a refused attempt does not use up a hold.
  EXPECT_EQ(holds.list_pending().size(), 3u);

  ASSERT_TRUE(holds.resolve("hold-1", "del-a", true, "fine", delegates));
  ASSERT_TRUE(holds.resolve("hold-2", "del-a", false, std::nullopt, delegates));
  // Both second attempts ask for approval, and the hold that was denied stays Denied. The pairs
  // deduce to the same type although the words differ in length, which the braced list requires.
  for (auto [id, word] : {std::pair{"hold-1", "Approved"}, std::pair{"hold-2", "Denied"}}) {
    auto twice = holds.resolve(id, "del-a", true, std::nullopt, delegates);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), std::string("hold error: hold '") + id + "' is not pending (status: " + word + ")");
  }
  EXPECT_EQ(holds.list_pending().size(), 1u);
  EXPECT_EQ(holds.list_all().size(), 3u);
  const std::string file = read_text(p / "holds/hold-2.json");
  EXPECT_THAT(file, HasSubstr("\"status\": \"Denied\""));
  EXPECT_THAT(file, HasSubstr("\"resolved_by\": \"del-a\""));
  // A missing reason is stored as an explicit null, so the key is in the file either way.
  EXPECT_THAT(file, HasSubstr("\"resolved_reason\": null"));
  auto fresh = *HoldManager::load(p);
  EXPECT_EQ(*fresh.get("hold-1"), *holds.get("hold-1"));
  EXPECT_EQ(fresh.get("hold-1")->resolved_reason, "fine");
  EXPECT_TRUE(fresh.get("hold-1")->resolved_at.has_value());

  // A manager loaded before another resolved the hold refuses it and takes
  // the stored record in.
  auto stale = *HoldManager::load(p);
  // No active delegate covers temporal so far, so hold-t needs a new judge. stale was loaded while
  // hold-t was still pending.
  Delegate judge = root("del-t", {"temporal"});
  ASSERT_TRUE(delegates.add_delegate(judge));
  ASSERT_TRUE(holds.resolve("hold-t", "del-t", false, "no", delegates));
  auto late = stale.resolve("hold-t", "del-t", true, std::nullopt, delegates);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "hold error: hold 'hold-t' is not pending (status: Denied)");
  // stale held a pending copy, so both the refusal and this status can only come from reading the
  // stored record again during resolve.
  EXPECT_EQ(stale.get("hold-t")->status, HoldStatus::Denied);
  EXPECT_EQ(stale.get("hold-t")->resolved_reason, "no");
}

TEST(HoldManager, AFailedWriteLeavesTheHoldPending) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  auto delegates = *DelegationManager::load(p);
  ASSERT_TRUE(delegates.add_delegate(root("del-a", {"financial"})));
  auto holds = *HoldManager::load(p);
  ASSERT_TRUE(holds.create(hold("hold-1")));
  // Permission bits do not stop root, a linked folder does: nothing below
  // the project is reached through a link.
  fs::rename(p / "holds", p / "holds-real");
  // The link leads to the folder that was just renamed, so the hold's file still exists behind it.
  // What makes resolve fail is the link, not a missing file.
  fs::create_directory_symlink(p / "holds-real", p / "holds");
  auto r = holds.resolve("hold-1", "del-a", true, std::nullopt, delegates);
  ASSERT_FALSE(r);
  // The copy in memory must not run ahead of the disk. If it were marked Approved here, the retry
  // below would be refused as not pending.
  EXPECT_EQ(holds.get("hold-1")->status, HoldStatus::Pending);
  EXPECT_EQ(holds.list_pending().size(), 1u);
  // Removes the link itself; the folder it points to is untouched and gets its old name back.
  fs::remove(p / "holds");
  fs::rename(p / "holds-real", p / "holds");
  EXPECT_EQ(HoldManager::load(p)->get("hold-1")->status, HoldStatus::Pending);
  ASSERT_TRUE(holds.resolve("hold-1", "del-a", true, std::nullopt, delegates));
}

TEST(Registries, TwoProcessesRevokingAndResolvingOnOneDirectory) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  constexpr int kRounds = 200;
  {
    auto delegates = *DelegationManager::load(p);
    auto holds = *HoldManager::load(p);
    ASSERT_TRUE(delegates.add_delegate(root("del-judge", {"financial"})));
    for (int i = 0; i < kRounds; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(holds.create(hold("hold-" + n)));
      // Each round adds three trees of a parent and one child, which is six delegates, along with
      // one hold.
      for (const std::string& top : {"del-" + n, "del-a-" + n, "del-b-" + n}) {
        ASSERT_TRUE(delegates.add_delegate(root(top)));
        ASSERT_TRUE(delegates.sub_delegate(top, child(top + "-c", 1)));
      }
    }
  }
  const std::string gate = (p / "gate").string();
  const pid_t a = start_fixture({"contend", p.string(), "a", std::to_string(kRounds), gate}, "ready");
  const pid_t b = start_fixture({"contend", p.string(), "b", std::to_string(kRounds), gate}, "ready");
  // The gate file is created after both fixtures have been started, so neither gets a head start
  // from the order in which they were launched.
  write_text(gate, "");
  for (pid_t pid : {a, b}) {
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Each process leaves its count in a file named after the gate and its own letter. The sum must
  // equal the number of holds: a hold won twice would push it above 200, a lost one below.
  const int won = std::stoi(read_text(gate + ".a")) + std::stoi(read_text(gate + ".b"));
  EXPECT_EQ(won, kRounds);
  auto holds = *HoldManager::load(p);
  EXPECT_TRUE(holds.list_pending().empty());
  auto delegates = *DelegationManager::load(p);
  EXPECT_THAT(ids(delegates.list_active()), ElementsAre("del-judge"));
  // The judge plus six delegates for each of the 200 rounds gives 1201, so no record was lost
  // while both processes were writing.
  EXPECT_EQ(delegates.list_all().size(), 1u + 6u * kRounds);
  EXPECT_FALSE(fs::exists(p / "delegates/.wal"));
}

}  // namespace
}  // namespace quorvel::zavov_odade
