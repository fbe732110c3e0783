// Deriving the audit chain's tip from the signed anchors on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "anchor_fixture.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"

namespace quorvel::zavov_odade {
namespace {

using anchor_chain::derive_tip;
using anchor_chain::kTamperExplanation;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The whole seed is one repeated byte, so a fill gives the same key pair on each run: key(1) is
// the chain's own signer and key(2) a foreign one.
ovex::KeyPair key(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *ovex::KeyPair::from_seed(seed);
}

// A temporary directory with an anchors folder and the key its anchors are signed with. Tests
// write or remove files there, then call derive(), which reads the folder as it stands at that
// moment.
struct Chain {
  testing::TempDir dir;
  ovex::KeyPair k = key(1);

  // dir is a member, so it already exists when this body runs; create_directory makes only the
  // last level of a path.
  Chain() { std::filesystem::create_directory(dir.path() + "/anchors"); }
  TrustPath anchors() const { return TrustPath::below(dir.path(), "anchors"); }
  std::string path_of(const std::string& id) const { return dir.path() + "/anchors/" + id + ".json"; }

  // An anchor over the hash of `record`, named from it and its parent.
  AnchorRecord make(const std::string& record, std::optional<std::string> parent, const ovex::KeyPair* signer = nullptr) {
    // A null signer means the chain's own key. The creation time is the same for every anchor made
    // here, so it gives no order among them and the parent links have to.
    return testing_anchors::anchor_over(record, std::move(parent), signer ? signer : &k,
                                        *UtcDateTime::from_civil(2025, 3, 1));
  }
  // A signed anchor written under the hand-picked id "anc-<id>", naming
  // "anc-<parent>", for sets whose links are drawn by hand.
  std::string put_named(const std::string& id, const std::string& parent) {
    // The id is replaced after signing, and the anchors still count as signed in the cases below.
    // The parent need not exist yet, which is what lets two anchors name each other.
    AnchorRecord a = make(id, "anc-" + parent);
    a.anchor_id = "anc-" + id;
    return put(a);
  }
  // Returns the anchor's id, not the file name, so the result can be passed straight on as the
  // next anchor's parent. The default name is the one path_of rebuilds from the id.
  std::string put(const AnchorRecord& a, std::string name = {}) {
    if (name.empty()) name = a.anchor_id + ".json";
    EXPECT_TRUE(write_anchor_record(TrustPath::below(dir.path(), "anchors/" + name), a));
    return a.anchor_id;
  }
  // A <- B <- C.
  std::array<std::string, 3> three() {
    // Each anchor has to be made after its parent, because it carries the parent's id. The result
    // runs from oldest to newest: [0] has no parent and [2] is the tip.
    const auto a = put(make("a", std::nullopt));
    const auto b = put(make("b", a));
    return {a, b, put(make("c", b))};
  }
  auto derive() { return derive_tip(anchors(), k.verifying_key()); }
  // Builds the full message for exact comparison; the problem text must end with its own full
  // stop, as the explanation follows after one space.
  std::string tamper(const std::string& problem) const {
    return "tamper detected: " + problem + " " + std::string(kTamperExplanation);
  }
};

// Keeps only warnings logged under the chain's own target, in the order captured, so tests can
// count them exactly whatever else is logged.
std::vector<common::log::Event> warnings(common::log::CaptureSink& capture) {
  std::vector<common::log::Event> out;
  for (auto& e : capture.events()) {
    if (e.level == common::log::Level::Warn && e.target == "zavov_odade::anchor_chain") out.push_back(e);
  }
  return out;
}

std::string field(const common::log::Event& e, const std::string& key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<none>";
}

TEST(AnchorChain, EmptyOrMissingIsNoTipWithoutLog) {
  auto capture = common::log::CaptureSink::install();
  Chain c;
  auto empty = c.derive();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, anchor_chain::DerivedChain{});
  // A folder that does not exist is a success with an empty result, the same as an empty folder.
  auto missing = derive_tip(TrustPath::below(c.dir.path(), "nowhere"), c.k.verifying_key());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, anchor_chain::DerivedChain{});
  // A regular file in the folder's place also counts as having no anchors.
  ASSERT_TRUE(locking::atomic_write(TrustPath::below(c.dir.path(), "file"), "x"));
  EXPECT_EQ(*derive_tip(TrustPath::below(c.dir.path(), "file"), c.k.verifying_key()), anchor_chain::DerivedChain{});
  EXPECT_TRUE(warnings(*capture).empty());
}

