// Genesis rooting: whether a delegate's genesis record roots its authority
// chain. The chain-owner key the genesis block declares must be a
// well-formed 32-byte Ed25519 key, must be the key of the pair that signs
// it, and a fresh trust chain built on that genesis with that pair must
// verify.
//
//   auto proof = verify_rooted_genesis(genesis, owner_keys);
//   // ok: {verified_genesis_owner = the declared text, spec_version}
//   // 63 hex digits: Unrooted (detail "public_key_hex has an odd number of hex digits")
//   // another key:   Tampered "tampered genesis: the genesis block declares chain-owner key ..."
//
// The declared key is read by decode_genesis_key_hex, this check's own
// reader and deliberately not ovex's strict decode_public_key_hex: two
// bytes at a time from the left, each pair read as a base-16 number that
// may carry one leading "+" ("+f" reads as 15, "-f" does not read), so
// records written by other implementations under that rule keep rooting.
// A pair that is not two whole characters (the text ends after one byte,
// or the pair would cut a UTF-8 character) is "public_key_hex has an odd
// number of hex digits", one that does not read "public_key_hex is not
// valid hex: invalid digit found in string"; the first failing pair
// decides. The length and the key comparison come after.
//
// rooted_genesis builds the smallest genesis that roots in a key pair: org
// "org-delegate-spine", the pair's key as 64 lower-case hex digits, one
// LlmCall capability, every permission off, no tools, a 4096-token
// context, no metadata, seed capabilities ["cap.seed"]. Nothing is signed:
// the record roots because it names the pair's own key, so verifying it
// proves that the declared key is the supplied pair's, not that anyone
// signed the record.
//
// Pure functions (the trust chain is built and dropped inside the call); any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "delegate/delegate_error.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::delegate {

// A delegate's genesis: the trust protocol's genesis block, the Delegate
// protocol version it was minted under and its seed capabilities.
struct DelegateGenesisRecord {
  ovex::records::GenesisBlock block;
  std::string spec_version;
  std::vector<std::string> capabilities;
  friend bool operator==(const DelegateGenesisRecord&, const DelegateGenesisRecord&) = default;
};

// What a successful rooting proves: the owner key as the genesis declares
// it, and the protocol version.
struct RehydrationProof {
  std::string verified_genesis_owner;
  std::string spec_version;
  friend bool operator==(const RehydrationProof&, const RehydrationProof&) = default;
};

inline constexpr std::string_view kRootedGenesisOrgId = "org-delegate-spine";
inline constexpr std::string_view kDefaultDelegateVersion = "delegate-spec-1.0";

// The genesis of the front comment, created at `created_at`; `spec_version`
// is kept as given (the empty text too).
DelegateGenesisRecord rooted_genesis(const ovex::KeyPair& owner, std::string spec_version,
                                     ovex::records::UtcDateTime created_at);

// The bytes of a declared key text, or the detail text of the first
// failing pair (front comment).
Result<std::vector<std::uint8_t>, std::string> decode_genesis_key_hex(std::string_view text);

// In order: Unrooted "public_key_hex is empty -- no chain-owner key
// declared", the decoder's detail, "public_key_hex decodes to N bytes, want
// 32 for an Ed25519 public key"; Tampered; ChainIntegrity around the trust
// chain's error.
Result<RehydrationProof, GenesisRootingError> verify_rooted_genesis(const DelegateGenesisRecord& genesis,
                                                                    const ovex::KeyPair& owner);

}  // namespace quorvel::delegate
