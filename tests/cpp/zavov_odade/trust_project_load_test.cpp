// Opening a trust directory: the fail-closed rules, the derived chain tip,
// the session probe, the shadow restore and the log events.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/genesis.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/shadow_records.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;
using common::log::Level;

// The two failures differ in detail: a missing folder is named in the message, while a missing
// manifest gives only the plain system error. The rest of the project is intact in the second
// case, so the manifest alone causes it.
TEST(TrustProjectLoad, AMissingDirectoryOrManifestFailsBeforeAnythingElse) {
  testing::TempDir tmp;
  EXPECT_EQ(error_of(TrustProject::load(tmp.file("absent"), no_authority())),
            "I/O error: trust directory not found: " + tmp.file("absent"));
  auto project = created(tmp.file("p"));
  fs::remove(tmp.file("p/manifest.json"));
  EXPECT_EQ(error_of(TrustProject::load(tmp.file("p"), no_authority())),
            "I/O error: No such file or directory (os error 2)");
}

// Decoding goes through hex, length and curve point in turn, each with its own error. 63
// characters are an odd count and fail as hex, while 62 decode to 31 bytes and fail on length.
// Blanks around an otherwise good key are tolerated.
TEST(TrustProjectLoad, TheGenesisPublicKeyIsDecodedStrictly) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  const std::string good = project.genesis.public_key_hex;
  struct Case {
    std::string key;
    std::string message;  // empty: opens
  } cases[] = {
      {"  " + good + "\n", ""},
      {good.substr(0, 62), "OVEX error: genesis public_key_hex has wrong length: expected 32, got 31"},
      {good.substr(0, 63), "OVEX error: genesis public_key_hex is not valid hex: Odd number of digits"},
      {"zz" + good.substr(2), "OVEX error: genesis public_key_hex is not valid hex: Invalid character 'z' at position 0"},
      // y = 2 has no x on the curve.
      {"02" + std::string(62, '0'),
       "OVEX error: genesis public_key_hex is not a valid Ed25519 point: signature error: Cannot decompress Edwards "
       "point"},
  };
  for (const auto& c : cases) {
    // Starts again from the original block in each pass, so one case's key never carries into the
    // next. The altered genesis no longer matches its authority signature, but a project without
    // an envelope opened without an authority key does not fail on that, so the key decoding is
    // what gets tested.
    GenesisBlock genesis = project.genesis;
    genesis.public_key_hex = c.key;
    ASSERT_TRUE(write_genesis(TrustPath::below(dir, "genesis.json"), genesis));
    auto opened = TrustProject::load(dir, no_authority());
    if (c.message.empty()) {
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_EQ(opened->operational_verifying_key.to_hex(), good);
    } else {
      EXPECT_EQ(error_of(opened), c.message) << c.key;
    }
  }
}

// An envelope makes the authority key mandatory. Both the genesis signature and the envelope
// signature must verify with it, and failing either one stops the open.
TEST(TrustProjectLoad, AnEnvelopeProjectOpensOnlyWithTheOutOfBandKeyAndBothSignatures) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());

  auto opened = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(opened->envelope && opened->enforcer && opened->genesis_bound);
  EXPECT_EQ(opened->enforcer->check("deploy", {}), EnforcementVerdict::Blocked);
  // Opening from disk yields a project that can verify and enforce but not sign. Signers exist
  // only in the creating process or after an explicit binding.
  EXPECT_FALSE(opened->operational_signer || opened->authority_signer || opened->trust_chain ||
               opened->operational_key_exportable);
  EXPECT_FALSE(opened->export_operational_key_hex());
  EXPECT_EQ(opened->manifest, project.manifest);
  // Two projects on one folder share their files but not their in-memory objects: each has its own
  // posture store and write mutex.
  EXPECT_NE(opened->posture_store, project.posture_store);
  EXPECT_NE(opened->write_mutex, project.write_mutex);

  EXPECT_EQ(error_of(TrustProject::load(dir, no_authority())),
            "key not found: authority verifying key not resolved out-of-band (set ZAVOV_ODADE_AUTHORITY_PUBKEY or "
            "supply a resolver): constraint enforcement fails closed rather than trusting a store-readable key "
            "(#2118 store-tamper close)");
  // Another authority's key does not verify the genesis signature.
  auto other = ovex::KeyPair::generate();
  const std::string foreign = error_of(TrustProject::load(dir, AuthorityKeySource::key(other->verifying_key())));
  EXPECT_TRUE(foreign.starts_with("OVEX error: genesis authority signature verification failed (store tamper?): "))
      << foreign;

  // A store-side edit of the envelope no longer matches its signature.
  ConstraintEnvelope loosened = small_envelope();
  // Removing the blocked actions is the edit that would loosen enforcement. The signature file
  // stays as it was and covers the original content, so the check fails.
  loosened.operational.blocked_actions.clear();
  ASSERT_TRUE(write_constraint_envelope(TrustPath::below(dir, "constraint-envelope.json"), loosened));
  const std::string tampered = error_of(TrustProject::load(dir, authority_of(dir)));
  EXPECT_TRUE(tampered.starts_with("OVEX error: constraint envelope signature verification failed (store tamper?): "))
      << tampered;
  // Puts the signed content back, so that the next refusal can come only from the missing
  // signature file.
  ASSERT_TRUE(write_constraint_envelope(TrustPath::below(dir, "constraint-envelope.json"), small_envelope()));

  fs::remove(dir / "constraint-envelope.sig");
  EXPECT_EQ(error_of(TrustProject::load(dir, authority_of(dir))),
            "OVEX error: constraint envelope signature missing at " + (dir / "constraint-envelope.sig").string() +
                " (store tamper or unsigned legacy project — enforcement fails closed): I/O error: No such file or "
                "directory (os error 2)");
}

