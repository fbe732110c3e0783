// Passphrase-encrypted files in the age v1 format, written and read here on
// OpenSSL alone, byte-compatible with every age implementation:
//
//   age-encryption.org/v1
//   -> scrypt <salt, 16 bytes> <work factor>
//   <ChaCha20-Poly1305 of the file key under scrypt(passphrase)>
//   --- <HMAC-SHA-256 of the header above under HKDF(file key, "header")>
//   <nonce, 16 bytes><payload: ChaCha20-Poly1305 chunks of 64 KiB>
//
//   QV_TRY_ASSIGN(auto file, age_encrypt(key_bytes, passphrase, {}));
//   auto plain = age_decrypt(file, passphrase, {});   // key_bytes again
//
// Header texts are Base64 without padding, the stanza body wrapped at 64
// columns. The scrypt wrap key is scrypt(passphrase, "age-encryption.org/v1/
// scrypt" || salt, N = 2^work factor, r = 8, p = 1); the payload key
// HKDF-SHA-256(file key, salt = nonce, info "payload"); each chunk's nonce is
// an 11-byte big-endian counter and a last-chunk flag byte.
//
// Decryption refuses, before deriving anything, a work factor above
// max_work_factor (an outside file could otherwise demand hours of CPU and
// gigabytes of memory); the header must hold exactly the one scrypt stanza.
// Failures tell the stage they happened in (reading the header, unwrapping
// the file key and checking the header MAC, reading the payload); their
// texts never carry the passphrase or any key or plaintext byte. Keys and
// the file key are wiped from memory when done with.
//
// Pure functions apart from the operating system's random source; safe
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::ovex::store {

// age's own default: scrypt over 256 MiB, about a second of one core.
inline constexpr std::uint8_t kAgeDefaultWorkFactor = 18;
// The largest work factor a file may ask of a reader: 1 GiB of memory and
// a few seconds, four times what age and this store write (a hostile file
// at 21 would cost 2 GiB and about ten seconds).
inline constexpr std::uint8_t kAgeMaxWorkFactor = 20;

struct AgeEncryptOptions {
  std::uint8_t work_factor = kAgeDefaultWorkFactor;  // 1 to kAgeMaxWorkFactor
};

struct AgeDecryptOptions {
  std::uint8_t max_work_factor = kAgeMaxWorkFactor;
};

// Where decryption failed.
enum class AgeStage : std::uint8_t {
  Header,   // the text header is malformed
  Unwrap,   // wrong passphrase, a refused work factor, a bad header MAC
  Payload,  // the nonce or a chunk is missing, cut or altered
};

struct AgeError {
  AgeStage stage;
  std::string text;
};

// The whole age file for `plaintext`. Fails only when the random source or
// OpenSSL does, or on a work factor outside 1..kAgeMaxWorkFactor.
Result<std::string, std::string> age_encrypt(std::string_view plaintext, std::string_view passphrase,
                                             const AgeEncryptOptions& options);

// The plaintext of an age file encrypted to `passphrase`.
Result<std::string, AgeError> age_decrypt(std::string_view file, std::string_view passphrase,
                                          const AgeDecryptOptions& options);

}  // namespace quorvel::ovex::store
