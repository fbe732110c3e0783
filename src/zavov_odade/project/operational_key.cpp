/*
 * Obtains an Ed25519 signing key from a seed, hex text, a file, the environment or an already
 * built key, and hands it out as a shared immutable object. The paths converge: from_source picks
 * the origin, read_operational_key_file checks the file and trims its text,
 * parse_operational_key_hex decodes it, and from_seed builds the key pair with a guarded copy of
 * the seed. An already built key skips this path and is passed on as it is. Local buffers holding
 * key material are paired with a scope guard that zeroes them after the result has been formed, so
 * early returns need no cleanup of their own.
 */
#include "zavov_odade/project/operational_key.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::zavov_odade {

// The seed in libsodium's guarded allocation, wiped by sodium_free.
struct OperationalKey::GuardedSeed {
  unsigned char* bytes;
  explicit GuardedSeed(unsigned char* allocated) : bytes(allocated) {}
  ~GuardedSeed() { sodium_free(bytes); }
  // A copy would hold the same pointer and free it a second time, so ownership is shared through
  // std::shared_ptr instead.
  GuardedSeed(const GuardedSeed&) = delete;
  GuardedSeed& operator=(const GuardedSeed&) = delete;
};

namespace {

TrustDirectoryError key_not_found(std::string text) {
  return TrustDirectoryError(TrustDirectoryError::KeyNotFound{std::move(text)});
}

// The system's description of an error number, as Io prints it.
std::string os_text(int error_number) {
  // For example, error number 2 on Linux gives "No such file or directory (os error 2)".
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

// Wipes a buffer of key material when it goes, whatever path is taken.
template <class Buffer>
struct Wipe {
  // A reference, so the buffer must be declared before its guard and outlive it. The size is read
  // at destruction: a buffer shrunk in the meantime would be wiped only up to its new size.
  Buffer& buffer;
  ~Wipe() { sodium_memzero(buffer.data(), buffer.size()); }
};

// Closes a descriptor when it goes.
struct Fd {
  int fd;
  ~Fd() {
    // A failed open leaves -1 here, which lets the guard be built before the result is checked.
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<SharedOperationalKey, TrustDirectoryError> OperationalKey::from_seed(const common::ed25519::Seed& seed) {
  auto pair = ovex::KeyPair::from_seed(seed);
  if (!pair) return Err(TrustDirectoryError(TrustDirectoryError::Ovex{pair.error().message()}));
  // sodium_malloc needs an initialised library. sodium_init may be called repeatedly and gives 1
  // when the work was already done, so only a negative result counts as failure.
  void* allocated = sodium_init() < 0 ? nullptr : sodium_malloc(32);
  if (allocated == nullptr) {
    return Err(TrustDirectoryError(TrustDirectoryError::Ovex{"no guarded memory for the signing key"}));
  }
  // The allocation gets its owner before the seed is copied in, so sodium_free runs when the last
  // reference goes.
  auto guarded = std::make_shared<GuardedSeed>(static_cast<unsigned char*>(allocated));
  std::memcpy(guarded->bytes, seed.data(), seed.size());
  return std::make_shared<const OperationalKey>(std::move(pair).value(), std::move(guarded));
}

Result<SharedOperationalKey, TrustDirectoryError> OperationalKey::generate() {
  auto seed = common::ed25519::random_seed();
  if (!seed) return Err(TrustDirectoryError(TrustDirectoryError::Ovex{seed.error()}));
  // Declared only after the error check, since there is no seed to refer to on failure. It runs
  // once from_seed has taken its own copy.
  Wipe<common::ed25519::Seed> wipe{*seed};
  return from_seed(*seed);
}

Result<std::string, TrustDirectoryError> OperationalKey::sign_hex(std::string_view message) const {
  auto signature = pair_.sign(message);
  if (!signature) return Err(TrustDirectoryError(TrustDirectoryError::Ovex{signature.error().message()}));
  return signature->to_hex();
}

std::string OperationalKey::seed_hex() const {
  std::string out(64, '0');
  // sodium_bin2hex writes a terminating NUL after the 64 digits.
  std::array<char, 65> text{};
  Wipe<std::array<char, 65>> wipe{text};
  // Each byte becomes two digits, so 32 bytes fill 64 characters and the NUL takes the 65th; only
  // the first 64 are copied out.
  sodium_bin2hex(text.data(), text.size(), seed_->bytes, 32);
  std::memcpy(out.data(), text.data(), 64);
  return out;
}

Result<SharedOperationalKey, TrustDirectoryError> parse_operational_key_hex(std::string_view text,
                                                                            std::string_view label) {
  auto seed = ovex::records::decode_hex_digest(text);
  if (!seed) {
    // The decoder judges the digits before the length, so only a length
    // failure is about the byte count.
    if (text.size() % 2 == 0 && seed.error().starts_with("expected 32 bytes")) {
      return Err(key_not_found("operational signing key from " + std::string(label) +
                               " has the wrong length: expected 32 bytes (64 hex characters), got " +
                               std::to_string(text.size() / 2)));
    }
    return Err(key_not_found("operational signing key from " + std::string(label) +
                             " is not valid hex (expected 64 hex characters = 32 bytes). The offending value is not "
                             "echoed — it is key material."));
  }
  Wipe<common::ed25519::Seed> wipe{*seed};
  return OperationalKey::from_seed(*seed);
}

Result<SharedOperationalKey, TrustDirectoryError> read_operational_key_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The resolved path serves the messages only; the open below uses the path as given. Resolution
  // fails for a missing file, for instance, and the given path is then shown.
  std::filesystem::path shown_path = std::filesystem::canonical(path, ec);
  if (ec) shown_path = path;
  const std::string shown = common::lossy_utf8(shown_path.native());
  const std::string prefix = "operational key file " + shown;

  // c_str() would end at the embedded NUL, and open would act on a shorter name than the one
  // supplied.
  if (path.native().find('\0') != std::string::npos) {
    return Err(key_not_found("operational key file " + common::lossy_utf8(path.native()) +
                             " cannot be opened: file name contained an unexpected NUL byte"));
  }
  // O_NONBLOCK: a FIFO named here must not hold the caller until a writer
  // comes; fstat then refuses it before anything is read.
  Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    return Err(key_not_found("operational key file " + common::lossy_utf8(path.native()) +
                             " cannot be opened: " + os_text(errno)));
  }
  struct stat st {};
  // Asking the descriptor rather than the path ties the type, mode and owner checks to the very
  // file that is read afterwards, even if the name is replaced in between.
  if (::fstat(file.fd, &st) != 0) return Err(key_not_found(prefix + " cannot be inspected: " + os_text(errno)));
  if (!S_ISREG(st.st_mode)) {
    return Err(key_not_found(prefix + " is not a regular file; refusing to read private key material"));
  }
  // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave 0.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
    return Err(key_not_found(prefix + " is group/world-accessible (mode " + mode +
                             "); refusing to read private key material. Run: chmod 600 " + shown));
  }
  const uid_t euid = ::geteuid();
  // The comparison holds for root as well: a process with effective uid 0 refuses a file owned by
  // uid 1000.
  if (st.st_uid != euid) {
    return Err(key_not_found(prefix + " is owned by uid " + std::to_string(st.st_uid) + " but this process runs as uid " +
                             std::to_string(euid) + "; refusing to read private key material owned by another user"));
  }

  // The one extra byte reveals an oversized file without reading all of it: 4096 bytes pass the
  // limit, and a length of 4097 means there was more than allowed.
  std::array<char, kMaxKeyFileBytes + 1> buffer{};
  Wipe<std::array<char, kMaxKeyFileBytes + 1>> wipe{buffer};
  std::size_t length = 0;
  while (length < buffer.size()) {
    const ssize_t n = ::read(file.fd, buffer.data() + length, buffer.size() - length);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; length is unchanged, so the same
      // request is repeated.
      if (errno == EINTR) continue;
      return Err(key_not_found(prefix + " cannot be read: " + os_text(errno)));
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  const std::string_view content(buffer.data(), length);
  if (!common::is_valid_utf8(content)) {
    return Err(key_not_found(prefix + " cannot be read: stream did not contain valid UTF-8"));
  }
  if (length > kMaxKeyFileBytes) {
    return Err(key_not_found(prefix + " exceeds " + std::to_string(kMaxKeyFileBytes) +
                             " bytes; a key file holds 64 hex characters. Refusing to read it as private key "
                             "material."));
  }
  // Trimming lets a file of 64 digits and a final newline, 65 bytes, parse as a key. The view
  // points into buffer, which is wiped only after the result is built.
  return parse_operational_key_hex(common::trim_white_space(content), shown);
}

Result<std::optional<SharedOperationalKey>, TrustDirectoryError> OperationalKey::from_source(const KeySource& source) {
  using Out = std::optional<SharedOperationalKey>;
  if (const auto* key = std::get_if<SharedOperationalKey>(&source.from)) return Out(*key);
  if (const auto* file = std::get_if<KeySource::File>(&source.from)) {
    QV_TRY_ASSIGN(SharedOperationalKey key, read_operational_key_file(file->path));
    return Out(std::move(key));
  }
  const auto& env = std::get<KeySource::Environment>(source.from);
  if (const char* raw = std::getenv(env.hex_variable.c_str()); raw != nullptr) {
    // A private copy, so that the wipe clears this memory and leaves the process environment
    // unchanged for later calls.
    std::string value(raw);
    Wipe<std::string> wipe{value};
    if (common::is_valid_utf8(value)) {
      const std::string_view trimmed = common::trim_white_space(value);
      // A blank value counts as unset and falls through to the file variable, whereas a malformed
      // one such as "abc" ends the search with an error.
      if (!trimmed.empty()) {
        QV_TRY_ASSIGN(SharedOperationalKey key, parse_operational_key_hex(trimmed, env.hex_variable));
        return Out(std::move(key));
      }
    }
  }
  if (const char* raw = std::getenv(env.file_variable.c_str()); raw != nullptr && common::is_valid_utf8(raw)) {
    const std::string_view trimmed = common::trim_white_space(raw);
    if (!trimmed.empty()) {
      QV_TRY_ASSIGN(SharedOperationalKey key, read_operational_key_file(std::filesystem::path(std::string(trimmed))));
      return Out(std::move(key));
    }
  }
  // Success without a key, which callers must tell apart from an error.
  return Out();
}

}  // namespace quorvel::zavov_odade
