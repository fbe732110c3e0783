// Creating a trust directory: the refusals before anything is written, the
// staging folder and its clean-up, and the complete layout.
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "common/ed25519.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/authority.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;

// Lists the names directly inside a folder, hidden ones and links included. A set makes the
// comparison independent of directory order, and comparing whole sets also catches entries nobody
// expected.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Upper-case digits are rejected. The length counts characters, so 64 stands for 32 bytes and 128
// for 64 bytes.
bool is_hex(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TrustProjectCreate, RefusalsBeforeAnythingIsWritten) {
  testing::TempDir tmp;
  const fs::path file = tmp.file("a-file");
  const fs::path folder = tmp.file("a-folder");
  write_text(file, "x");
  fs::create_directory(folder);
  fs::create_symlink(folder, tmp.file("a-link"));
  // No case targets this link; it only has to survive in the listing below. The next test creates
  // onto such a link.
  fs::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
  // The message is compared in full, prefix and path included.
  struct Case {
    fs::path target;
    std::string message;
  } cases[] = {
      {file, "I/O error: trust directory already exists: " + file.string()},
      {folder, "I/O error: trust directory already exists: " + folder.string()},
      {tmp.file("a-link"), "I/O error: trust directory already exists: " + tmp.file("a-link")},
      {"/", "I/O error: trust directory has no parent for staging"},
      {"", "I/O error: trust directory has no parent for staging"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(TrustProject::create(c.target, "p", "a", std::nullopt)), c.message) << c.target;
  }
  // The exact listing proves that no staging folder was left behind and that no link was removed.
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"a-file", "a-folder", "a-link", "dangling"}));
  EXPECT_EQ(read_text(file), "x");
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(TrustProjectCreate, AFailureAfterStagingLeavesNoStagingFolder) {
  testing::TempDir tmp;
  const fs::path target = tmp.file("p1");
  // The organization ID in genesis is taken from the project name, so an empty name surfaces as
  // this error.
  EXPECT_EQ(error_of(TrustProject::create(target, "", "ana", std::nullopt)),
            "OVEX error: organization ID must not be empty");
  // Neither the target nor its staging folder may remain, or a corrected retry would meet
  // leftovers.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  // A dangling link is no project, yet the rename never replaces it.
  fs::create_symlink(tmp.file("nowhere"), target);
  EXPECT_EQ(error_of(TrustProject::create(target, "p", "a", std::nullopt)),
            "I/O error: trust directory already exists: " + target.string());
  // The link itself must be unchanged, still pointing at the same absent path.
  EXPECT_EQ(fs::read_symlink(target), tmp.file("nowhere"));
  EXPECT_FALSE(fs::exists(tmp.file(".p1.creating")));
}

TEST(TrustProjectCreate, ALeftoverStagingFolderIsRemovedNotReused) {
  testing::TempDir tmp;
  // The staging folder sits beside the target and is named after it: "p1" stages as
  // ".p1.creating".
  const fs::path staging = tmp.file(".p1.creating");
  fs::create_directories(staging / "decisions");
  // A stale decision inside a folder the layout also uses. If staging were reused, this file would
  // turn up in the new project as one of its own records.
  write_text(staging / "decisions" / "dec-000000000000.json", "{}");
  write_text(staging / "junk.json", "{}");
  auto project = created(tmp.file("p1"));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::is_empty(tmp.file("p1/decisions")));
  EXPECT_FALSE(fs::exists(tmp.file("p1/junk.json")));
}

TEST(TrustProjectCreate, AStagingFolderThatIsALinkOrAnotherUsersIsRefused) {
  testing::TempDir tmp;
  const fs::path elsewhere = tmp.file("elsewhere");
  fs::create_directory(elsewhere);
  write_text(elsewhere / "keep", "k");
  // The name of a target that is not UTF-8 stages as ".trust.creating".
  const fs::path bad_name = fs::path(tmp.path()) / std::string("p\xff");
  // The link leads to a folder with content. Clean-up that followed it would delete files outside
  // the staging area.
  fs::create_symlink(elsewhere, tmp.file(".trust.creating"));
  EXPECT_EQ(error_of(TrustProject::create(bad_name, "p", "a", std::nullopt)),
            "I/O error: staging folder " + tmp.file(".trust.creating") +
                " is not a plain folder of this user; refusing to reuse or remove it");
  EXPECT_EQ(read_text(elsewhere / "keep"), "k");
  EXPECT_FALSE(fs::exists(bad_name));
  // Removes the link only, not the folder it points to.
  fs::remove(tmp.file(".trust.creating"));
  // The same target now succeeds, so the refusal was due to the link and not to the name that is
  // not UTF-8.
  auto project = created(bad_name);
  EXPECT_TRUE(fs::exists(bad_name / "genesis.json"));
  EXPECT_FALSE(fs::exists(tmp.file(".trust.creating")));

  if (::geteuid() == 0) {
    // Only a privileged test can hand a folder to another user.
    fs::create_directory(tmp.file(".p2.creating"));
    // A real folder with the right name is still refused when its owner is a different user.
    ASSERT_EQ(::chown(tmp.file(".p2.creating").c_str(), 1, 1), 0);
    EXPECT_EQ(error_of(TrustProject::create(tmp.file("p2"), "p", "a", std::nullopt)),
              "I/O error: staging folder " + tmp.file(".p2.creating") +
                  " is not a plain folder of this user; refusing to reuse or remove it");
  }
}

