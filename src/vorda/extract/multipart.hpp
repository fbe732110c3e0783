// The multipart/form-data reader of handlers that take uploads: the whole
// buffered body becomes its parts (upload_file.hpp) in arrival order, under
// fixed limits on their number and sizes, with unsafe file names refused.
// Parts up to the memory threshold stay in memory; larger ones are spilled
// to temporary files that go with the last UploadFile holding them. When
// nothing is spilled and the body is mostly content, parse_multipart's
// memory parts share the body it was handed instead of copying it.
//
//   auto parts = parse_multipart(request.headers, std::move(request.body), MultipartLimits{});
//   if (!parts) co_return error_response(parts.error().to_vorda_error());
//
// The parser is our own and reads synchronously on the calling thread, so
// the extraction layer calls it from a blocking worker, never on an
// io_context thread. A failure drops every part read so far, and with them
// their files. Pure apart from the temporary files; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "vorda/extract/upload_file.hpp"

namespace quorvel::vorda::extract {

// The most of a request body an extractor route takes in: 16 MiB of parts
// plus 8 KiB for their delimiters and part heads.
inline constexpr std::uint64_t kExtractorBodyCap = 16785408;

// The limits the extraction path passes; nothing configures them.
struct MultipartLimits {
  std::uint64_t max_body_bytes = 16777216;  // content bytes of all parts
  std::uint64_t max_field_bytes = 16777216;  // content bytes of one part
  std::uint64_t max_fields = 1024;
  // A part larger than this is spilled; one of exactly this size is not.
  std::uint64_t memory_threshold = 1048576;
};

// The parts of `body` under the request's Content-Type, or the first
// failure: check_multipart_content_type's, then read_multipart_fields'.
Result<std::vector<UploadFile>, MultipartError> parse_multipart(const net::Headers& headers, std::string body,
                                                                const MultipartLimits& limits);

// InvalidContentType, first failure only: "missing Content-Type",
// "non-ASCII Content-Type" (a byte other than tab and 0x20-0x7E),
// "multipart/form-data without boundary" (no "boundary=" in it),
// "expected multipart/form-data, got <the value as sent>".
Result<void, MultipartError> check_multipart_content_type(const net::Headers& headers);

// Nothing for a safe name, else the reason: "empty filename", "filename
// contains NUL byte", "filename contains a path separator" (slash or
// backslash), "filename is a path-traversal segment" ("." or "..").
std::optional<std::string_view> validate_upload_filename(std::string_view filename);

// Reads the parts of `body` under `content_type`:
//   InvalidContentType "Invalid `boundary` for `multipart/form-data` request":
//     not multipart/form-data, or no usable boundary parameter;
//   Malformed "Error parsing `multipart/form-data` request": a delimiter or
//     part head that does not parse; Malformed "part has no field name";
//   FieldRead "Error parsing `multipart/form-data` request": a part's
//     content ends without its closing delimiter;
//   TooManyFields, UnsafeFilename (the name's reason, never the name),
//   FieldTooLarge (the part alone passes max_field_bytes), BodyTooLarge (the
//     parts together pass max_body_bytes), SpillFailed.
// A part's name, file name and content type come from its
// Content-Disposition and Content-Type headers; `\"` and `\\` in a quoted
// parameter stand for the character after the backslash.
Result<std::vector<UploadFile>, MultipartError> read_multipart_fields(std::string_view content_type,
                                                                      std::string_view body,
                                                                      const MultipartLimits& limits);

}  // namespace quorvel::vorda::extract
