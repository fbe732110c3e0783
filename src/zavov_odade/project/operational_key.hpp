// The operational signing key of a trust directory: the Ed25519 key that
// signs every audit anchor, held only in memory, and the sources a process
// may take it from (the environment, a key file, or a key already built).
//
//   auto key = OperationalKey::from_source(KeySource::environment());
//   QV_TRY(key);                      // KeyNotFound naming the source, never the key
//   if (*key) signature = (**key).sign(record_hash);
//
// Key text is 64 hexadecimal digits (either case) of the 32-byte seed,
// surrounding white space allowed. A key file is a regular file of the
// process's effective user with no group or other permission bit, at most
// 4096 bytes of UTF-8. It is opened O_NONBLOCK | O_CLOEXEC and judged by
// fstat before anything is read, so a FIFO or device named there is
// refused at once instead of blocking the caller.
//
// Every buffer that held key text or seed bytes is wiped (sodium_memzero)
// before it is released, on success and on failure; the seed of a built
// key lives in libsodium's guarded memory and is wiped when the last copy
// of the key goes. Messages name the source (variable name, the key file's
// canonical path, "the caller-supplied hex key"), never the text.
//
// An OperationalKey is immutable and shared (std::shared_ptr) between the
// project and whoever supplied it; signing from many threads at once is
// safe. The free functions read the environment and files only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/ed25519.hpp"
#include "common/result.hpp"
#include "ovex/keys.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {

inline constexpr std::string_view kOperationalKeyVariable = "ZAVOV_ODADE_OPERATIONAL_KEY";
inline constexpr std::string_view kOperationalKeyFileVariable = "ZAVOV_ODADE_OPERATIONAL_KEY_FILE";
// The label of a key handed over in a call rather than by a source.
inline constexpr std::string_view kCallerKeyLabel = "the caller-supplied hex key";
// The largest key file read as key material.
inline constexpr std::size_t kMaxKeyFileBytes = 4096;

struct KeySource;

class OperationalKey {
 public:
  // The source's key, none when it holds none. Environment: the hex
  // variable when set, UTF-8 and not blank after trimming (its error is
  // returned, the file is then not consulted; the label is the variable's
  // name), else the key-file variable when set, UTF-8 and not blank (the
  // trimmed path read with read_operational_key_file), else none.
  static Result<std::optional<std::shared_ptr<const OperationalKey>>, TrustDirectoryError> from_source(
      const KeySource& source);

  // The key of the seed; the caller wipes its own copy. Ovex with the
  // signing library's text when no key can be made.
  static Result<std::shared_ptr<const OperationalKey>, TrustDirectoryError> from_seed(
      const common::ed25519::Seed& seed);
  // A key from 32 bytes of the operating system's random source.
  static Result<std::shared_ptr<const OperationalKey>, TrustDirectoryError> generate();

  const ovex::KeyPair& key_pair() const noexcept { return pair_; }
  const ovex::PublicKey& public_key() const noexcept { return pair_.public_key(); }
  // The signature of `message` as 128 lowercase hexadecimal digits; Ovex
  // with the library's text if signing fails.
  Result<std::string, TrustDirectoryError> sign_hex(std::string_view message) const;
  // The seed as 64 lowercase hexadecimal digits, for the one export the
  // creating process may make.
  std::string seed_hex() const;

  struct GuardedSeed;
  OperationalKey(ovex::KeyPair pair, std::shared_ptr<GuardedSeed> seed)
      : pair_(std::move(pair)), seed_(std::move(seed)) {}

 private:
  ovex::KeyPair pair_;
  std::shared_ptr<GuardedSeed> seed_;
};

using SharedOperationalKey = std::shared_ptr<const OperationalKey>;

// Where an operational key comes from.
struct KeySource {
  // Two variables: the hex variable wins over the key-file variable.
  struct Environment {
    std::string hex_variable{kOperationalKeyVariable};
    std::string file_variable{kOperationalKeyFileVariable};
  };
  struct File {
    std::filesystem::path path;
  };
  std::variant<Environment, File, SharedOperationalKey> from;

  static KeySource environment() { return {Environment{}}; }
  static KeySource file(std::filesystem::path path) { return {File{std::move(path)}}; }
  static KeySource key(SharedOperationalKey key) { return {std::move(key)}; }
};

// The key in `text` (64 hexadecimal digits, not trimmed here). KeyNotFound
// "operational signing key from <label> is not valid hex (expected 64 hex
// characters = 32 bytes). The offending value is not echoed — it is key
// material." for an odd length or a non-hex character, "operational
// signing key from <label> has the wrong length: expected 32 bytes (64 hex
// characters), got <n>" for another even length.
Result<SharedOperationalKey, TrustDirectoryError> parse_operational_key_hex(std::string_view text,
                                                                            std::string_view label);

// The key in a key file, checked in this order, each a KeyNotFound naming
// the file (its canonical path, or the path as given when that fails):
// "... cannot be opened: <os error>" (the path as given), "... cannot be
// inspected: ...", "... is not a regular file; refusing to read private
// key material", "... is group/world-accessible (mode 0640); refusing to
// read private key material. Run: chmod 600 <path>", "... is owned by uid
// U but this process runs as uid E; refusing to read private key material
// owned by another user", "... cannot be read: <why>" (an os error, or
// "stream did not contain valid UTF-8"), "... exceeds 4096 bytes; a key
// file holds 64 hex characters. Refusing to read it as private key
// material.", then parse_operational_key_hex of the trimmed text.
Result<SharedOperationalKey, TrustDirectoryError> read_operational_key_file(const std::filesystem::path& path);

}  // namespace quorvel::zavov_odade
