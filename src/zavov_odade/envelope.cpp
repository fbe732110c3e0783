/*
 * Reads, writes, hashes and verifies constraint envelopes, and settles an interrupted replacement
 * of an envelope and its signature. Parsing and file writing go through the shared record helpers,
 * while the hash covers only the five dimensions. A signature check recomputes that hash from the
 * parsed envelope, and recovery builds on both: it parses the staged envelope and publishes it
 * only if the published signature verifies.
 */
#include "zavov_odade/envelope.hpp"

#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

Result<ConstraintEnvelope, TrustDirectoryError> read_envelope_json(std::string_view bytes) {
  return parse_record_file<ConstraintEnvelope>(bytes);
}

Result<ConstraintEnvelope, core::json::Error> deserialize_envelope(core::json::Reader& reader) {
  ConstraintEnvelope out;
  QV_TRY(ovex::records::read_json(reader, out));
  return out;
}

Result<std::string, TrustDirectoryError> write_envelope_json(const ConstraintEnvelope& envelope,
                                                             ovex::records::TextLayout layout) {
  auto text = ovex::records::to_text(envelope, layout);
  // The text writer has its own error type, so a failure is converted to the directory's error
  // here.
  if (!text) return Err(writer_error(text.error()));
  return std::move(text).value();
}

Result<void, TrustDirectoryError> write_constraint_envelope(const TrustPath& path, const ConstraintEnvelope& envelope) {
  return write_record_file(path, envelope);
}

std::string envelope_hash(const ConstraintEnvelope& envelope) {
  // The five dimensions walked straight into canonical text, keys in byte
  // order, without building the value tree.
  ovex::records::CanonicalTextWriter w;
  // The keys must stay in this order, which differs from the member table's. Moving one changes
  // every hash, and signatures made over the old text would stop verifying.
  w.begin_object();
  w.key("communication");
  ovex::records::write_value(w, envelope.communication);
  w.key("data_access");
  ovex::records::write_value(w, envelope.data_access);
  w.key("financial");
  ovex::records::write_value(w, envelope.financial);
  w.key("operational");
  ovex::records::write_value(w, envelope.operational);
  w.key("temporal");
  ovex::records::write_value(w, envelope.temporal);
  w.end();
  return canonical::content_hash_of_text(w.take());
}

Result<void, TrustDirectoryError> verify_envelope_signature(const ConstraintEnvelope& envelope,
                                                            const ovex::VerifyingKey& authority,
                                                            std::string_view signature_text) {
  auto signature = ovex::Signature::from_hex(common::trim_white_space(signature_text));
  if (!signature) {
    return Err(TrustDirectoryError(
        TrustDirectoryError::Ovex{"constraint envelope signature is malformed: " + signature.error()}));
  }
  // The signed message is the hash text, so the layout of the envelope's file and its signer
  // fields have no effect on the verdict.
  const std::string hash = envelope_hash(envelope);
  if (auto verdict = ovex::verify_strict(*signature, authority.bytes(), hash); !verdict) {
    return Err(TrustDirectoryError(TrustDirectoryError::Ovex{
        "constraint envelope signature verification failed (store tamper?): " + verdict.error().message()}));
  }
  return {};
}

Result<void, TrustDirectoryError> recover_pending_envelope_pair(const TrustPath& envelope, const TrustPath& signature,
                                                                const ovex::VerifyingKey& authority) {
  const TrustPath staged_envelope = envelope.with_suffix(".pending");
  const TrustPath staged_signature = signature.with_suffix(".pending");
  const bool have_envelope = locking::exists(staged_envelope);
  if (locking::exists(staged_signature)) {
    // Nothing was published yet, or only the staged envelope was lost:
    // either way the staged copies are not a pair that was signed.
    if (have_envelope) remove_path_best_effort(staged_envelope);
    // The staged signature goes last. If the run stops between the two removals, the next call
    // still finds it and discards again, instead of taking a lone staged envelope for a
    // half-published pair.
    remove_path_best_effort(staged_signature);
    return {};
  }
  if (!have_envelope) return {};
  // The signature was published, the envelope not: publish it only if the
  // published signature is over it.
  auto publishable = [&]() {
    // Every failure in this check, from an absent file to unparsable JSON, counts as not
    // publishable, so the staged envelope is discarded rather than an error returned.
    if (!locking::exists(envelope) || !locking::exists(signature)) return false;
    auto staged = locking::read_no_follow(staged_envelope);
    auto signature_bytes = locking::read_no_follow(signature);
    if (!staged || !signature_bytes) return false;
    auto parsed = read_envelope_json(*staged);
    if (!parsed || !common::is_valid_utf8(*signature_bytes)) return false;
    return verify_envelope_signature(*parsed, authority, *signature_bytes).ok();
  };
  if (!publishable()) {
    remove_path_best_effort(staged_envelope);
    return {};
  }
  return locking::rename_over(staged_envelope, envelope);
}

}  // namespace quorvel::zavov_odade
