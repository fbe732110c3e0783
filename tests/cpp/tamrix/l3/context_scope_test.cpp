/*
 * Exercises a tree of context scopes in which a child sees its ancestors' entries through a read
 * projection and a clearance, and writes only to itself. create_child fixes what the child can see
 * of its parent at that moment and refuses a projection or clearance wider than the parent's. set
 * checks the write projection and the clearance before storing, and merge_child_results later
 * copies the child's own entries into the parent. A listener set on the root hears of creations,
 * denials and merges, those of its children included.
 */
#include "tamrix/l3/context_scope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvel::tamrix::l3;
using quorvel::core::Value;
using L = ClassificationLevel;

// Two different ids, so that written_by tells the root's writes from the child's.
constexpr const char* kOwner = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kAgent = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// For patterns that are expected to compile; tests of malformed ones call create directly.
ScopeProjection projection(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  auto p = ScopeProjection::create(std::move(allow), std::move(deny));
  EXPECT_TRUE(p.ok());
  return std::move(*p);
}

// Turns each event into one line of text so that order and content can be compared together. The
// time and the other unnamed arguments are left out.
struct Recorder : ScopeListener {
  std::vector<std::string> calls;
  void child_created(const std::string&, const std::string&, const std::string& owner, L clearance,
                     const UtcDateTime&) override {
    calls.push_back("child_created " + owner + " " + std::string(quorvel::ovex::records::variant_name(clearance)));
  }
  void clearance_assigned(const std::string&, const std::string&, L clearance, const UtcDateTime&) override {
    calls.push_back("clearance_assigned " + std::string(quorvel::ovex::records::variant_name(clearance)));
  }
  void access_denied(const std::string&, const std::string& key, std::string_view reason, const UtcDateTime&) override {
    calls.push_back("access_denied " + key + ": " + std::string(reason));
  }
  void merged(const std::string&, const std::string&, std::size_t m, std::size_t s, std::size_t c,
              const UtcDateTime&) override {
    calls.push_back("merged " + std::to_string(m) + " " + std::to_string(s) + " " + std::to_string(c));
  }
};

