// The project's trust posture: read from the manifest, moved one level at a
// time with a signed "posture_transition" anchor.
#include <array>
#include <cctype>

#include "common/log.hpp"
#include "common/uuid.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/project/write_section.hpp"

namespace quorvel::zavov_odade {
namespace {

using Error = TrustDirectoryError;
using ovex::posture::PostureStoreError;
using ovex::records::PostureLevel;
using namespace project_detail;

// The candidates posture_of tries. Their order here does not affect which moves are allowed;
// one_level_apart works on the enum values.
constexpr std::array kLevels = {TrustLevel::Untrusted, TrustLevel::Restricted, TrustLevel::Supervised,
                                TrustLevel::Autonomous, TrustLevel::Full};
constexpr std::string_view kStoreSource = "trust_project.transition_posture";

// Accepts the exact name or its all-lowercase form: "Supervised" and "supervised" match,
// "SUPERVISED" does not. Missing and unknown text both give nullopt.
std::optional<TrustLevel> posture_of(const ProjectManifest& manifest) {
  if (!manifest.trust_posture) return std::nullopt;
  const std::string_view text = *manifest.trust_posture;
  for (TrustLevel level : kLevels) {
    const std::string_view name = posture_level_name(level);
    if (text == name) return level;
    // The equal sizes, tested first, make text[0] valid even when the manifest holds an empty
    // string. The cast is needed because std::tolower is undefined for negative char values.
    if (text.size() == name.size() && std::tolower(static_cast<unsigned char>(name[0])) == text[0] &&
        text.substr(1) == name.substr(1)) {
      return level;  // the all-lowercase spelling: every name has one capital, its first letter
    }
  }
  return std::nullopt;
}

// The state machine's map: exactly one level up or down.
bool one_level_apart(TrustLevel from, TrustLevel to) {
  // One step up gives 1 and one step down gives -1. Staying gives 0 and skipping a level gives 2
  // or -2, and these are refused.
  const int d = static_cast<int>(to) - static_cast<int>(from);
  return d == 1 || d == -1;
}

Error invalid_transition(TrustLevel from, TrustLevel to) {
  return Error(Error::InvalidPostureTransition{std::string(posture_level_name(from)),
                                               std::string(posture_level_name(to))});
}

// The store counts levels from 1.
PostureLevel store_level(TrustLevel level) { return static_cast<PostureLevel>(static_cast<int>(level) + 1); }

// These two kinds mean the store declines the move for now, so they are reported as an invalid
// transition. Other kinds are reported as store errors.
bool is_upgrade_refusal(const PostureStoreError& e) {
  using K = PostureStoreError::Kind;
  return e.kind() == K::CoolingOff || e.kind() == K::RerozaedTimeUnavailable;
}

}  // namespace

// Reads the manifest held in memory, which may lag behind the disk until the state is reloaded.
std::optional<TrustLevel> TrustProject::posture() const { return posture_of(manifest); }

// Checks the move against the loaded state, then again under the write section against the disk,
// and only then signs and commits an anchor. Success without a new anchor means the project was
// already at the target.
Result<void, Error> TrustProject::transition_posture(TrustLevel target, std::string_view reason) {
  const TrustLevel loaded = posture().value_or(TrustLevel::Supervised);
  // Tested before the signer, so asking for the current level succeeds even in a project that
  // cannot sign.
  if (target == loaded) return {};
  if (!operational_signer) return Err(key_not_found(operational_key_missing_text("record a posture transition")));
  if (!one_level_apart(loaded, target)) return Err(invalid_transition(loaded, target));

  // Entered before the reload and held until return, so the posture read next is still the current
  // one when the anchor is committed.
  QV_TRY_ASSIGN(WriteSection section, enter_write_section(*this));
  QV_TRY(reload_state());
  // Another process may have moved the posture since this value loaded it:
  // the rule holds against what is on disk now.
  const TrustLevel current = posture().value_or(TrustLevel::Supervised);
  // Another process has already made this move; a second anchor would record a transition that did
  // not happen.
  if (target == current) return {};
  if (!one_level_apart(current, target)) return Err(invalid_transition(current, target));

  const std::string tenant = manifest.project_name;
  const std::string agent = manifest.author;
  // Asked before anything is signed, so a refusal leaves no anchor behind.
  if (auto allowed = posture_store->check_upgrade(tenant, agent, store_level(target), std::nullopt); !allowed) {
    if (is_upgrade_refusal(allowed.error())) return Err(invalid_transition(current, target));
    return Err(Error(Error::PostureStore{allowed.error().message()}));
  }

  const JsonValue record = posture_transition_value(current, target, reason);
  QV_TRY_ASSIGN(AnchorRecord anchor, sign_anchor(*this, anchor_kinds::kPostureTransition,
                                                 posture_record_id(current, target), canonical::content_hash(record)));
  // Passes the level's name in the spelling that posture_of matches exactly when it is read back.
  QV_TRY(commit_anchor(*this, anchor, nullptr, std::string(posture_level_name(target))));

  ovex::posture::PostureEvidence evidence{
      .tenant_id = tenant,
      .agent_id = agent,
      .summary = std::string(kStoreSource),
      .references = {common::uuid_v4()},
      .attributes = {record.as_object()->begin(), record.as_object()->end()},
  };
  // Comes after the commit, so the store never records a move that was not anchored. A failure is
  // only logged, since the transition itself already stands.
  if (auto stored = posture_store->record_posture(tenant, agent, store_level(target), evidence, std::nullopt);
      !stored) {
    common::log::warn(kProjectLogTarget, "PostureStore.record_posture failed; manifest + audit anchor still authoritative",
                      {{"target", "zavov_odade.posture_store"},
                       {"error", stored.error().message()},
                       {"tenant_id", tenant},
                       {"agent_id", agent}});
  }
  return {};
}

}  // namespace quorvel::zavov_odade