TEST(AnchorChain, OneAnchorAndAChainOfThreeIgnoringOtherFiles) {
  Chain c;
  const auto a = c.put(c.make("a", std::nullopt));
  auto one = c.derive();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->tip, a);
  EXPECT_EQ(one->chain_len, 1u);
  const auto b = c.put(c.make("b", a));
  const auto tip = c.put(c.make("c", b));
  ASSERT_TRUE(locking::atomic_write(TrustPath::below(c.dir.path(), "anchors/notes.txt"), "not an anchor"));
  // A bare ".json" is not taken as an anchor file; if it were, its broken content would show up in
  // the excluded list checked below.
  ASSERT_TRUE(locking::atomic_write(TrustPath::below(c.dir.path(), "anchors/.json"), "{"));
  auto three = c.derive();
  ASSERT_TRUE(three);
  EXPECT_EQ(three->tip, tip);
  EXPECT_EQ(three->chain_len, 3u);
  EXPECT_TRUE(three->excluded.empty());
}

TEST(AnchorChain, ForeignAndUnparsableAnchorsAreExcludedWithAWarning) {
  auto capture = common::log::CaptureSink::install();
  Chain c;
  const auto ids = c.three();
  const auto other = key(2);
  // This anchor names the current tip as its parent, so if it were accepted the tip would move and
  // the length would be 4 instead of 3.
  const auto foreign = c.put(c.make("d", ids[2], &other));
  ASSERT_TRUE(locking::atomic_write(TrustPath::below(c.dir.path(), "anchors/broken.json"), "{\"anchor_id\":"));
  AnchorRecord bad_hex = c.make("e", ids[2]);
  // The file still parses and only the signature is unusable, so this anchor is reported by its
  // id, while broken.json has no readable id and is reported by its path.
  bad_hex.signature = " " + bad_hex.signature.substr(1);  // not trimmed
  const auto padded = c.put(bad_hex);
  auto r = c.derive();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->tip, ids[2]);
  EXPECT_EQ(r->chain_len, 3u);
  std::vector<std::string> excluded = r->excluded;
  // Both lists are sorted because the order of exclusion is not part of what is tested.
  std::sort(excluded.begin(), excluded.end());
  std::vector<std::string> expected = {c.dir.path() + "/anchors/broken.json", foreign, padded};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(excluded, expected);
  const auto w = warnings(*capture);
  ASSERT_EQ(w.size(), 3u);
  for (const auto& e : w) {
    // Only the parse failure lacks an anchor_id field, which separates it from the two signature
    // failures.
    if (field(e, "anchor_id") == "<none>") {
      EXPECT_EQ(e.message, "anchor file does not parse; excluded from the audit chain (#2161). `verify` reports it "
                           "as a parse error.");
      EXPECT_EQ(field(e, "path"), c.dir.path() + "/anchors/broken.json");
      EXPECT_THAT(field(e, "error"), HasSubstr("serialization error: "));
    } else {
      EXPECT_THAT(e.message, HasSubstr("anchor is not signed by this project's operational key"));
      EXPECT_EQ(field(e, "path"), c.path_of(field(e, "anchor_id")));
    }
  }
}

