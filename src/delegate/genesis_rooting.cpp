/*
 * Builds a genesis record that declares an owner's public key, and checks that a given record is
 * rooted in that owner. Verification goes from cheap to costly: the declared hex is decoded, its
 * length and bytes are compared with the owner's key, and only then is a chain signed and
 * verified. Each stage has its own kind of error, so a caller can tell an unusable key from a
 * different one or a chain failure.
 */
#include "delegate/genesis_rooting.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "ovex/canonical.hpp"
#include "ovex/chain/tulm_chain.hpp"

namespace quorvel::delegate {

namespace {

// A UTF-8 continuation byte has the top bits 10, so masking with 0xC0 gives 0x80 inside a
// character. The end of the text counts as a boundary.
bool char_boundary(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// One pair as an unsigned base-16 number: an optional "+", then digits.
std::optional<std::uint8_t> read_pair(std::string_view pair) {
  // Needs a non-empty pair. "+f" reads as 15, while "++" fails on its second character.
  if (pair.front() == '+') pair.remove_prefix(1);
  if (pair.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : pair) {
    const int d = common::hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint8_t>(value);
}

GenesisRootingError unrooted(std::string detail) {
  return GenesisRootingError(GenesisRootingError::Unrooted{std::move(detail)});
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> decode_genesis_key_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // A pair that would cut a multi-byte character in two gets the same error as a missing last
    // digit.
    if (i + 2 > text.size() || !char_boundary(text, i) || !char_boundary(text, i + 2)) {
      return Err(std::string("public_key_hex has an odd number of hex digits"));
    }
    const std::optional<std::uint8_t> byte = read_pair(text.substr(i, 2));
    if (!byte) return Err(std::string("public_key_hex is not valid hex: invalid digit found in string"));
    out.push_back(*byte);
  }
  return out;
}

DelegateGenesisRecord rooted_genesis(const ovex::KeyPair& owner, std::string spec_version,
                                     ovex::records::UtcDateTime created_at) {
  DelegateGenesisRecord g;
  g.block.org_id = std::string(kRootedGenesisOrgId);
  g.block.public_key_hex = owner.public_key_hex();
  g.block.created_at = created_at;
  g.block.capabilities = {ovex::records::Capability::LlmCall};
  g.block.constraints.max_context_tokens = 4096;
  g.block.constraints.allowed_tools = std::vector<std::string>{};
  g.spec_version = std::move(spec_version);
  g.capabilities = {"cap.seed"};
  return g;
}

Result<RehydrationProof, GenesisRootingError> verify_rooted_genesis(const DelegateGenesisRecord& genesis,
                                                                    const ovex::KeyPair& owner) {
  const std::string& declared = genesis.block.public_key_hex;
  if (declared.empty()) return Err(unrooted("public_key_hex is empty -- no chain-owner key declared"));
  auto bytes = decode_genesis_key_hex(declared);
  if (!bytes) return Err(unrooted(std::move(bytes).error()));
  // Must precede the comparison, which reads as many key bytes as were decoded; a shorter value
  // could otherwise match as a mere prefix.
  if (bytes->size() != 32) {
    return Err(unrooted("public_key_hex decodes to " + std::to_string(bytes->size()) +
                        " bytes, want 32 for an Ed25519 public key"));
  }
  const ovex::PublicKey& key = owner.public_key();
  if (!std::equal(bytes->begin(), bytes->end(), key.begin())) {
    return Err(GenesisRootingError(GenesisRootingError::Tampered{declared, ovex::canonical::encode_hex(key)}));
  }
  ovex::chain::TulmChain chain(owner);
  chain.set_genesis(genesis.block);
  // verify runs only if signing succeeded, and either failure leaves its error in `rooted` for the
  // one return below.
  auto rooted = chain.sign_genesis();
  if (rooted) rooted = chain.verify();
  if (!rooted) return Err(GenesisRootingError(GenesisRootingError::ChainIntegrity{std::move(rooted).error()}));
  return RehydrationProof{declared, genesis.spec_version};
}

}  // namespace quorvel::delegate