// A deny beats an allow: "user.password" matches "user.*" and is still refused. A single "*"
// crosses dots, as "user.profile.email" shows. An empty allow list permits nothing, while the
// unrestricted projection permits even the empty key.
TEST(ScopeProjection, PermitsAndDenies) {
  const ScopeProjection p = projection({"user.*", "config.*"}, {"user.password"});
  EXPECT_TRUE(p.permits("user.name"));
  EXPECT_TRUE(p.permits("user.profile.email"));
  EXPECT_FALSE(p.permits("user.password"));
  EXPECT_FALSE(p.permits("other"));
  EXPECT_FALSE(projection({}).permits("anything"));
  EXPECT_TRUE(ScopeProjection::unrestricted().permits(""));
  EXPECT_TRUE(projection({"a.**"}).permits("a.b.c"));
  auto bad = ScopeProjection::create({"ok.*", "[abc"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "invalid glob pattern: [abc");
  EXPECT_FALSE(bad.error().source().empty());
  auto bad_deny = ScopeProjection::create({"[z-a]"}, {"{x"});
  EXPECT_EQ(bad_deny.error().to_string(), "invalid glob pattern: [z-a]");  // allow first
}

// Each child pattern has to be covered by the parent, so {"x", "**"} fails under {"x"} because of
// "**" alone. The test is stricter than comparing the matched keys: "user.name" passes under
// "user.*", but "user.*" is refused under "*".
TEST(ScopeProjection, SubsetTest) {
  struct Case {
    std::vector<std::string> child, parent;
    bool subset;
  };
  const std::vector<Case> cases = {
      {{"**"}, {"**"}, true},          {{"**"}, {"user.*"}, false},       {{}, {"user.*"}, true},
      {{"user.name", "user.*"}, {"user.*"}, true}, {{"user.*"}, {"*"}, false}, {{"*"}, {"?"}, false}, {{"config.x"}, {"user.*"}, false},
      {{"user.*"}, {}, false},         {{"a"}, {"b", "a"}, true},         {{"x", "**"}, {"x"}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(projection(c.child).is_subset_of(projection(c.parent)), c.subset)
        << ::testing::PrintToString(c.child) << " under " << ::testing::PrintToString(c.parent);
  }
  // Every parent deny must be kept, or the child would read what the parent hides.
  EXPECT_FALSE(projection({"user.name"}, {}).is_subset_of(projection({"user.*"}, {"user.name"})));
  EXPECT_TRUE(projection({"user.*"}, {"user.password"}).is_subset_of(projection({"user.*"}, {"user.password"})));
  // A child that allows nothing cannot read a hidden key, so it need not repeat the parent's
  // denies.
  EXPECT_TRUE(projection({}, {}).is_subset_of(projection({"user.*"}, {"user.password"})));
}

// A root starts with the highest clearance used here, and stores entries as Restricted unless set
// is given a level. remove hands back what it took out, so a second removal returns nothing.
TEST(ContextScope, RootStoresUnderItsDefaults) {
  ContextScope root = ContextScope::root(kOwner);
  EXPECT_EQ(root.effective_clearance(), L::TopSecret);
  EXPECT_EQ(root.default_classification(), L::Restricted);
  EXPECT_EQ(root.scope_id().size(), 36u);
  ASSERT_TRUE(root.set("user.name", Value("Alice")).ok());
  const ContextValue* v = root.get("user.name");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->value, Value("Alice"));
  EXPECT_EQ(v->classification, L::Restricted);
  EXPECT_EQ(v->written_by, kOwner);
  EXPECT_TRUE(root.remove("user.name").has_value());
  EXPECT_FALSE(root.remove("user.name").has_value());
}

TEST(ContextScope, ChildReadsThroughItsProjectionAndItsSnapshotOfTheParent) {
  ContextScope root = ContextScope::root(kOwner);
  ASSERT_TRUE(root.set("user.name", Value("Alice")).ok());
  ASSERT_TRUE(root.set("config.x", Value(std::int64_t{1})).ok());
  auto child = root.create_child(kAgent, projection({"user.*"}), ScopeProjection::unrestricted());
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(root.children(), std::vector<std::string>{child->scope_id()});
  ASSERT_NE(child->get("user.name"), nullptr);
  EXPECT_EQ(child->get("user.name")->value, Value("Alice"));
  // The key exists in the root, but "user.*" does not cover it; get gives the same null as for a
  // missing key.
  EXPECT_EQ(child->get("config.x"), nullptr);
  // Written after the child was made: invisible to it.
  ASSERT_TRUE(root.set("user.late", Value(true)).ok());
  // "user.*" does cover this key, so it is the snapshot that hides it, not the projection.
  EXPECT_EQ(child->get("user.late"), nullptr);
  EXPECT_EQ(child->visible_keys(), std::vector<std::string>{"user.name"});

  auto wide = root.create_child(kAgent, projection({"**"}), ScopeProjection::unrestricted());
  EXPECT_TRUE(wide.ok());  // the root allows "**"
  // The same projection that the root accepted is refused here, because this parent allows only
  // "user.*".
  auto under = child->create_child(kAgent, projection({"**"}), ScopeProjection::unrestricted());
  ASSERT_FALSE(under.ok());
  EXPECT_EQ(under.error().to_string(), "projection not subset of parent");
  EXPECT_TRUE(child->children().empty());  // unchanged on failure
  auto blind = child->create_child(kAgent, projection({}), ScopeProjection::unrestricted());
  ASSERT_TRUE(blind.ok());
  EXPECT_EQ(blind->get("user.name"), nullptr);
}

// The cases rely on the order Public, Restricted, Confidential, Secret, TopSecret. An entry can be
// read or written only up to the scope's clearance, a child's clearance may not exceed its
// parent's, and a default classification may not exceed the clearance of its own scope.
TEST(ContextScope, ClearanceAndClassification) {
  ContextScope root = ContextScope::root(kOwner);
  ASSERT_TRUE(root.set("k.secret", Value(1.0), L::Secret).ok());
  ASSERT_TRUE(root.set("k.open", Value(2.0), L::Public).ok());
  auto low = root.create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted(),
                               L::Confidential, L::Public);
  ASSERT_TRUE(low.ok());
  EXPECT_EQ(low->get("k.secret"), nullptr);
  ASSERT_NE(low->get("k.open"), nullptr);
  EXPECT_EQ(low->visible_keys(), std::vector<std::string>{"k.open"});
  auto over = low->set("k.mine", Value(3.0), L::Secret);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().to_string(), "classification Secret exceeds scope clearance Confidential for key: k.mine");
  EXPECT_EQ(low->create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted(), L::Secret)
                .error()
                .to_string(),
            "clearance Secret exceeds parent clearance Confidential");
  EXPECT_EQ(low->create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted(), L::Public,
                              L::Restricted)
                .error()
                .to_string(),
            "default classification Restricted exceeds effective clearance Public");
  // An inherited default above a requested clearance is refused too.
  EXPECT_EQ(root.create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted(), L::Public)
                .error()
                .to_string(),
            "default classification Restricted exceeds effective clearance Public");

  // A local entry above the clearance shadows a visible ancestor's one.
  auto mid = root.create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted(), L::Secret);
  // The root holds "k.open" as Public and this scope now holds it as Secret, so the leaf below has
  // two ancestors that disagree on one key.
  ASSERT_TRUE(mid->set("k.open", Value(9.0), L::Secret).ok());
  auto leaf = mid->create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted(),
                                L::Confidential);
  ASSERT_TRUE(leaf->set("k.open", Value(5.0), L::Public).ok());
  EXPECT_EQ(leaf->get("k.open")->value, Value(5.0));
  ASSERT_TRUE(leaf->remove("k.open").has_value());
  EXPECT_EQ(leaf->get("k.open"), nullptr);  // the nearest ancestor's entry is Secret
  // The key is still listed because the root's Public entry is within the leaf's clearance. get
  // stops at the nearer Secret entry and returns null, and snapshot leaves the key out as well.
  EXPECT_EQ(leaf->visible_keys(), std::vector<std::string>{"k.open"});
  EXPECT_TRUE(leaf->snapshot().empty());
}