// Without an envelope, a missing or mismatching authority key does not stop the open. It only
// leaves genesis_bound false, and binding an operational signer later depends on that flag.
TEST(TrustProjectLoad, AProjectWithoutEnvelopeRecordsWhetherItsGenesisIsBound) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  auto other = ovex::KeyPair::generate();
  auto capture = common::log::CaptureSink::install();
  struct Case {
    AuthorityKeySource source;
    bool bound;
  } cases[] = {{no_authority(), false},
               {authority_of(dir), true},
               {AuthorityKeySource::key(other->verifying_key()), false}};
  for (const auto& c : cases) {
    auto opened = TrustProject::load(dir, c.source);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->genesis_bound, c.bound);
    EXPECT_FALSE(opened->envelope || opened->enforcer);
  }
  // Even the right authority key cannot bind a genesis whose signature file is gone.
  fs::remove(dir / "genesis-authority.sig");
  auto unsigned_project = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(unsigned_project);
  EXPECT_FALSE(unsigned_project->genesis_bound);
}

TEST(TrustProjectLoad, TheChainTipIsDerivedAndAManifestThatDisagreesIsOnlyReported) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  std::string last;
  for (int i = 0; i < 3; ++i) {
    auto id = project.append_audit_anchor("decision", "dec-" + std::to_string(i),
                                          ovex::canonical::JsonValue(std::string("record ") + std::to_string(i)));
    ASSERT_TRUE(id) << id.error().message();
    last = *id;
  }
  // This file does not parse as an anchor. It must be counted as excluded and must not break the
  // derivation or change the tip.
  write_text(dir / "anchors" / "anc-000000000000.json", "not json");
  ProjectManifest manifest = project.manifest;
  // Names an anchor that was never written, so the manifest and the signed anchors disagree.
  manifest.last_anchor_id = "anc-ffffffffffff";
  ASSERT_TRUE(write_manifest(TrustPath::below(dir, "manifest.json"), manifest));

  // Installed after the appends, so the events looked up below come from the load alone.
  auto capture = common::log::CaptureSink::install();
  auto opened = TrustProject::load(dir, no_authority());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->chain_tip, last);
  // The load reports the disagreement but does not rewrite the manifest on disk.
  EXPECT_EQ(read_manifest(TrustPath::below(dir, "manifest.json"))->last_anchor_id, "anc-ffffffffffff");

  // The list includes levels above the one asked for: the mismatch event looked up below is a
  // Warn.
  const auto events = events_of(*capture, Level::Debug);
  // Returns a pointer into events, so that vector must stay unchanged while the pointers are in
  // use. A null result means that no message has the prefix.
  auto find = [&](std::string_view prefix) -> const common::log::Event* {
    for (const auto& e : events) {
      if (e.message.starts_with(prefix)) return &e;
    }
    return nullptr;
  };
  const auto* derived = find("derived the audit chain tip from the signed anchor set");
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->level, Level::Debug);
  EXPECT_EQ(field_of(*derived, "chain_len"), "3");
  EXPECT_EQ(field_of(*derived, "excluded"), "1");
  const auto* excluded = find("anchors/ holds file(s) that do not parse");
  ASSERT_TRUE(excluded);
  EXPECT_EQ(field_of(*excluded, "excluded"), "1");
  const auto* mismatch = find("manifest.last_anchor_id disagrees with the tip derived");
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->level, Level::Warn);
  EXPECT_EQ(field_of(*mismatch, "manifest_tip"), "anc-ffffffffffff");
  EXPECT_EQ(field_of(*mismatch, "derived_tip"), last);

  // An empty chain against a manifest naming an anchor reports "<none>".
  fs::remove_all(dir / "anchors");
  // Drops the mismatch warning of the first load; otherwise the count of one below would be wrong.
  capture->clear();
  // A missing anchors folder reads as an empty chain, not as an error, and leaves the tip unset.
  auto empty = TrustProject::load(dir, no_authority());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->chain_tip);
  int reported = 0;
  for (const auto& e : events_of(*capture, Level::Warn)) {
    if (!e.message.starts_with("manifest.last_anchor_id disagrees")) continue;
    ++reported;
    EXPECT_EQ(field_of(e, "derived_tip"), "<none>");
  }
  EXPECT_EQ(reported, 1);
}

