// UploadFile: one part of a multipart/form-data body as the multipart
// reader (multipart.hpp) parsed it, and UploadContent, its bytes: kept in
// memory, or spilled to a temporary file that is removed when the last
// UploadFile sharing it is released. MultipartError is the reader's error.
//
//   auto bytes = upload.read();           // the memory copy, or the whole file
//   if (!bytes) ...;                      // FieldRead "temp file read failed: ..."
//
// Content never changes once made: copies of an UploadFile may be read from
// any threads at once, and whichever thread lets go of the last copy
// removes the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"

namespace quorvel::vorda::extract {

struct MultipartErrorKinds {
  enum class Kind : std::uint8_t {
    InvalidContentType,
    Malformed,
    UnsafeFilename,
    BodyTooLarge,
    FieldTooLarge,
    TooManyFields,
    FieldRead,
    SpillFailed,
  };
  template <Kind K>
  struct Text {
    std::string message;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using InvalidContentType = Text<Kind::InvalidContentType>;
  using Malformed = Text<Kind::Malformed>;
  struct UnsafeFilename {
    std::string field;
    std::string reason;
    friend bool operator==(const UnsafeFilename&, const UnsafeFilename&) = default;
  };
  struct BodyTooLarge {
    std::uint64_t read = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const BodyTooLarge&, const BodyTooLarge&) = default;
  };
  struct FieldTooLarge {
    std::string field;
    std::uint64_t limit = 0;
    friend bool operator==(const FieldTooLarge&, const FieldTooLarge&) = default;
  };
  struct TooManyFields {
    std::uint64_t limit = 0;
    friend bool operator==(const TooManyFields&, const TooManyFields&) = default;
  };
  using FieldRead = Text<Kind::FieldRead>;
  using SpillFailed = Text<Kind::SpillFailed>;
  using Detail = std::variant<InvalidContentType, Malformed, UnsafeFilename, BodyTooLarge, FieldTooLarge,
                              TooManyFields, FieldRead, SpillFailed>;
  static constexpr std::string_view kKindNames[] = {"InvalidContentType", "Malformed",     "UnsafeFilename",
                                                    "BodyTooLarge",       "FieldTooLarge", "TooManyFields",
                                                    "FieldRead",          "SpillFailed"};
};

class MultipartError : public common::ErrorBase<MultipartErrorKinds> {
 public:
  static MultipartError invalid_content_type(std::string m) { return MultipartError(InvalidContentType{std::move(m)}); }
  static MultipartError malformed(std::string m) { return MultipartError(Malformed{std::move(m)}); }
  static MultipartError unsafe_filename(std::string field, std::string reason) {
    return MultipartError(UnsafeFilename{std::move(field), std::move(reason)});
  }
  static MultipartError body_too_large(std::uint64_t read, std::uint64_t limit) {
    return MultipartError(BodyTooLarge{read, limit});
  }
  static MultipartError field_too_large(std::string field, std::uint64_t limit) {
    return MultipartError(FieldTooLarge{std::move(field), limit});
  }
  static MultipartError too_many_fields(std::uint64_t limit) { return MultipartError(TooManyFields{limit}); }
  static MultipartError field_read(std::string m) { return MultipartError(FieldRead{std::move(m)}); }
  static MultipartError spill_failed(std::string m) { return MultipartError(SpillFailed{std::move(m)}); }

  // "invalid multipart content-type: <m>", "malformed multipart body: <m>",
  // "multipart field <name> unsafe filename: <reason>", "multipart body too
  // large: read <n>, limit <n>", "multipart field <name> too large: limit
  // <n>", "multipart too many fields: limit <n>", "multipart field read
  // failed: <m>", "multipart spill failed: <m>"; names through
  // truncate_for_log.
  std::string to_string() const;
  // The platform error of the answer: InvalidInput (HTTP 400) with the
  // texts "invalid multipart content-type: <m>", "malformed multipart body:
  // <m>", "multipart field <name> has unsafe filename: <reason>", "multipart
  // body too large: read <n> bytes, exceeds limit <n>", "multipart field
  // <name> too large: exceeds per-field limit <n>", "multipart body has too
  // many fields: exceeds limit <n>", "multipart field read failed: <m>";
  // SpillFailed is Internal (HTTP 500) "multipart spill failed: <m>".
  VordaError to_vorda_error() const;

 private:
  using ErrorBase::ErrorBase;
};

// `text` when it has at most 64 bytes; else its longest prefix of at most
// 64 bytes ending before a character's first byte, then "…(truncated)".
std::string truncate_for_log(std::string_view text);

class UploadContent {
 public:
  struct Memory {
    // What keeps `bytes` alive: the part's own copy, or the request body
    // that the parts of a form read whole into memory share.
    std::shared_ptr<const std::string> owner;
    std::string_view bytes;

    static Memory copy_of(std::string_view bytes) {
      auto own = std::make_shared<const std::string>(bytes);
      return Memory{own, *own};
    }
  };
  struct Spilled {
    std::string path;
    std::uint64_t size = 0;
  };

  explicit UploadContent(Memory memory) : data_(std::move(memory)) {}
  explicit UploadContent(Spilled spilled) : data_(std::move(spilled)) {}
  // Removes a spilled file; a failure to remove it is ignored.
  ~UploadContent();
  UploadContent(const UploadContent&) = delete;
  UploadContent& operator=(const UploadContent&) = delete;

  const std::variant<Memory, Spilled>& data() const noexcept { return data_; }
  std::uint64_t size() const noexcept;

 private:
  std::variant<Memory, Spilled> data_;
};

struct UploadFile {
  std::string name;
  std::optional<std::string> filename;  // passed validate_upload_filename
  std::optional<std::string> content_type;
  std::shared_ptr<const UploadContent> content;

  // A new copy of the bytes: of the memory, or of the whole file, read on
  // the calling thread. FieldRead "temp file read failed: <the system's
  // text>" when the file cannot be opened or read; nothing changes, and a
  // later call tries again.
  Result<std::string, MultipartError> read() const;
};

// Writes `bytes` to a new file "quorvel-vorda-upload-" plus six random
// alphanumeric characters in $TMPDIR (else /tmp), created exclusively with
// mode 0600, and gives the content that owns it. SpillFailed "create temp
// file: <why>" or "write temp file: <why>"; no file is left then.
Result<std::shared_ptr<const UploadContent>, MultipartError> spill_to_temp_file(std::string_view bytes);

}  // namespace quorvel::vorda::extract
