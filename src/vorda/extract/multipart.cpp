/*
 * Splits a multipart/form-data body, held whole in memory, into its named parts and enforces the
 * count and size limits on the way. parse_multipart checks the headers and takes over the body,
 * read_multipart_fields works on a borrowed view, and both end in read_fields, which walks from
 * delimiter to delimiter. A part above the memory threshold is spilled to a temporary file at
 * once; a smaller one is noted by its offset and gets its content when the closing delimiter is
 * reached. The first error ends the walk and no parts are returned.
 */
#include "vorda/extract/multipart.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "vorda/router/request.hpp"

namespace quorvel::vorda::extract {
namespace {

constexpr std::string_view kParseError = "Error parsing `multipart/form-data` request";
constexpr std::string_view kBadBoundary = "Invalid `boundary` for `multipart/form-data` request";

// Stops at the maximum instead of wrapping, so a running total cannot fall back to a small number
// and slip under a limit.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The first match in header order wins. The view points into `headers` and is valid only as long
// as they are.
std::optional<std::string_view> first_header(const net::Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (common::iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_token_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(ch) == std::string_view::npos;
}

// One parameter list ("; a=1; b=\"x y\"") read from `s` onwards: each name
// (ASCII lower-cased) and its value, quotes and their escapes undone.
// Nothing when a quoted value is never closed or a name is no token.
using Params = std::vector<std::pair<std::string, std::string>>;

// From `; name="a\"b"; x` come the pairs name = a"b and x = an empty value, since a parameter
// without "=" is accepted. Repeated names are kept in order.
std::optional<Params> read_params(std::string_view s) {
  Params out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (is_space(s[i]) || s[i] == ';')) ++i;
    if (i >= s.size()) break;
    const std::size_t name_start = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
    const std::string_view name = trim(s.substr(name_start, i - name_start));
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) return std::nullopt;
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      // Inside quotes a semicolon is part of the value; without quotes it ends the value.
      if (i < s.size() && s[i] == '"') {
        ++i;
        bool closed = false;
        while (i < s.size()) {
          const char c = s[i];
          if (c == '"') {
            closed = true;
            ++i;
            break;
          }
          // Only these two are undone: a backslash before anything else
          // stays, so no path separator can be unescaped away.
          if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
            value += s[i + 1];
            // Stepping over both characters keeps an escaped quote from being taken for the
            // closing one.
            i += 2;
            continue;
          }
          value += c;
          ++i;
        }
        if (!closed) return std::nullopt;
        while (i < s.size() && is_space(s[i])) ++i;
        // After the closing quote only blanks may come before the next semicolon, so `"a"b`
        // refuses the whole list.
        if (i < s.size() && s[i] != ';') return std::nullopt;
      } else {
        const std::size_t value_start = i;
        while (i < s.size() && s[i] != ';') ++i;
        value = std::string(trim(s.substr(value_start, i - value_start)));
      }
    }
    // Lower-casing here lets param() compare exactly, so its callers must pass lower-case names.
    out.emplace_back(common::to_lower(name), std::move(value));
  }
  return out;
}

// The first of several equal names wins. The pointer leads into `params` and must not outlive it.
const std::string* param(const Params& params, std::string_view name) {
  for (const auto& [n, v] : params) {
    if (n == name) return &v;
  }
  return nullptr;
}

// The boundary of a multipart/form-data media type, or nothing.
std::optional<std::string> boundary_of(std::string_view content_type) {
  const std::size_t semi = content_type.find(';');
  if (!common::iequals(trim(content_type.substr(0, semi)), "multipart/form-data")) return std::nullopt;
  if (semi == std::string_view::npos) return std::nullopt;
  auto params = read_params(content_type.substr(semi + 1));
  if (!params) return std::nullopt;
  const std::string* boundary = param(*params, "boundary");
  // A boundary of 1 to 200 bytes is accepted.
  if (boundary == nullptr || boundary->empty() || boundary->size() > 200) return std::nullopt;
  return *boundary;
}