// The lock decides, not the presence of session.json. If session.lock can be taken, the session's
// owner is gone and the file is deleted; if somebody holds it, the file stays.
TEST(TrustProjectLoad, AnAbandonedSessionIsDeletedAndAHeldOneKept) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  auto capture = common::log::CaptureSink::install();

  write_text(dir / "session.json", "{}");
  ASSERT_TRUE(TrustProject::load(dir, no_authority()));
  EXPECT_FALSE(fs::exists(dir / "session.json"));
  ASSERT_FALSE(capture->find("detected abandoned session file, cleaning up").empty());
  EXPECT_EQ(capture->find("detected abandoned session file, cleaning up")[0].level, Level::Warn);

  write_text(dir / "session.json", "{}");
  {
    // A zero timeout means try once without waiting. The handle lives until the end of this block,
    // so the load inside it finds the lock taken.
    auto held = locking::acquire_lock(TrustPath::below(dir, "session.lock"), std::chrono::seconds(0));
    ASSERT_TRUE(held);
    ASSERT_TRUE(TrustProject::load(dir, no_authority()));
    EXPECT_TRUE(fs::exists(dir / "session.json"));
    ASSERT_FALSE(capture->find("active session detected from another process").empty());
    EXPECT_EQ(capture->find("active session detected from another process")[0].level, Level::Info);
  }
  // Nothing stays locked after the open.
  EXPECT_TRUE(locking::acquire_lock(TrustPath::below(dir, "session.lock"), std::chrono::seconds(0)));
}