TEST(AnchorChain, BrokenSetsAreTamperingWithTheirTexts) {
  {
    Chain c;
    const auto x = c.put(c.make("x", std::nullopt));
    const auto y = c.put(c.make("y", std::nullopt));
    // The ids come out of hashes, so which is smaller is not known here, while the message lists
    // them in sorted order. minmax returns references to x and y, which outlive their use.
    const auto& [lo, hi] = std::minmax(x, y);
    auto r = c.derive();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TrustDirectoryError::Kind::TamperDetected);
    EXPECT_EQ(r.error().message(), c.tamper("the signed anchors in " + c.anchors().text() +
                                            " do not form one chain: 2 of them are claimed as a parent by no other "
                                            "anchor (" + lo + ", " + hi +
                                            "), so the tip is ambiguous. Anchors naming a parent that is not on disk: [].")) ;
  }
  {
    Chain c;
    const auto ids = c.three();
    // With B gone, A and C remain and neither is named as a parent, which makes two tips; C still
    // points at the missing B.
    std::filesystem::remove(c.path_of(ids[1]));
    auto r = c.derive();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr("2 of them are claimed as a parent by no other anchor"));
    EXPECT_THAT(r.error().message(), HasSubstr("Anchors naming a parent that is not on disk: [" + ids[2] + " -> " +
                                               ids[1] + "]. The chain tip is derived"));
  }
  {
    Chain c;
    // Each anchor is the other's parent, so none is left unclaimed to serve as the tip.
    c.put_named("p", "q");
    c.put_named("q", "p");
    auto r = c.derive();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              c.tamper("every signed anchor in " + c.anchors().text() +
                       " is claimed as a parent by another anchor, so the chain has no tip — the parent links form a "
                       "cycle. This happens when two different operations minted the same anchor id and the second "
                       "write overwrote the first (2 signed anchors)."));
  }
  {
    Chain c;
    const auto ids = c.three();
    // The copy has another file name but the same content, so the clash is found by the id inside
    // the file.
    std::filesystem::copy_file(c.path_of(ids[1]), c.dir.path() + "/anchors/copy.json");
    auto r = c.derive();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.tamper("two signed anchor files in " + c.anchors().text() +
                                            " claim the same anchor id '" + ids[1] + "'."));
  }
  {
    // A tail into a loop: T -> L1 -> L2 -> L1.
    Chain c;
    // T is the only unclaimed anchor, so a tip is found and the loop shows only while walking: T,
    // L1, L2, then L1 again.
    c.put_named("l1", "l2");
    c.put_named("l2", "l1");
    c.put_named("t", "l1");
    auto r = c.derive();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.tamper("the parent links in " + c.anchors().text() +
                                            " revisit anchor 'anc-l1', so the chain is cyclic."));
  }
  {
    // A chain beside a detached loop: one tip, two anchors out of reach.
    Chain c;
    // The walk from C covers three anchors. X and Y claim each other, so they add no second tip
    // and name no missing parent; they are found only as what the walk did not reach.
    const auto ids = c.three();
    c.put_named("x", "y");
    c.put_named("y", "x");
    auto r = c.derive();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              c.tamper("2 signed anchor(s) in " + c.anchors().text() + " are not reachable from the chain tip '" +
                       ids[2] + "' (anc-x, anc-y). The chain has a hole — an anchor was removed from the middle, or "
                       "a second detached chain is present. Anchors naming a parent that is not on disk: []."));
  }
}

TEST(AnchorChain, AnArchivedOldestAnchorStillLoadsWithAWarning) {
  auto capture = common::log::CaptureSink::install();
  Chain c;
  const auto ids = c.three();
  // Unlike a removal from the middle, this leaves C as the single tip. The walk goes C, B and
  // stops at the absent A, giving a length of 2 and a warning in place of an error.
  std::filesystem::remove(c.path_of(ids[0]));
  auto r = c.derive();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->tip, ids[2]);
  EXPECT_EQ(r->chain_len, 2u);
  const auto w = warnings(*capture);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "the audit chain starts at an anchor whose parent is not on disk — older history has been "
                          "archived or removed. The tip is unambiguous, so the project loads.");
  EXPECT_EQ(field(w[0], "dangling"), ids[1] + " -> " + ids[0]);
  EXPECT_EQ(field(w[0], "anchors_dir"), c.anchors().text());
}

TEST(AnchorChain, ALinkedAnchorsFolderIsRefused) {
  Chain c;
  c.three();
  std::filesystem::rename(c.dir.path() + "/anchors", c.dir.path() + "/elsewhere");
  // The link leads to a complete, valid chain, so the failure comes from the link itself. It is an
  // Io error, not tampering, and not the empty result that a missing folder gives.
  std::filesystem::create_directory_symlink(c.dir.path() + "/elsewhere", c.dir.path() + "/anchors");
  auto r = c.derive();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TrustDirectoryError::Kind::Io);
}

}  // namespace
}  // namespace quorvel::zavov_odade