// Unset means the header or parameter was absent, which differs from an empty string: a part
// without a filename is accepted, one with an empty filename is refused.
struct PartHead {
  std::optional<std::string> name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

// Tab is the one control character let through. Bytes from 0x80 up pass the loop and must then
// form valid UTF-8.
bool readable(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return common::is_valid_utf8(value);
}

// The header lines of one part (without the blank line ending them).
std::optional<PartHead> read_head(std::string_view lines) {
  PartHead head;
  bool have_disposition = false;
  while (!lines.empty()) {
    const std::size_t end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    // The last line has no line break of its own, because read_fields cuts the head before it; an
    // empty rest then ends the loop.
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    // A folded continuation line fails here or just above: it starts with a blank, which is no
    // token character, or it has no colon.
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::nullopt;
    const std::string_view value = trim(line.substr(colon + 1));
    if (!readable(value)) return std::nullopt;
    if (common::iequals(name, "content-disposition")) {
      // The first Content-Disposition counts. A repeated one is skipped, though its value still
      // had to be readable.
      if (have_disposition) continue;
      have_disposition = true;
      const std::size_t semi = value.find(';');
      // Without parameters the part gets no name here, and read_fields then refuses it.
      if (semi == std::string_view::npos) continue;
      auto params = read_params(value.substr(semi + 1));
      if (!params) return std::nullopt;
      if (const std::string* n = param(*params, "name")) head.name = *n;
      if (const std::string* f = param(*params, "filename")) head.filename = *f;
    } else if (common::iequals(name, "content-type")) {
      if (!head.content_type) head.content_type = std::string(value);
    }
  }
  return head;
}

}  // namespace

// Nothing means the name is accepted; otherwise the reason is a string literal, so the view stays
// valid. The dot rule compares the whole name: ".." is refused, "a..b" passes.
std::optional<std::string_view> validate_upload_filename(std::string_view filename) {
  if (filename.empty()) return "empty filename";
  if (filename.find('\0') != std::string_view::npos) return "filename contains NUL byte";
  if (filename.find_first_of("/\\") != std::string_view::npos) return "filename contains a path separator";
  if (filename == "." || filename == "..") return "filename is a path-traversal segment";
  return std::nullopt;
}

// A coarse test of the header alone; boundary_of does the exact parsing later. For example,
// `multipart/form-data; boundary=` passes here and is refused in read_fields because the boundary
// is empty.
Result<void, MultipartError> check_multipart_content_type(const net::Headers& headers) {
  const auto value = first_header(headers, "content-type");
  if (!value) return Err(MultipartError::invalid_content_type("missing Content-Type"));
  if (!is_visible_header_value(*value)) return Err(MultipartError::invalid_content_type("non-ASCII Content-Type"));
  const std::string lowered = common::to_lower(*value);
  if (lowered.starts_with("multipart/form-data")) {
    if (lowered.find("boundary=") != std::string::npos) return {};
    return Err(MultipartError::invalid_content_type("multipart/form-data without boundary"));
  }
  return Err(MultipartError::invalid_content_type("expected multipart/form-data, got " + std::string(*value)));
}