TEST(TrustProjectCreate, TheLayoutIsCompleteAndTheKeysAreOnlyInMemory) {
  testing::TempDir tmp;
  // Both variants run the same checks, so whatever differs between them is due to the envelope
  // alone.
  for (const bool with_envelope : {false, true}) {
    const fs::path dir = fs::path(tmp.path()) / (with_envelope ? "with" : "without") / "p";
    std::optional<ConstraintEnvelope> envelope;
    if (with_envelope) envelope = small_envelope();
    auto project = created(dir, envelope);
    SCOPED_TRACE(dir);

    // The target is the only entry beside itself, so the staging folder was renamed or removed.
    EXPECT_EQ(entries(dir.parent_path()), (std::set<std::string>{"p"}));
    // This set is compared for equality below, so a new top-level file or folder in the layout has
    // to be added here too.
    std::set<std::string> top{"anchors", "chains", "decisions", "delegates", "genesis-authority.sig", "genesis.json",
                              "holds", "keys", "manifest.json", "milestones", "mirror"};
    if (with_envelope) top.insert({"constraint-envelope.json", "constraint-envelope.sig"});
    EXPECT_EQ(entries(dir), top);
    for (const char* folder : {"anchors", "chains", "decisions", "delegates", "holds", "milestones",
                               "mirror/execution", "mirror/escalation", "mirror/intervention"}) {
      EXPECT_TRUE(fs::is_directory(dir / folder) && fs::is_empty(dir / folder)) << folder;
    }
    EXPECT_EQ(mode_of(dir / "keys"), 0700u);
    // Only public halves are stored; a private key file of either pair would break this equality.
    EXPECT_EQ(entries(dir / "keys"), (std::set<std::string>{"authority.pub", "public.key"}));
    EXPECT_EQ(mode_of(dir / "manifest.json"), 0600u);

    auto genesis = read_record_file<GenesisBlock>(TrustPath::below(dir, "genesis.json"));
    ASSERT_TRUE(genesis) << genesis.error().message();
    // What was written must read back equal to what the creator holds in memory.
    EXPECT_EQ(*genesis, project.genesis);
    EXPECT_EQ(genesis->org_id, "proj");
    EXPECT_TRUE(genesis->capabilities.empty() && genesis->metadata.empty());
    // From here on, the constraints a new project starts with. The tool list must be absent, which
    // is different from an empty list.
    EXPECT_EQ(genesis->constraints.max_context_tokens, 16384u);
    EXPECT_FALSE(genesis->constraints.allowed_tools.has_value());
    EXPECT_TRUE(genesis->constraints.allow_network && genesis->constraints.allow_state_mutation);
    EXPECT_FALSE(genesis->constraints.allow_filesystem || genesis->constraints.allow_code_execution ||
                 genesis->constraints.allow_delegation || genesis->constraints.reasoning_required);
    EXPECT_EQ(read_text(dir / "keys/public.key"), genesis->public_key_hex);
    EXPECT_TRUE(is_hex(genesis->public_key_hex, 64));

    const auto authority = authority_key_of(dir);
    const std::string genesis_signature = read_text(dir / "genesis-authority.sig");
    EXPECT_TRUE(is_hex(genesis_signature, 128));
    // The signature is checked with the authority key and not with the operational key that
    // genesis declares.
    EXPECT_TRUE(verify_genesis_signature(authority, *genesis, genesis_signature));
    if (with_envelope) {
      const std::string envelope_signature = read_text(dir / "constraint-envelope.sig");
      EXPECT_TRUE(is_hex(envelope_signature, 128));
      // Verified against the envelope passed to the creator, so the signature must cover exactly
      // what the caller asked for.
      EXPECT_TRUE(verify_envelope_signature(*envelope, authority, envelope_signature));
      ASSERT_TRUE(project.enforcer);
      // The enforcer has to be usable at once and carry the rules of the given envelope, which
      // refuses "deploy".
      EXPECT_EQ(project.enforcer->check("deploy", {}), EnforcementVerdict::Blocked);
    } else {
      // Without an envelope there is no enforcer at all, so callers must test the pointer before
      // using it.
      EXPECT_FALSE(project.enforcer);
    }

    auto manifest = read_manifest(TrustPath::below(dir, "manifest.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(*manifest, project.manifest);
    EXPECT_EQ(manifest->version, "0.1.0");
    // The counts are summed, so a single non-zero one is enough to fail.
    EXPECT_EQ(manifest->decision_count + manifest->milestone_count + manifest->anchor_count, 0u);
    EXPECT_FALSE(manifest->last_anchor_id || manifest->trust_posture);
    EXPECT_EQ(manifest->project_name, "proj");
    EXPECT_EQ(manifest->author, "ana");

    EXPECT_EQ(project.trust_dir, dir);
    EXPECT_TRUE(project.genesis_bound && project.operational_key_exportable);
    // Nothing has been recorded yet, so there is no chain tip, and shadow mode is not on by
    // default.
    EXPECT_FALSE(project.chain_tip || project.shadow);
    ASSERT_TRUE(project.trust_chain);
    EXPECT_TRUE(project.trust_chain->verify());
    EXPECT_TRUE(project.posture_store && project.write_mutex && project.authority_signer);
    // The signer kept in memory must match the authority key stored on disk, or later signatures
    // would not verify against it.
    EXPECT_EQ(project.authority_signer->public_key(), authority.bytes());

    // The exported seed is the operational key: its public half is the one
    // genesis declares, and it is nowhere in the directory.
    const auto seed_hex = project.export_operational_key_hex();
    ASSERT_TRUE(seed_hex);
    EXPECT_TRUE(is_hex(*seed_hex, 64));
    // The hex text is decoded to bytes, copied into a seed and expanded to a key pair, whose
    // public half is then compared with genesis.
    auto seed = ovex::records::decode_hex_digest(*seed_hex);
    ASSERT_TRUE(seed);
    common::ed25519::Seed s{};
    std::copy(seed->begin(), seed->end(), s.begin());
    EXPECT_EQ(ovex::KeyPair::from_seed(s)->public_key_hex(), genesis->public_key_hex);
    // The walk is recursive, so the keys and mirror folders are searched as well.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) {
        EXPECT_EQ(read_text(e.path()).find(*seed_hex), std::string::npos) << e.path();
      }
    }
    // Exporting the key does not use it up: the project can still sign afterwards.
    auto signature = project.sign_audit_anchor("abc");
    ASSERT_TRUE(signature);
    EXPECT_TRUE(is_hex(*signature, 128));
  }
}

