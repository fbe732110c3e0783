/*
 * Signs genesis blocks and envelopes for the authority, checks the genesis signature, and finds
 * the key to check it with. Signing and checking a genesis block take their message from one
 * helper, so both work on the same bytes. The binding check runs the other steps in order:
 * signature file present, key resolved, text read, signature verified; a stop at any of them gives
 * false. The other functions hand failures back as Ovex errors, and no state is kept between
 * calls.
 */
#include "zavov_odade/authority.hpp"

#include <cstdlib>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::zavov_odade {
namespace {

constexpr std::string_view kProjectTarget = "zavov_odade::project";

TrustDirectoryError ovex_error(std::string text) { return TrustDirectoryError(TrustDirectoryError::Ovex{std::move(text)}); }

// A change to the text this yields would make genesis signatures already on disk stop verifying.
Result<std::string, TrustDirectoryError> canonical_genesis(const GenesisBlock& block) {
  auto text = ovex::records::to_canonical_text(block);
  if (!text) return Err(ovex_error("failed to canonicalize genesis block: " + text.error().message()));
  return std::move(text).value();
}

Result<std::string, TrustDirectoryError> signature_text(const ovex::KeyPair& key, std::string_view message) {
  auto signature = key.sign(message);
  if (!signature) return Err(ovex_error(signature.error().message()));
  return signature->to_hex();
}

}  // namespace

// An empty optional means no key was supplied and is no error; a UTF-8 text that is not blank but
// does not decode to a key is one, so a mistyped key is not taken for an absent one.
Result<std::optional<ovex::VerifyingKey>, TrustDirectoryError> resolve_authority_key(const AuthorityKeySource& source) {
  if (const auto* key = std::get_if<ovex::VerifyingKey>(&source.from)) return std::optional<ovex::VerifyingKey>(*key);
  const char* raw = std::getenv(std::get<std::string>(source.from).c_str());
  if (raw == nullptr || !common::is_valid_utf8(raw)) return std::optional<ovex::VerifyingKey>();
  const std::string_view text = common::trim_white_space(raw);
  if (text.empty()) return std::optional<ovex::VerifyingKey>();
  auto bytes = ovex::records::decode_hex_digest(text);
  // The two failures are told apart by the decoder's wording, so a change to that message would
  // send a wrong length to the hex branch.
  if (!bytes) {
    // The decoder checks the digits before the length; only the length
    // failure names a byte count.
    if (bytes.error().starts_with("expected 32 bytes")) {
      // Two digits make a byte: 62 valid digits are reported as 31 bytes.
      return Err(ovex_error("authority public key has wrong length: expected 32 bytes, got " +
                            std::to_string(text.size() / 2)));
    }
    return Err(ovex_error("authority public key is not valid hex: " + bytes.error()));
  }
  auto key = ovex::VerifyingKey::from_bytes(*bytes);
  if (!key) return Err(ovex_error("authority public key is not a valid Ed25519 point: " + key.error()));
  return std::optional<ovex::VerifyingKey>(std::move(key).value());
}

Result<std::string, TrustDirectoryError> sign_genesis_block(const ovex::KeyPair& authority, const GenesisBlock& block) {
  QV_TRY_ASSIGN(std::string canonical, canonical_genesis(block));
  return signature_text(authority, canonical);
}

Result<std::string, TrustDirectoryError> sign_envelope(const ovex::KeyPair& authority,
                                                       const ConstraintEnvelope& envelope) {
  // The message is the hash text itself, so unlike for the genesis block there is no
  // canonicalisation error to pass on.
  return signature_text(authority, envelope_hash(envelope));
}

Result<std::string, TrustDirectoryError> read_signature_file(const TrustPath& path, std::string_view label) {
  auto bytes = locking::read_no_follow(path);
  if (!bytes) {
    return Err(ovex_error(std::string(label) + " signature missing at " + path.text() +
                          " (store tamper or unsigned legacy project — enforcement fails closed): " +
                          bytes.error().message()));
  }
  if (const auto fault = common::first_utf8_fault(*bytes)) {
    return Err(ovex_error(std::string(label) + " signature is not UTF-8: " + common::describe_utf8_fault(*fault)));
  }
  return std::move(bytes).value();
}

Result<void, TrustDirectoryError> verify_genesis_signature(const ovex::VerifyingKey& authority,
                                                           const GenesisBlock& block,
                                                           std::string_view signature_text) {
  // Built before the signature is parsed, so a block that cannot be canonicalised is reported
  // first, even when the signature is malformed too.
  QV_TRY_ASSIGN(std::string canonical, canonical_genesis(block));
  // Trimming lets a file that ends in a newline verify, since read_signature_file returns the text
  // as stored.
  auto signature = ovex::Signature::from_hex(common::trim_white_space(signature_text));
  if (!signature) return Err(ovex_error("genesis authority signature is malformed: " + signature.error()));
  if (auto verdict = ovex::verify_strict(*signature, authority.bytes(), canonical); !verdict) {
    return Err(ovex_error("genesis authority signature verification failed (store tamper?): " +
                          verdict.error().message()));
  }
  return {};
}

bool check_genesis_binding(const std::filesystem::path& project_dir, const GenesisBlock& block,
                           const AuthorityKeySource& source) {
  // Presence is tested before the key is resolved, so a project without a signature file gives
  // false without a look at the key source or a log line.
  const TrustPath signature_path = TrustPath::below(project_dir, "genesis-authority.sig");
  // A link in its place counts as present, so that it is reported below.
  if (!locking::exists(signature_path)) return false;
  const std::string dir_text = TrustPath::own(project_dir).text();
  auto key = resolve_authority_key(source);
  if (!key) {
    common::log::warn(kProjectTarget,
                      "authority key could not be resolved while checking the genesis binding of " + dir_text +
                          ": " + key.error().message() + ". Treating the operational identity as UNVERIFIED.",
                      {{"trust_dir", dir_text}, {"error", key.error().message()}});
    return false;
  }
  // No key was supplied, which is an ordinary case and stays silent; an unusable key was logged
  // above.
  if (!*key) return false;
  // The file can vanish after the presence test; the read then fails and is logged like any other
  // read failure.
  auto text = read_signature_file(signature_path, kGenesisSignatureLabel);
  if (!text) {
    common::log::warn(kProjectTarget,
                      "genesis authority signature at " + signature_path.text() + " could not be read: " +
                          text.error().message() + ". Treating the operational identity as UNVERIFIED.",
                      {{"path", signature_path.text()}, {"error", text.error().message()}});
    return false;
  }
  // The first dereference opens the Result and the second the optional; both were checked above.
  if (auto verdict = verify_genesis_signature(**key, block, *text); !verdict) {
    common::log::warn(
        kProjectTarget,
        "genesis authority signature for " + dir_text + " did NOT verify under the supplied authority key: " +
            verdict.error().message() +
            ". This is expected when the launch pin belongs to a different project; it is also what a fabricated "
            "trust directory looks like. Treating the operational identity as UNVERIFIED — operations that bind a "
            "process-global signing key are refused.",
        {{"trust_dir", dir_text}, {"error", verdict.error().message()}});
    return false;
  }
  return true;
}

}  // namespace quorvel::zavov_odade