// Reading everything gives no right to write: the child may write only "a", and the refused write
// leaves its own values untouched.
TEST(ContextScope, WritesStayInsideTheWriteProjection) {
  ContextScope root = ContextScope::root(kOwner);
  auto child = root.create_child(kAgent, ScopeProjection::unrestricted(), projection({"a"}));
  ASSERT_TRUE(child.ok());
  auto r = child->set("b", Value(1.0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "write projection denied key: b");
  EXPECT_TRUE(child->values().empty());
}

// On a conflict the child's value wins and the key is reported; the merge does not fail. A merged
// entry keeps the child as its writer, and the merged child is dropped from the parent's list of
// children.
TEST(ContextScope, MergeCopiesPermittedWritesAndCountsConflicts) {
  ContextScope root = ContextScope::root(kOwner);
  auto listener = std::make_shared<Recorder>();
  root.set_listener(listener);
  ASSERT_TRUE(root.set("k", Value("old")).ok());
  auto child = root.create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted());
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->set("k", Value("child")).ok());
  ASSERT_TRUE(child->set("fresh", Value("f")).ok());
  // This write, made after the child was created, is what turns "k" into a conflict. "fresh" has
  // no entry in the root and merges without one.
  ASSERT_TRUE(root.set("k", Value("parent rewrite")).ok());
  auto m = root.merge_child_results(*child);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->merged_keys.size(), 2u);
  EXPECT_TRUE(m->skipped_keys.empty());
  ASSERT_EQ(m->conflicts.size(), 1u);
  EXPECT_EQ(m->conflicts[0].key, "k");
  EXPECT_EQ(root.get("k")->value, Value("child"));
  EXPECT_EQ(root.get("k")->written_by, kAgent);
  EXPECT_TRUE(root.children().empty());
  // Merged again: every key now carries the child's later write time.
  auto again = root.merge_child_results(*child);
  // The child is no longer listed, yet a second merge is accepted. Both keys now conflict, where
  // the first merge counted one.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->conflicts.size(), 2u);
  EXPECT_EQ(listener->calls.back(), "merged 2 0 2");
  // Setting "k" on the root earlier produced no event, so the creation comes first. The child was
  // given no clearance and took the root's TopSecret.
  EXPECT_EQ(listener->calls.front(), std::string("child_created ") + kAgent + " TopSecret");

  // A narrower write projection at merge time skips what it does not permit.
  auto narrow = root.create_child(kAgent, ScopeProjection::unrestricted(), projection({"**"}, {"x.*"}));
  ASSERT_TRUE(narrow.ok());
  ASSERT_TRUE(narrow->set("y", Value(1.0)).ok());
  EXPECT_FALSE(narrow->set("x.1", Value(1.0)).ok());
  // The refused "x.1" was never stored in the child, so "y" is all there is to merge.
  auto n = root.merge_child_results(*narrow);
  EXPECT_EQ(n->merged_keys, std::vector<std::string>{"y"});
}

