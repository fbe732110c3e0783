#include "governance/decision/audit_anchor_chain.hpp"

#include "common/hash.hpp"

namespace quorvel::governance {

Result<CanonicalAnchorEntry, AnchorInputError> canonical_anchor(std::string_view label, AnchorInput input) {
  QV_TRY_ASSIGN(std::string form, AnchorInput::canonical_form(label, input));
  return CanonicalAnchorEntry{std::move(input), common::sha256_hex(form)};
}

std::string_view status_text(AnchorChainStatus status) noexcept {
  switch (status) {
    case AnchorChainStatus::Verified: return "verified";
    case AnchorChainStatus::Failed: return "failed";
    case AnchorChainStatus::NotDetermined: break;
  }
  return "not_determined";
}

AnchorChainVerification verify_anchor_chain(std::span<const CanonicalAnchorEntry> anchors, UtcDateTime now) {
  AnchorChainVerification out;
  out.verified_at = now;
  if (anchors.empty()) return out;
  const auto fail = [&](std::size_t i, std::string reason) {
    out.status = AnchorChainStatus::Failed;
    out.verified_count = i;
    out.broken_at_seq = i;
    out.first_break_reason = "Anchor " + std::to_string(i) + ": " + std::move(reason);
    return out;
  };
  std::string form;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const CanonicalAnchorEntry& anchor = anchors[i];
    form.clear();
    if (auto built = AnchorInput::append_canonical_form(anchor.input.anchor_id, anchor.input, form); !built) {
      return fail(i, "canonical-form build failed: " + built.error().message());
    }
    if (common::sha256_hex(form) != anchor.hash) return fail(i, "hash mismatch");
    const std::string_view expected = i == 0 ? kGenesisPreviousHash : std::string_view(anchors[i - 1].hash);
    if (anchor.input.previous_hash != expected) return fail(i, "previous_hash mismatch");
  }
  out.status = AnchorChainStatus::Verified;
  out.verified_count = anchors.size();
  return out;
}

}  // namespace quorvel::governance
