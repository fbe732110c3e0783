/*
 * Holds uploaded bytes in memory or in a temporary file, and words the errors of the multipart
 * reader. spill_to_temp_file writes the file and hands its path to an UploadContent;
 * UploadFile::read opens that path afresh on each call, and the destructor unlinks it. No
 * descriptor stays open between these steps, so the file must keep its name until the last holder
 * is gone. MultipartError renders each alternative twice, as its own text and as a VordaError.
 */
#include "vorda/extract/upload_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace quorvel::vorda::extract {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// Added on top of the 64 bytes kept: three for the ellipsis and eleven for the rest, so a
// shortened text has at most 78 bytes.
constexpr std::string_view kSuffix = "\xE2\x80\xA6(truncated)";

}  // namespace

std::string truncate_for_log(std::string_view text) {
  constexpr std::size_t kMax = 64;
  if (text.size() <= kMax) return std::string(text);
  // text[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves back:
  // for a three-byte character at 62 to 64 it goes from 64 to 62, and the whole character is left
  // out.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += kSuffix;
  return out;
}

std::string MultipartError::to_string() const {
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, InvalidContentType>) {
          return "invalid multipart content-type: " + d.message;
        } else if constexpr (std::is_same_v<D, Malformed>) {
          return "malformed multipart body: " + d.message;
        } else if constexpr (std::is_same_v<D, UnsafeFilename>) {
          return "multipart field " + truncate_for_log(d.field) + " unsafe filename: " + d.reason;
        } else if constexpr (std::is_same_v<D, BodyTooLarge>) {
          return "multipart body too large: read " + std::to_string(d.read) + ", limit " + std::to_string(d.limit);
        } else if constexpr (std::is_same_v<D, FieldTooLarge>) {
          return "multipart field " + truncate_for_log(d.field) + " too large: limit " + std::to_string(d.limit);
        } else if constexpr (std::is_same_v<D, TooManyFields>) {
          return "multipart too many fields: limit " + std::to_string(d.limit);
        } else if constexpr (std::is_same_v<D, FieldRead>) {
          return "multipart field read failed: " + d.message;
        } else {
          // SpillFailed is the one alternative left here and in to_vorda_error. A new one with a
          // message member would compile and be reported as a spill failure, so it needs a branch
          // of its own in both.
          return "multipart spill failed: " + d.message;
        }
      },
      detail());
}

VordaError MultipartError::to_vorda_error() const {
  return std::visit(
      [](const auto& d) -> VordaError {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, InvalidContentType>) {
          return VordaError::invalid_input("invalid multipart content-type: " + d.message);
        } else if constexpr (std::is_same_v<D, Malformed>) {
          return VordaError::invalid_input("malformed multipart body: " + d.message);
        } else if constexpr (std::is_same_v<D, UnsafeFilename>) {
          return VordaError::invalid_input("multipart field " + truncate_for_log(d.field) +
                                           " has unsafe filename: " + d.reason);
        } else if constexpr (std::is_same_v<D, BodyTooLarge>) {
          return VordaError::invalid_input("multipart body too large: read " + std::to_string(d.read) +
                                           " bytes, exceeds limit " + std::to_string(d.limit));
        } else if constexpr (std::is_same_v<D, FieldTooLarge>) {
          return VordaError::invalid_input("multipart field " + truncate_for_log(d.field) +
                                           " too large: exceeds per-field limit " + std::to_string(d.limit));
        } else if constexpr (std::is_same_v<D, TooManyFields>) {
          return VordaError::invalid_input("multipart body has too many fields: exceeds limit " +
                                           std::to_string(d.limit));
        } else if constexpr (std::is_same_v<D, FieldRead>) {
          return VordaError::invalid_input("multipart field read failed: " + d.message);
        } else {
          return VordaError::internal("multipart spill failed: " + d.message);
        }
      },
      detail());
}

// UploadContent can be neither copied nor moved, so a path has one owner and is unlinked once.
UploadContent::~UploadContent() {
  if (const auto* spilled = std::get_if<Spilled>(&data_)) ::unlink(spilled->path.c_str());
}

std::uint64_t UploadContent::size() const noexcept {
  if (const auto* memory = std::get_if<Memory>(&data_)) return memory->bytes.size();
  return std::get<Spilled>(data_).size;
}

Result<std::string, MultipartError> UploadFile::read() const {
  // A part without content reads as empty, not as an error.
  if (content == nullptr) return std::string();
  if (const auto* memory = std::get_if<UploadContent::Memory>(&content->data())) return std::string(memory->bytes);
  const auto& spilled = std::get<UploadContent::Spilled>(content->data());
  const int fd = ::open(spilled.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(MultipartError::field_read("temp file read failed: " + system_text(errno)));
  std::string out;
  out.reserve(spilled.size);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Err(MultipartError::field_read("temp file read failed: " + system_text(error)));
    }
    // The end of the file ends the loop, not spilled.size, which only reserves room. 150000 bytes
    // may come as 65536, 65536 and 18928.
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::shared_ptr<const UploadContent>, MultipartError> spill_to_temp_file(std::string_view bytes) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  // path is never empty here, as an empty TMPDIR counts as unset, so back() is valid.
  if (path.back() != '/') path += '/';
  // mkostemp replaces the six X characters in place, so afterwards path names the real file.
  path += "quorvel-vorda-upload-XXXXXX";
  // mkstemp creates the file exclusively, readable and writable by its
  // owner only.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Err(MultipartError::spill_failed("create temp file: " + system_text(errno)));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so each round goes on from `written`.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too: bytes remain, and retrying could loop forever.
    if (n <= 0) {
      const std::string why = n == 0 ? "wrote nothing" : system_text(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return Err(MultipartError::spill_failed("write temp file: " + why));
    }
    written += static_cast<std::size_t>(n);
  }
  // close can report a write error held back until now, so the file counts as complete only after
  // it succeeds.
  if (::close(fd) != 0) {
    const std::string why = system_text(errno);
    ::unlink(path.c_str());
    return Err(MultipartError::spill_failed("write temp file: " + why));
  }
  // From here the destructor removes the file; the error returns above had to unlink it
  // themselves.
  return std::shared_ptr<const UploadContent>(
      std::make_shared<UploadContent>(UploadContent::Spilled{std::move(path), bytes.size()}));
}

}  // namespace quorvel::vorda::extract