// The old key file does not stop the project from opening. The load warns with the file's path and
// leaves its content untouched, so removal stays with the operator.
TEST(TrustProjectLoad, TheLegacyKeyFileIsReportedAndLeftAlone) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  write_text(dir / "keys" / "private.key", "legacy");
  auto capture = common::log::CaptureSink::install();
  ASSERT_TRUE(TrustProject::load(dir, no_authority()));
  bool seen = false;
  for (const auto& e : events_of(*capture, Level::Warn)) {
    if (e.message.starts_with("LEGACY operational private key present in the trust directory (#2129).")) {
      seen = true;
      EXPECT_EQ(field_of(e, "path"), (dir / "keys" / "private.key").string());
      EXPECT_TRUE(e.message.ends_with("It is deliberately not removed automatically."));
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(read_text(dir / "keys" / "private.key"), "legacy");
}

// The shadow folder: `make` builds it from the project's own authority
// signer (only the creating process has it).
struct ShadowCase {
  const char* name;
  bool with_envelope;
  // These flags choose which files are placed in the shadow folder. The last one has an effect
  // only together with signature: a signature is still written, but over different content.
  bool config, candidate, signature, bad_signature;
  std::string outcome;  // "off", "on", "removed", or the expected error
};

// Completeness is judged first. If the config or the candidate is missing, the folder is leftover
// state and is removed, with or without a production envelope. Once both are there, a missing or
// wrong signature or an unresolved authority key fails the open and leaves the folder in place.
TEST(TrustProjectLoad, ShadowStateIsRestoredOnlyComplete) {
  const std::string no_key =
      "key not found: shadow state present without a production constraint envelope — cannot resolve the authority "
      "key to verify the candidate (fails closed)";
  const ShadowCase cases[] = {
      {"complete", true, true, true, true, false, "on"},
      {"config only", true, true, false, false, false, "removed"},
      {"candidate only", true, false, true, true, false, "removed"},
      {"bad candidate signature", true, true, true, true, true, "candidate"},
      {"no candidate signature", true, true, true, false, false, "missing"},
      {"complete, no envelope", false, true, true, true, false, no_key},
      {"config only, no envelope", false, true, false, false, false, "removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path dir = tmp.file("p");
    std::optional<ConstraintEnvelope> production;
    if (c.with_envelope) production = small_envelope();
    auto project = created(dir, production);
    fs::create_directory(dir / "shadow");
    ConstraintEnvelope candidate = small_envelope();
    // Makes the candidate differ from the production envelope, so the comparison after a restore
    // shows that the candidate was loaded and not the production one.
    candidate.operational.blocked_actions.push_back("delete");
    if (c.config) {
      ASSERT_TRUE(write_shadow_config(TrustPath::below(dir, "shadow/config.json"), ShadowConfig{}));
    }
    if (c.candidate) {
      ASSERT_TRUE(write_constraint_envelope(TrustPath::below(dir, "shadow/candidate_envelope.json"), candidate));
    }
    if (c.signature) {
      ConstraintEnvelope signed_one = candidate;
      // Signs the envelope without the added "delete" action. The signature is genuine and made by
      // the right key, but it does not cover the candidate on disk.
      if (c.bad_signature) signed_one.operational.blocked_actions.pop_back();
      write_text(dir / "shadow/candidate_envelope.sig", *sign_envelope(*project.authority_signer, signed_one));
    }
    auto opened = TrustProject::load(dir, authority_of(dir));
    if (c.outcome == "on") {
      ASSERT_TRUE(opened) << opened.error().message();
      ASSERT_TRUE(opened->shadow);
      EXPECT_EQ(opened->shadow->candidate, candidate);
      // The restored shadow enforcer must evaluate against the candidate, which blocks "deploy" as
      // the production envelope does.
      EXPECT_EQ(opened->shadow->enforcer->evaluate("deploy", {}), EnforcementVerdict::Blocked);
    } else if (c.outcome == "removed") {
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_FALSE(opened->shadow);
      EXPECT_FALSE(fs::exists(dir / "shadow"));
    } else if (c.outcome == "candidate") {
      EXPECT_TRUE(error_of(opened).starts_with("OVEX error: constraint envelope signature verification failed"));
      // After a failed verification the files stay, so an operator can still examine the candidate
      // that was refused.
      EXPECT_TRUE(fs::exists(dir / "shadow"));
    } else if (c.outcome == "missing") {
      EXPECT_TRUE(error_of(opened).starts_with("OVEX error: shadow candidate envelope signature missing at "));
    } else {
      EXPECT_EQ(error_of(opened), c.outcome);
      EXPECT_TRUE(fs::exists(dir / "shadow"));
    }
  }
}

// The files are complete and correctly signed, so only the config value of zero can be at fault.
// Unlike a bad signature this does not fail the open: shadow mode is switched off, its folder
// removed and the project opens with production enforcement.
TEST(TrustProjectLoad, AShadowConfigTheEnforcerRefusesDisablesShadowMode) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  fs::create_directory(dir / "shadow");
  ShadowConfig config;
  config.max_records = 0;
  ASSERT_TRUE(write_shadow_config(TrustPath::below(dir, "shadow/config.json"), config));
  ASSERT_TRUE(write_constraint_envelope(TrustPath::below(dir, "shadow/candidate_envelope.json"), small_envelope()));
  write_text(dir / "shadow/candidate_envelope.sig", *sign_envelope(*project.authority_signer, small_envelope()));
  auto capture = common::log::CaptureSink::install();
  auto opened = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_FALSE(opened->shadow);
  EXPECT_FALSE(fs::exists(dir / "shadow"));
  // The cause has to reach the log, because the successful open gives the caller no other sign of
  // why shadow mode is off.
  EXPECT_FALSE(capture
                   ->find("failed to restore shadow enforcer, disabling shadow mode: constraint violation: max_records "
                          "must be greater than zero")
                   .empty());
}

}  // namespace
}  // namespace quorvel::zavov_odade
