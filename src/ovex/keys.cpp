/*
 * Turns hexadecimal text into keys and signatures, wraps the Ed25519 primitives in the protocol's
 * own error kinds, and looks up algorithm tokens. Text is checked for length and digits before it
 * fills a fixed-size array. Key pairs come from a seed, either the caller's or a random one that
 * is wiped after use. Token checks all go through one registry lookup, which both the accept
 * decision and the refusal message rely on.
 */
#include "ovex/keys.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "common/ascii.hpp"
#include "common/quote.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::ovex {

namespace {

// A byte shown as a hex decoder shows the character it read: the byte as
// the code point of the same value, in single quotes, escaped as a
// character literal ('\n', '\'', '\u{80}').
std::string quoted_byte(unsigned char c) {
  std::string out = "'";
  switch (c) {
    case '\0': out += "\\0"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += "\\u{";
        if (c >= 0x10) out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
        out += '}';
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        // Code points 0xA0 to 0xFF take two UTF-8 bytes, which keeps the message valid text: 0xE9
        // becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  out += '\'';
  return out;
}

}  // namespace

Result<Signature, std::string> Signature::from_hex(std::string_view text) {
  // Checking the length first keeps text[i + 1] in range and makes the pairs fill all 64 bytes
  // exactly.
  if (text.size() != 128) return Err("expected 128 hex chars, got " + std::to_string(text.size()));
  Signature sig;
  for (std::size_t i = 0; i < 128; i += 2) {
    const int hi = common::hex_digit(text[i]);
    const int lo = common::hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return Err("invalid hex at position " + std::to_string(i) + ": invalid digit found in string");
    // The first digit is the high half: "a3" has hi 10 and lo 3, giving 0xA3.
    sig.bytes[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return sig;
}

std::string Signature::to_hex() const { return canonical::encode_hex(bytes); }

Result<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text) {
  // Characters are checked before anything is kept, as a hex decoder reading
  // the whole text does; an odd length is refused before either.
  if (text.size() % 2 != 0) return Err(std::string("Odd number of digits"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (common::hex_digit(text[i]) < 0) {
      return Err("Invalid character " + quoted_byte(static_cast<unsigned char>(text[i])) + " at position " +
                 std::to_string(i));
    }
  }
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The pass above has already ruled out negative digit values, so the shift and cast need no
    // check here.
    out[i] = static_cast<std::uint8_t>(common::hex_digit(text[2 * i]) << 4 | common::hex_digit(text[2 * i + 1]));
  }
  return out;
}

Result<PublicKey, OvexError> decode_public_key_hex(std::string_view text) {
  auto fail = [](std::string m) { return Err(OvexError(OvexError::SignatureVerification{std::move(m)})); };
  auto bytes = decode_hex(text);
  if (!bytes) return fail("invalid public key hex: " + bytes.error());
  // Must precede the copy below, which writes as many bytes as were decoded into a 32-byte array.
  // A text of 62 digits decodes well but stops here with 31 bytes.
  if (bytes->size() != 32) return fail("public key must be 32 bytes");
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<VerifyingKey, std::string> VerifyingKey::from_bytes(const PublicKey& bytes) {
  // The decoded point serves only as a test; the given bytes are what is stored, so to_hex returns
  // the same encoding that came in.
  if (!common::ed25519::decode_point(bytes)) return Err(std::string(kCannotDecompress));
  return VerifyingKey(bytes);
}

std::string VerifyingKey::to_hex() const { return canonical::encode_hex(bytes_); }

Result<void, OvexError> verify_strict(const Signature& signature, const PublicKey& key, std::string_view message) {
  auto verdict = common::ed25519::verify_strict(key, signature.bytes, message);
  if (!verdict) return Err(OvexError(OvexError::SignatureVerification{"signature error: " + std::string(verdict.error())}));
  return {};
}

Result<void, OvexError> check_signer_key(const PublicKey& key) {
  if (auto point = VerifyingKey::from_bytes(key); !point) {
    return Err(OvexError(OvexError::SignatureVerification{"invalid signer key: " + point.error()}));
  }
  return {};
}

// The point check runs only after a failed verification, so a good signature skips that extra
// decoding. QV_TRY returns the key's error if the key is at fault; otherwise the original verdict
// goes back unchanged.
Result<void, OvexError> verify_signer(const Signature& signature, const PublicKey& key, std::string_view message) {
  auto verdict = verify_strict(signature, key, message);
  if (verdict) return verdict;
  QV_TRY(check_signer_key(key));
  return verdict;
}

Result<KeyPair, OvexError> KeyPair::generate() {
  auto seed = common::ed25519::random_seed();
  if (!seed) return Err(OvexError(OvexError::SigningFailed{seed.error()}));
  auto pair = from_seed(*seed);
  // Wipes this local copy of the seed whether or not from_seed succeeded. It must stay after that
  // call, which still reads the seed, and OPENSSL_cleanse is used because a plain memset of a
  // dying object may be optimized away.
  OPENSSL_cleanse(seed->data(), seed->size());
  return pair;
}

Result<KeyPair, OvexError> KeyPair::from_seed(const common::ed25519::Seed& seed) {
  auto key = common::ed25519::SigningKey::from_seed(seed);
  if (!key) return Err(OvexError(OvexError::SigningFailed{key.error()}));
  return KeyPair(std::move(*key));
}

VerifyingKey KeyPair::verifying_key() const {
  // A key derived from a seed is always a valid point.
  return VerifyingKey(public_key());
}

std::string KeyPair::public_key_hex() const { return canonical::encode_hex(public_key()); }

Result<Signature, OvexError> KeyPair::sign(std::string_view message) const {
  auto sig = key_.sign(message);
  if (!sig) return Err(OvexError(OvexError::SigningFailed{sig.error()}));
  return Signature{*sig};
}

// --- algorithm tokens ---------------------------------------------------------

std::string_view wire_word(AlgorithmStatus status) noexcept {
  switch (status) {
    case AlgorithmStatus::Active: return "active";
    case AlgorithmStatus::Reserved: return "reserved";
    case AlgorithmStatus::ReservedUnregistered: return "reserved-unregistered";
    case AlgorithmStatus::Unregistered: return "unregistered";
  }
  // A value outside the enumerators reads as unregistered, the same word unknown tokens get.
  return "unregistered";
}

AlgorithmStatus AlgorithmId::from_wire_str(std::string_view token) noexcept {
  // Whole tokens are compared, never prefixes, so "ovex-v1.1" does not match the "ovex-v1" entry
  // and comes back as Reserved.
  for (const auto& entry : ALGORITHM_REGISTRY) {
    if (entry.token == token) return entry.status;
  }
  return AlgorithmStatus::Unregistered;
}

// Looks the status up again so that the message can tell a reserved token from an unknown one, and
// copies the active list so the error owns its strings.
AlgorithmIdError AlgorithmIdError::unsupported(std::string_view token) {
  return Unsupported{std::string(token), AlgorithmId::from_wire_str(token),
                     std::vector<std::string>(std::begin(ACTIVE_ALG_IDS), std::end(ACTIVE_ALG_IDS))};
}

std::string AlgorithmIdError::message() const {
  if (const auto* u = get<Unsupported>()) {
    std::string out = "unsupported-algorithm: ";
    common::append_quoted(out, u->algorithm);
    out += " is ";
    out += wire_word(u->status);
    out += "; active tokens are ";
    common::append_quoted_list(out, u->active);
    out += " (OVEX-08 v1.1 \u00a73.3)";
    return out;
  }
  // The detail holds one of two kinds, so once Unsupported is excluded this get cannot return
  // null.
  return "alg_id must be a non-empty string, got " + get<InvalidShape>()->found;
}

// Only Active passes; both reserved statuses are refused like an unknown token. "OVEX-V1" is
// refused too, since case counts in the lookup.
Result<void, AlgorithmIdError> require_active(std::string_view token) {
  if (AlgorithmId::from_wire_str(token) != AlgorithmStatus::Active) return Err(AlgorithmIdError::unsupported(token));
  return {};
}

}  // namespace quorvel::ovex