// Both roots have the same owner, so parenthood is decided by scope id and not by ownership. A
// root has no parent, which the message shows as None.
TEST(ContextScope, MergeRefusesScopesThatAreNotChildren) {
  ContextScope root = ContextScope::root(kOwner);
  ContextScope other = ContextScope::root(kOwner);
  auto child = other.create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted());
  auto r = root.merge_child_results(*child);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "scope is not a child: expected parent " + root.scope_id() + ", got Some(" +
                                       other.scope_id() + ")");
  auto lone = root.merge_child_results(other);
  EXPECT_EQ(lone.error().to_string(), "scope is not a child: expected parent " + root.scope_id() + ", got None");
}

// An explicit clearance adds a second event after the creation; an inherited one does not. The
// child reports to the listener that its root had when the child was made.
TEST(ContextScope, ListenerHearsDenialsAndExplicitClearances) {
  ContextScope root = ContextScope::root(kOwner);
  auto listener = std::make_shared<Recorder>();
  root.set_listener(listener);
  auto child = root.create_child(kAgent, projection({"a.*"}), projection({"a.*"}), L::Secret);
  ASSERT_TRUE(child.ok());
  (void)child->get("b");
  (void)child->set("b", Value(1.0));
  (void)child->set("a.x", Value(1.0), L::TopSecret);
  // The write to "a.x" passes the projection and fails on its level, TopSecret above Secret, so it
  // has a reason of its own.
  const std::vector<std::string> expected = {std::string("child_created ") + kAgent + " Secret",
                                             "clearance_assigned Secret", "access_denied b: denied by read projection",
                                             "access_denied b: denied by write projection",
                                             "access_denied a.x: classification exceeds effective clearance"};
  EXPECT_EQ(listener->calls, expected);
}

// Each scope keeps its parent alive, so releasing the leaf can release 100000 scopes in turn.
// Destructors that nested one call per level could exhaust the stack at this depth, so the release
// has to work in a loop. The lookup from the leaf to the root's entry crosses the same distance.
TEST(ContextScope, DeepChainDropsWithoutRecursion) {
  ContextScope cur = ContextScope::root(kOwner);
  ASSERT_TRUE(cur.set("depth0", Value(0.0)).ok());
  for (int i = 0; i < 100000; ++i) {
    auto next = cur.create_child(kAgent, ScopeProjection::unrestricted(), ScopeProjection::unrestricted());
    ASSERT_TRUE(next.ok());
    // The old scope's handle is given up here; the new child keeps the chain above it alive.
    cur = std::move(*next);
  }
  ASSERT_NE(cur.get("depth0"), nullptr);
  // A second handle on the middle of the chain survives the leaf's drop.
  std::shared_ptr<const ContextScope> middle = cur.parent();
  // Starting from the leaf's parent, 50000 steps up reach roughly the middle of the chain.
  // Dropping the leaf then frees the lower half and must stop at this handle.
  for (int i = 0; i < 50000; ++i) middle = middle->parent();
  { ContextScope gone = std::move(cur); }
  ASSERT_NE(middle->get("depth0"), nullptr);
  // The handle is moved into the thread, so the reset there is the last release and frees the
  // upper half on that thread's stack.
  std::thread([m = std::move(middle)]() mutable { m.reset(); }).join();
}

}  // namespace