TEST(TrustProjectCreate, AnEnvelopeWhosePatternDoesNotCompileFailsAfterTheDirectoryIsInPlace) {
  testing::TempDir tmp;
  ConstraintEnvelope envelope;
  envelope.data_access.blocked_patterns = {"[unclosed"};
  // Patterns are compiled when the enforcer is built, and that happens after the project is in
  // place. An error from creation therefore does not mean that the target is absent, and a second
  // attempt on the same path would be refused as already existing.
  const std::string message = error_of(TrustProject::create(tmp.file("p"), "p", "a", envelope));
  EXPECT_TRUE(message.starts_with("constraint violation: invalid glob pattern '[unclosed': ")) << message;
  EXPECT_TRUE(fs::exists(tmp.file("p/constraint-envelope.sig")));
  // The staging folder is gone even though the call failed.
  EXPECT_FALSE(fs::exists(tmp.file(".p.creating")));
}

TEST(TrustProjectCreate, ARelativeTargetStagesInTheWorkingDirectory) {
  testing::TempDir tmp;
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early and strand later tests in a deleted folder.
  fs::current_path(tmp.path());
  auto project = TrustProject::create("rel", "p", "a", std::nullopt);
  fs::current_path(before);
  ASSERT_TRUE(project) << project.error().message();
  // The path is kept as given and not made absolute, so it resolves against whatever the working
  // directory is at the time of use.
  EXPECT_EQ(project->trust_dir, fs::path("rel"));
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"rel"}));
}

}  // namespace
}  // namespace quorvel::zavov_odade