namespace {

// A part kept in memory, its content not made yet: where it lies in the body.
struct InMemory {
  // An index into the parts, not a pointer, because the vector may move its elements while it
  // grows.
  std::size_t part = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The memory parts' contents, once the whole form has been read. When no
// part was spilled and the framing is small beside the content, the parts
// share `shared_body` instead of each taking a copy: then what stays in
// memory is about what the parts hold themselves, as with copies, without
// copying it.
void give_memory_contents(std::vector<UploadFile>& parts, const std::vector<InMemory>& pending,
                          std::string_view body, const std::shared_ptr<const std::string>& shared_body) {
  std::uint64_t in_memory = 0;
  for (const auto& m : pending) in_memory += m.length;
  constexpr std::uint64_t kFramingAllowance = 64 * 1024;
  // With 100000 bytes of content, a body of up to 265536 bytes (2 * 100000 + 65536) is shared; a
  // larger one is copied part by part, so that its framing is not kept alive too.
  const bool share = shared_body != nullptr && pending.size() == parts.size() &&
                     body.size() <= 2 * in_memory + kFramingAllowance;
  for (const auto& m : pending) {
    const std::string_view bytes = body.substr(m.offset, m.length);
    parts[m.part].content = std::make_shared<const UploadContent>(
        share ? UploadContent::Memory{shared_body, bytes} : UploadContent::Memory::copy_of(bytes));
  }
}

// When `shared_body` is set, `body` must be a view of that same string: shared parts keep views
// into `body` and rely on the pointer to keep the bytes alive.
Result<std::vector<UploadFile>, MultipartError> read_fields(std::string_view content_type, std::string_view body,
                                                           const MultipartLimits& limits,
                                                           const std::shared_ptr<const std::string>& shared_body) {
  const auto boundary = boundary_of(content_type);
  if (!boundary) return Err(MultipartError::invalid_content_type(std::string(kBadBoundary)));
  // Every delimiter but a first one at the very start follows a line break.
  const std::string delimiter = "\r\n--" + *boundary;
  const std::string_view bare = std::string_view(delimiter).substr(2);
  std::size_t pos = 0;
  if (body.starts_with(bare)) {
    pos = bare.size();
  } else {
    // Text before the first delimiter is skipped.
    const std::size_t first = body.find(delimiter);
    if (first == std::string_view::npos) return Err(MultipartError::malformed(std::string(kParseError)));
    pos = first + delimiter.size();
  }

  std::vector<UploadFile> parts;
  std::vector<InMemory> pending;
  std::uint64_t total = 0;
  for (;;) {
    // Two dashes right after a delimiter close the form, and what follows them is ignored. With
    // boundary X, the body "--X--" gives an empty list.
    if (body.substr(pos, 2) == "--") {
      give_memory_contents(parts, pending, body, shared_body);
      return parts;
    }
    while (pos < body.size() && is_space(body[pos])) ++pos;
    // After optional blanks the delimiter line must end, so "--Xy" is not taken for boundary X.
    if (body.substr(pos, 2) != "\r\n") return Err(MultipartError::malformed(std::string(kParseError)));
    pos += 2;
    std::size_t content_start = 0;
    std::optional<PartHead> head;
    // A part without headers has its blank line right here. The search below would miss it and run
    // on into the content.
    if (body.substr(pos, 2) == "\r\n") {
      head = PartHead{};
      content_start = pos + 2;
    } else {
      const std::size_t head_end = body.find("\r\n\r\n", pos);
      if (head_end == std::string_view::npos) return Err(MultipartError::malformed(std::string(kParseError)));
      head = read_head(body.substr(pos, head_end - pos));
      content_start = head_end + 4;
    }
    if (!head) return Err(MultipartError::malformed(std::string(kParseError)));
    // Checked before the part is added: with a limit of 2, the third part finds two stored and is
    // refused, whatever its name or size.
    if (parts.size() >= limits.max_fields) return Err(MultipartError::too_many_fields(limits.max_fields));
    if (!head->name) return Err(MultipartError::malformed("part has no field name"));
    if (head->filename) {
      if (const auto reason = validate_upload_filename(*head->filename)) {
        return Err(MultipartError::unsafe_filename(std::move(*head->name), std::string(*reason)));
      }
    }
    // The test avoids an unsigned wrap to a huge allowance. The total counts part contents, not
    // headers or delimiters.
    const std::uint64_t room = total >= limits.max_body_bytes ? 0 : limits.max_body_bytes - total;
    const std::uint64_t cap = std::min(limits.max_field_bytes, room);
    const std::size_t content_end = body.find(delimiter, content_start);
    // Without a closing delimiter the length runs to the end of the body, so an oversized part is
    // reported as too large before it is reported as cut off.
    const std::size_t length = (content_end == std::string_view::npos ? body.size() : content_end) - content_start;
    if (length > cap) {
      // Decides which limit to report. With a field limit of 10, a body limit of 15 and 12 bytes
      // already read, a part of 5 bytes is body_too_large with 17, and one of 11 bytes is
      // field_too_large.
      if (length > limits.max_field_bytes) {
        return Err(MultipartError::field_too_large(std::move(*head->name), limits.max_field_bytes));
      }
      return Err(MultipartError::body_too_large(saturating_sum(total, length), limits.max_body_bytes));
    }
    if (content_end == std::string_view::npos) return Err(MultipartError::field_read(std::string(kParseError)));
    total = saturating_sum(total, length);
    const std::string_view content = body.substr(content_start, length);
    UploadFile part{std::move(*head->name), std::move(head->filename), std::move(head->content_type), nullptr};
    // A part of exactly the threshold stays in memory.
    if (length > limits.memory_threshold) {
      auto spilled = spill_to_temp_file(content);
      if (!spilled) return Err(std::move(spilled).error());
      part.content = std::move(*spilled);
    } else {
      // Must come before the push to `parts`, while its size is still this part's index. The
      // content stays null until give_memory_contents runs.
      pending.push_back({parts.size(), content_start, length});
    }
    parts.push_back(std::move(part));
    pos = content_end + delimiter.size();
  }
}

}  // namespace

Result<std::vector<UploadFile>, MultipartError> read_multipart_fields(std::string_view content_type,
                                                                      std::string_view body,
                                                                      const MultipartLimits& limits) {
  // Without a shared body the memory parts take copies, so they do not depend on the caller's
  // `body` afterwards.
  return read_fields(content_type, body, limits, nullptr);
}

Result<std::vector<UploadFile>, MultipartError> parse_multipart(const net::Headers& headers, std::string body,
                                                                const MultipartLimits& limits) {
  // Must come first: the dereference of first_header below relies on this check having found the
  // header.
  if (auto checked = check_multipart_content_type(headers); !checked) return Err(std::move(checked).error());
  // Shared ownership lets the parts keep the body alive after this function returns.
  const auto shared = std::make_shared<const std::string>(std::move(body));
  return read_fields(*first_header(headers, "content-type"), *shared, limits, shared);
}

}  // namespace quorvel::vorda::extract
