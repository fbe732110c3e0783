// The authority signatures that bind a trust directory to a key kept
// outside it: the genesis block's (`genesis-authority.sig`) and the
// constraint envelopes' (`constraint-envelope.sig`,
// `shadow/candidate_envelope.sig`); the labelled reader of those files;
// the non-fatal binding check of a project opened without an envelope;
// and the resolution of the authority verifying key.
//
//   auto key = resolve_authority_key(AuthorityKeySource::variable(kAuthorityPubkeyVariable));
//   QV_TRY(key);
//   const bool bound = check_genesis_binding(dir, genesis, source);  // logs, never fails
//
// Signature files are 128 lowercase hexadecimal characters, no newline:
// over the canonical JSON of the genesis block (ovex::canonical's form of
// its six members, so the file's layout plays no role), or over the 64
// ASCII characters of an envelope's envelope_hash. Every check goes
// through ovex::verify_strict (S below the group order; small-order and
// non-canonical keys and R refused). No key material reaches a message.
//
// Pure apart from the file access, the environment and the log; any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "ovex/keys.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/genesis.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

inline constexpr std::string_view kAuthorityPubkeyVariable = "ZAVOV_ODADE_AUTHORITY_PUBKEY";
inline constexpr std::string_view kGenesisSignatureLabel = "genesis authority";
inline constexpr std::string_view kEnvelopeSignatureLabel = "constraint envelope";
inline constexpr std::string_view kCandidateSignatureLabel = "shadow candidate envelope";

// Where the authority verifying key comes from: a key the host supplies,
// or the name of an environment variable holding it in hexadecimal.
struct AuthorityKeySource {
  std::variant<ovex::VerifyingKey, std::string> from;

  static AuthorityKeySource key(ovex::VerifyingKey key) { return {std::move(key)}; }
  static AuthorityKeySource variable(std::string_view name) { return {std::string(name)}; }
};

// The supplied key; none when the variable is unset, not UTF-8 or blank
// after trimming; else the trimmed text decoded (either case). Ovex
// "authority public key is not valid hex: <why>", "authority public key
// has wrong length: expected 32 bytes, got <n>" or "authority public key
// is not a valid Ed25519 point: <why>".
Result<std::optional<ovex::VerifyingKey>, TrustDirectoryError> resolve_authority_key(const AuthorityKeySource& source);

// The 128-character signature over the block's canonical JSON. Ovex
// "failed to canonicalize genesis block: <why>" for a text that is not
// UTF-8, or the signing library's failure.
Result<std::string, TrustDirectoryError> sign_genesis_block(const ovex::KeyPair& authority, const GenesisBlock& block);

// The 128-character signature over the envelope's envelope_hash text; only
// the signing library can fail (Ovex).
Result<std::string, TrustDirectoryError> sign_envelope(const ovex::KeyPair& authority,
                                                       const ConstraintEnvelope& envelope);

// The file's text, untrimmed. Ovex "<label> signature missing at <path>
// (store tamper or unsigned legacy project — enforcement fails closed):
// <read error>" when locking::read_no_follow fails (a link there
// included), "<label> signature is not UTF-8: <why>" otherwise.
Result<std::string, TrustDirectoryError> read_signature_file(const TrustPath& path, std::string_view label);

// Checks the signature text (trimmed of white space) over the block's
// canonical JSON: Ovex "genesis authority signature is malformed: <why>"
// when it is not 128 hexadecimal digits, "genesis authority signature
// verification failed (store tamper?): <why>" when it does not verify, or
// the canonicalisation failure of sign_genesis_block.
Result<void, TrustDirectoryError> verify_genesis_signature(const ovex::VerifyingKey& authority,
                                                           const GenesisBlock& block,
                                                           std::string_view signature_text);

// Whether the project's genesis block carries an authority signature that
// verifies under the source's key. False without logging when
// `genesis-authority.sig` is not there or no key resolves; false with a
// WARN under "zavov_odade::project" when the key fails to resolve, the
// file cannot be read or the signature does not verify. Never fails.
bool check_genesis_binding(const std::filesystem::path& project_dir, const GenesisBlock& block,
                           const AuthorityKeySource& source);

}  // namespace quorvel::zavov_odade
