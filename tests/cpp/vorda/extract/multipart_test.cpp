// The multipart/form-data reader and its uploads: the content-type and file
// name checks, the limits, what stays in memory and what is spilled (and
// when the file goes), the error texts and their answers, and bodies that
// other writers made (Python's urllib3, curl -F) read back exactly.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorda/support/raw_http_peer.hpp"
#include "vorda/error/error_response.hpp"
#include "vorda/extract/multipart.hpp"

namespace quorvel::vorda::extract {
namespace {

using Kind = MultipartError::Kind;

// The literal bodies in RefusalsAndTheirAnswers and the direct read_multipart_fields call spell
// this value out, so they have to change along with it.
constexpr std::string_view kBoundary = "XyZ";

// The boundary goes in unquoted, so a value with spaces or separators would need its own quoted
// header.
net::Headers form_headers(std::string_view boundary = kBoundary) {
  return {{"Content-Type", "multipart/form-data; boundary=" + std::string(boundary)}};
}

// Its strings are pasted into the body as they stand, with nothing escaped. A disposition
// therefore begins with "; ", and each line in extra_headers brings its own CRLF.
struct Part {
  std::string disposition;  // after "form-data"
  std::string content;
  std::string extra_headers;
};

// With empty extra_headers, the CRLF after the disposition ends that line and the next one is the
// blank line that ends the head. The CRLF after the content belongs to the following delimiter,
// not to the part. No parts at all leaves just the closing delimiter.
std::string body_of(const std::vector<Part>& parts, std::string_view boundary = kBoundary) {
  std::string out;
  for (const auto& p : parts) {
    out += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data" + p.disposition + "\r\n" +
           p.extra_headers + "\r\n" + p.content + "\r\n";
  }
  out += "--" + std::string(boundary) + "--\r\n";
  return out;
}

// The name is not escaped, so a quote or backslash in it would change how the header parses.
Part field(std::string name, std::string content) { return {"; name=\"" + name + "\"", std::move(content), {}}; }

// Uses EXPECT because gtest's ASSERT macros return void and cannot be used here. A failed read is
// recorded and gives "", so a caller comparing with "" still fails the test.
std::string read_all(const UploadFile& f) {
  auto bytes = f.read();
  EXPECT_TRUE(bytes) << bytes.error().to_string();
  return bytes ? *bytes : std::string();
}

// The names of the spilled files in `dir`.
std::vector<std::string> spilled_in(const std::string& dir) {
  // A directory that cannot be opened gives the same empty list as one without spills.
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      // The prefix keeps out "." and ".." as well as the inputs that tests write into the same
      // directory.
      if (std::string_view(e->d_name).starts_with("quorvel-vorda-upload-")) out.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return out;
}

// A private TMPDIR for the test's spills, restored afterwards.
class ScratchTmpdir {
 public:
  // The environment belongs to the whole process, so tests using this class must not overlap in
  // threads. Declare it before any parse result: locals are destroyed in reverse, so the spills go
  // before the directory does.
  ScratchTmpdir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/quorvel-multipart-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~ScratchTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // The peers' inputs are written here too, beside the spills.
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  // Empty when TMPDIR was not set, which differs from being set to "": the destructor then unsets
  // it instead of assigning.
  std::optional<std::string> old_;
};

TEST(MultipartTest, ContentTypeChecks) {
  const struct {
    std::optional<std::string> value;
    // The text after the common prefix, or nullopt when the header is accepted. A row without a
    // refusal needs a value, since its failure message dereferences it.
    std::optional<std::string> refusal;
  } cases[] = {
      {std::nullopt, "missing Content-Type"},
      {"multipart/form-data; boundary=caf\xc3\xa9", "non-ASCII Content-Type"},
      {"multipart/form-data", "multipart/form-data without boundary"},
      {"Multipart/Form-Data; charset=x", "multipart/form-data without boundary"},
      {"multipart/mixed; boundary=x", "expected multipart/form-data, got multipart/mixed; boundary=x"},
      {"Text/Plain", "expected multipart/form-data, got Text/Plain"},
      {"MULTIPART/FORM-DATA; BOUNDARY=x", std::nullopt},
      {"multipart/form-data;\tboundary=\"a b\"", std::nullopt},
  };
  for (const auto& c : cases) {
    net::Headers headers;
    // No value means no header at all, not an empty one. The lower-case name here and the
    // capitalised one in form_headers both have to be found.
    if (c.value) headers.push_back({"content-type", *c.value});
    auto checked = check_multipart_content_type(headers);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << *c.value;
      continue;
    }
    ASSERT_FALSE(checked) << c.value.value_or("<none>");
    EXPECT_EQ(checked.error().to_string(), "invalid multipart content-type: " + *c.refusal);
  }
  // The body is empty too, yet the content type is what gets reported: that check comes ahead of
  // reading the body.
  auto mixed = parse_multipart({{"Content-Type", "multipart/mixed"}}, "", MultipartLimits{});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().to_vorda_error().to_string(),
            "invalid input: invalid multipart content-type: expected multipart/form-data, got multipart/mixed");
}

// An empty reason means the name is accepted. The dot rows show that just the whole names "." and
// ".." are refused, not names that merely begin with dots. The NUL row gives its length, as a
// plain literal would stop at "a".
TEST(MultipartTest, FilenameChecks) {
  const struct {
    std::string name;
    std::optional<std::string_view> reason;
  } cases[] = {
      {"", "empty filename"},
      {std::string("a\0b", 3), "filename contains NUL byte"},
      {"a/b", "filename contains a path separator"},
      {"a\\b", "filename contains a path separator"},
      {".", "filename is a path-traversal segment"},
      {"..", "filename is a path-traversal segment"},
      {"...", std::nullopt},
      {"..a", std::nullopt},
      {".env", std::nullopt},
      {"r\xc3\xa9sum\xc3\xa9.pdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_upload_filename(c.name), c.reason) << c.name;
}

TEST(MultipartTest, TruncateForLog) {
  EXPECT_EQ(truncate_for_log(""), "");
  // The limit is inclusive: 64 bytes pass unchanged, and the 65th brings the cut and the marker.
  EXPECT_EQ(truncate_for_log(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(truncate_for_log(std::string(65, 'a')), std::string(64, 'a') + "\xE2\x80\xA6(truncated)");
  // Bytes 64 and 65 (one-based) are one character: it is left out whole.
  const std::string split = std::string(63, 'a') + "\xC3\xA9" + "zz";
  EXPECT_EQ(truncate_for_log(split), std::string(63, 'a') + "\xE2\x80\xA6(truncated)");
  // These are bare UTF-8 continuation bytes, so no cut within the first 64 falls on the start of a
  // character. Nothing of the text is kept, only the marker.
  EXPECT_EQ(truncate_for_log(std::string(100, '\x80')), "\xE2\x80\xA6(truncated)");
}

TEST(MultipartTest, PartsArriveInOrderWithTheirHeads) {
  // The last content runs NUL, CRLF, "--X", 0xFF: it matches the delimiter "\r\n--XyZ" up to the X
  // and then departs, so the reader must give those bytes back as content. Its length of 7 is
  // explicit because of the leading NUL. That part also puts filename before name, and the third
  // has an unquoted name.
  std::vector<Part> parts = {
      field("title", "hello"),
      {"; name=\"doc\"; filename=\"a \\\"q\\\" x.txt\"", "line1\r\nline2", "Content-Type: text/plain\r\n"},
      {"; name=empty", "", {}},
      {"; filename=\"f.bin\"; name=\"bin\"", std::string("\0\r\n--X\xff", 7), "content-type: application/octet-stream\r\n"},
  };
  auto got = parse_multipart(form_headers(), body_of(parts), MultipartLimits{});
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 4u);
  const auto& f = *got;
  EXPECT_EQ(f[0].name, "title");
  // A missing file name or type stays nullopt rather than becoming "", so callers can tell a plain
  // field from an upload.
  EXPECT_FALSE(f[0].filename);
  EXPECT_FALSE(f[0].content_type);
  EXPECT_EQ(read_all(f[0]), "hello");
  EXPECT_EQ(f[1].name, "doc");
  EXPECT_EQ(f[1].filename, "a \"q\" x.txt");
  EXPECT_EQ(f[1].content_type, "text/plain");
  EXPECT_EQ(read_all(f[1]), "line1\r\nline2");
  EXPECT_EQ(f[2].name, "empty");
  // An empty part still has a content object, of size 0.
  EXPECT_EQ(f[2].content->size(), 0u);
  EXPECT_EQ(read_all(f[2]), "");
  EXPECT_EQ(f[3].name, "bin");
  EXPECT_EQ(f[3].filename, "f.bin");
  EXPECT_EQ(read_all(f[3]), std::string("\0\r\n--X\xff", 7));
  // Two reads are equal and independent.
  auto a = f[0].read();
  auto b = f[0].read();
  ASSERT_TRUE(a && b);
  a->append("!");
  EXPECT_EQ(*b, "hello");
}

// Each limit row breaks one limit only. Four one-byte fields pass the count of 3; 9 bytes pass the
// field limit of 8 but not the body limit of 12; 8 + 5 = 13 passes the body limit with both fields
// within 8. The first row's framing alone is longer than 12 bytes, so the body limit counts
// content, not framing.
TEST(MultipartTest, RefusalsAndTheirAnswers) {
  MultipartLimits small;
  small.max_field_bytes = 8;
  small.max_body_bytes = 12;
  small.max_fields = 3;
  // Longer than the 64 bytes truncate_for_log keeps, so the answer must show the shortened name.
  const std::string long_name(100, 'n');
  const std::string shown = std::string(64, 'n') + "\xE2\x80\xA6(truncated)";
  const struct {
    std::string body;
    // Input that ends inside a part's content is FieldRead; a missing delimiter or a broken head
    // is Malformed, though the parser's text is the same for both.
    Kind kind;
    std::string answer;
  } cases[] = {
      {body_of({field("a", "1"), field("b", "2"), field("c", "3"), field("d", "4")}), Kind::TooManyFields,
       "invalid input: multipart body has too many fields: exceeds limit 3"},
      {body_of({field(long_name, "123456789")}), Kind::FieldTooLarge,
       "invalid input: multipart field " + shown + " too large: exceeds per-field limit 8"},
      {body_of({field("a", "12345678"), field("b", "12345")}), Kind::BodyTooLarge,
       "invalid input: multipart body too large: read 13 bytes, exceeds limit 12"},
      {body_of({{"; name=\"f\"; filename=\"../etc/passwd\"", "x", {}}}), Kind::UnsafeFilename,
       "invalid input: multipart field f has unsafe filename: filename contains a path separator"},
      // An escaped backslash is still a backslash.
      {body_of({{"; name=\"f\"; filename=\"..\\\\passwd\"", "x", {}}}), Kind::UnsafeFilename,
       "invalid input: multipart field f has unsafe filename: filename contains a path separator"},
      {body_of({{"; filename=\"x\"", "x", {}}}), Kind::Malformed,
       "invalid input: malformed multipart body: part has no field name"},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", Kind::FieldRead,
       "invalid input: multipart field read failed: Error parsing `multipart/form-data` request"},
      {"no delimiter at all", Kind::Malformed,
       "invalid input: malformed multipart body: Error parsing `multipart/form-data` request"},
      {"--XyZ\r\nbroken header line\r\n\r\nx\r\n--XyZ--", Kind::Malformed,
       "invalid input: malformed multipart body: Error parsing `multipart/form-data` request"},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--", Kind::Malformed,
       "invalid input: malformed multipart body: Error parsing `multipart/form-data` request"},
  };
  for (const auto& c : cases) {
    auto got = parse_multipart(form_headers(), c.body, small);
    ASSERT_FALSE(got) << c.answer;
    EXPECT_EQ(got.error().kind(), c.kind) << got.error().to_string();
    const VordaError e = got.error().to_vorda_error();
    EXPECT_EQ(e.to_string(), c.answer);
    EXPECT_EQ(e.status(), 400);
    // The file name itself is never echoed.
    EXPECT_EQ(got.error().to_string().find("passwd"), std::string::npos);
  }
  // This entry point takes the header's value itself. A boundary that is present but empty is
  // reported as a content-type error, not as a malformed body.
  auto boundaryless = read_multipart_fields("multipart/form-data; boundary=\"\"", "", MultipartLimits{});
  ASSERT_FALSE(boundaryless);
  EXPECT_EQ(boundaryless.error().to_string(),
            "invalid multipart content-type: Invalid `boundary` for `multipart/form-data` request");
}

// These texts differ from the converted ones: body_too_large(13, 12) reads "read 13, limit 12"
// here, but "read 13 bytes, exceeds limit 12" after to_vorda_error.
TEST(MultipartTest, DisplayTextsOfEveryKind) {
  const struct {
    MultipartError error;
    std::string text;
  } cases[] = {
      {MultipartError::unsafe_filename("f", "empty filename"), "multipart field f unsafe filename: empty filename"},
      {MultipartError::body_too_large(13, 12), "multipart body too large: read 13, limit 12"},
      {MultipartError::field_too_large("f", 8), "multipart field f too large: limit 8"},
      {MultipartError::too_many_fields(1024), "multipart too many fields: limit 1024"},
      {MultipartError::spill_failed("create temp file: x"), "multipart spill failed: create temp file: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  // A spill failure is the server's trouble, not the client's, hence 500. The error text keeps its
  // detail; the response built from it must not, as AnUnusableTmpdirAnswers500 checks.
  const VordaError spill = MultipartError::spill_failed("x").to_vorda_error();
  EXPECT_EQ(spill.status(), 500);
  EXPECT_EQ(spill.to_string(), "internal error: multipart spill failed: x");
}

TEST(MultipartTest, The1025thPartIsRefused) {
  std::vector<Part> parts;
  // Exactly the default max_fields, which must still pass; one more part is then refused.
  for (int i = 0; i < 1024; ++i) parts.push_back(field("f" + std::to_string(i), "v"));
  auto full = parse_multipart(form_headers(), body_of(parts), MultipartLimits{});
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->size(), 1024u);
  parts.push_back(field("last", "v"));
  auto over = parse_multipart(form_headers(), body_of(parts), MultipartLimits{});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_vorda_error().to_string(),
            "invalid input: multipart body has too many fields: exceeds limit 1024");
}

TEST(MultipartTest, LargePartsSpillToPrivateFilesThatGoWithTheLastHolder) {
  const ScratchTmpdir tmp;
  // The threshold is inclusive: 1048576 bytes stay in memory and one more is spilled. The closing
  // "!" in the larger part would show a lost last byte.
  const std::string at_threshold(1048576, 'm');
  const std::string over = std::string(1048576, 's') + "!";
  auto got = parse_multipart(form_headers(),
                             body_of({field("mem", at_threshold), {"; name=\"big\"; filename=\"b.bin\"", over, {}}}),
                             MultipartLimits{});
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<UploadContent::Memory>((*got)[0].content->data()));
  const auto* spilled = std::get_if<UploadContent::Spilled>(&(*got)[1].content->data());
  ASSERT_NE(spilled, nullptr);
  EXPECT_EQ(spilled->size, over.size());
  const std::string name = spilled->path.substr(spilled->path.rfind('/') + 1);
  // The name is the fixed prefix and a six-character unique suffix.
  EXPECT_EQ(name.size(), std::string_view("quorvel-vorda-upload-").size() + 6) << name;
  EXPECT_TRUE(name.starts_with("quorvel-vorda-upload-")) << name;
  EXPECT_EQ(spilled->path, tmp.dir() + "/" + name);
  struct stat st{};
  ASSERT_EQ(::stat(spilled->path.c_str(), &st), 0);
  // The mask drops the file-type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(read_all((*got)[1]), over);
  EXPECT_EQ(read_all((*got)[0]), at_threshold);

  std::optional<UploadFile> kept = (*got)[1];
  // Copied out because `spilled` points into the content, which is gone once the last holder lets
  // go.
  const std::string path = spilled->path;
  // Drops the parse result's hold, so `kept` alone keeps the file on disk until its reset.
  got->clear();
  EXPECT_EQ(spilled_in(tmp.dir()).size(), 1u);
  EXPECT_EQ(read_all(*kept), over);
  kept.reset();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

// Which buffer holds a memory part's bytes.
const std::string* owner_of(const UploadFile& f) {
  // Gives null for a spilled part. Callers compare the pointers, since equal bytes would not prove
  // a shared buffer.
  const auto* memory = std::get_if<UploadContent::Memory>(&f.content->data());
  return memory == nullptr ? nullptr : memory->owner.get();
}

// A form read whole into memory shares the body; one with a spill, or
// whose framing outweighs its content, copies its memory parts, so a kept
// small field never holds a large body alive.
TEST(MultipartTest, MemoryPartsShareTheBodyOnlyWhenItIsMostlyTheirs) {
  const ScratchTmpdir tmp;
  const struct {
    std::string body;
    // In the first row 12000 of about 12100 bytes are content, so the body is shared. In the last,
    // two content bytes sit behind a preamble of 200002, and sharing would keep all of that alive
    // for one byte.
    bool shared;
  } cases[] = {
      {body_of({field("a", std::string(5000, 'a')), field("b", std::string(7000, 'b'))}), true},
      {body_of({field("a", "x"), {"; name=\"big\"", std::string(1048577, 's'), {}}}), false},
      {std::string(200000, '-') + "\r\n" + body_of({field("a", "x"), field("b", "y")}), false},
  };
  for (const auto& c : cases) {
    auto got = parse_multipart(form_headers(), c.body, MultipartLimits{});
    ASSERT_TRUE(got) << got.error().to_string();
    const std::string* first = owner_of((*got)[0]);
    ASSERT_NE(first, nullptr);
    // A copied part's owner is exactly as long as the part; a shared owner is the whole body and
    // so longer.
    EXPECT_EQ(first->size() == (*got)[0].content->size(), !c.shared) << first->size();
    if (c.shared) EXPECT_EQ(owner_of((*got)[1]), first);
    // What a part reads is its own bytes either way, and it outlives the rest.
    const UploadFile kept = (*got)[0];
    const std::string expected = read_all(kept);
    got->clear();
    EXPECT_EQ(read_all(kept), expected);
    EXPECT_EQ(kept.content->size(), expected.size());
  }
  // The reader on a borrowed body always copies.
  const std::string body = body_of({field("a", "hello")});
  auto borrowed = read_multipart_fields("multipart/form-data; boundary=XyZ", body, MultipartLimits{});
  ASSERT_TRUE(borrowed);
  // The owner holds just the five content bytes, without the framing around them.
  EXPECT_EQ(*owner_of((*borrowed)[0]), "hello");
}

TEST(MultipartTest, AFailedParseRemovesWhatItSpilled) {
  const ScratchTmpdir tmp;
  const std::string big(1048577, 'x');
  // The order matters: the large part is already on disk when the second part's name is refused.
  // The kind checked below confirms that parsing got that far.
  auto got = parse_multipart(form_headers(), body_of({field("big", big), {"; name=\"f\"; filename=\"..\"", "x", {}}}),
                             MultipartLimits{});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Kind::UnsafeFilename);
  EXPECT_TRUE(spilled_in(tmp.dir()).empty());
}

TEST(MultipartTest, ASpilledFileDeletedUnderneathFailsToRead) {
  const ScratchTmpdir tmp;
  auto spilled = spill_to_temp_file("abc");
  ASSERT_TRUE(spilled) << spilled.error().to_string();
  const UploadFile upload{"f", "f.txt", std::nullopt, *spilled};
  ASSERT_EQ(read_all(upload), "abc");
  ::unlink(std::get<UploadContent::Spilled>((*spilled)->data()).path.c_str());
  // Reading goes back to the path, so removing the file breaks it although the content object is
  // still held. Only the start of the text is compared, as the rest depends on the system.
  auto gone = upload.read();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), Kind::FieldRead);
  EXPECT_TRUE(gone.error().to_string().starts_with("multipart field read failed: temp file read failed: "))
      << gone.error().to_string();
}

// TMPDIR naming a regular file: the spill cannot be made, the answer is a
// 500 that shows no detail, and nothing is left behind.
TEST(MultipartTest, AnUnusableTmpdirAnswers500) {
  const ScratchTmpdir tmp;
  const std::string file = tmp.dir() + "/not-a-dir";
  // The temporary stream closes at the end of the statement, so the file exists before the parse.
  // A regular file used as a directory fails even for root, which a permission change would not.
  std::ofstream(file) << "x";
  ::setenv("TMPDIR", file.c_str(), 1);
  auto got = parse_multipart(form_headers(), body_of({field("big", std::string(1048577, 'x'))}), MultipartLimits{});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Kind::SpillFailed);
  EXPECT_TRUE(got.error().to_string().starts_with("multipart spill failed: create temp file: "));
  const Response answer = error_response(got.error().to_vorda_error());
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body.find("temp file"), std::string::npos) << answer.body;
  ::setenv("TMPDIR", tmp.dir().c_str(), 1);
  EXPECT_TRUE(spilled_in(tmp.dir()).empty());
  ::unlink(file.c_str());
}

// Binary mode keeps CRLFs and NULs as they are. A file that cannot be opened gives "".
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Bodies as other writers make them come back exactly: the same fields,
// names, file names, types and bytes.
TEST(MultipartTest, BodiesOfOtherWritersReadBack) {
  const ScratchTmpdir tmp;
  const std::string binary = [] {
    std::string s;
    // 7 and 256 share no factor, so each run of 256 steps yields every byte value once. The
    // "\r\n--" added at the end begins like a delimiter and must survive as content, right before
    // the real one.
    for (int i = 0; i < 3000; ++i) s += static_cast<char>((i * 7) % 256);
    return s + "\r\n--";
  }();
  std::ofstream(tmp.dir() + "/data.bin", std::ios::binary) << binary;

  // Python's urllib3, writing its body and Content-Type to two files.
  const std::string script =
      "import sys, urllib3\n"
      "d = sys.argv[1]\n"
      "data = open(d + '/data.bin', 'rb').read()\n"
      "body, ct = urllib3.encode_multipart_formdata([('title', 'caf\\u00e9 \"x\"'), "
      "('upload', ('r\\u00e9sum\\u00e9.bin', data, 'application/octet-stream')), ('empty', '')])\n"
      "open(d + '/py.body', 'wb').write(body)\n"
      "open(d + '/py.type', 'w').write(ct)\n";
  std::ofstream(tmp.dir() + "/write.py") << script;
  // Needs an interpreter with urllib3 installed; the macro comes from the build.
  const std::string py = std::string(QUORVEL_PYTHON_EXECUTABLE) + " " + tmp.dir() + "/write.py " + tmp.dir();
  ASSERT_EQ(std::system(py.c_str()), 0) << py;
  // urllib3 picks its own boundary, so the header has to come from the file it wrote and not from
  // form_headers.
  auto from_py = parse_multipart({{"Content-Type", slurp(tmp.dir() + "/py.type")}}, slurp(tmp.dir() + "/py.body"),
                                 MultipartLimits{});
  ASSERT_TRUE(from_py) << from_py.error().to_string();
  ASSERT_EQ(from_py->size(), 3u);
  EXPECT_EQ((*from_py)[0].name, "title");
  EXPECT_EQ(read_all((*from_py)[0]), "caf\xc3\xa9 \"x\"");
  EXPECT_EQ((*from_py)[1].name, "upload");
  EXPECT_EQ((*from_py)[1].filename, "r\xc3\xa9sum\xc3\xa9.bin");
  EXPECT_EQ((*from_py)[1].content_type, "application/octet-stream");
  EXPECT_EQ(read_all((*from_py)[1]), binary);
  EXPECT_EQ((*from_py)[2].name, "empty");
  EXPECT_EQ(read_all((*from_py)[2]), "");

  // curl -F to a listener that keeps the request's own bytes.
  testing::RawHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // The empty Expect header stops curl from asking for "100 Continue" and waiting, as the peer
  // holds only a final response. curl sends the file's base name, so the directory does not reach
  // the file name check.
  const std::string curl = "curl -s -o /dev/null -H 'Expect:' -F 'note=hello world' -F 'upload=@" + tmp.dir() +
                           "/data.bin;type=image/png' http://127.0.0.1:" + std::to_string(peer.port()) + "/up";
  ASSERT_EQ(std::system(curl.c_str()), 0) << curl;
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string request = peer.requests()[0];
  const std::size_t head_end = request.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = request.substr(0, head_end);
  const std::size_t at = head.find("Content-Type: ");
  ASSERT_NE(at, std::string::npos) << head;
  // 14 is the length of "Content-Type: ". If this is the last header, the search for CRLF gives
  // npos, since the head was cut before its final CRLF; the count is then huge and substr stops at
  // the end of the head.
  const std::string type = head.substr(at + 14, head.find("\r\n", at) - at - 14);
  auto from_curl = parse_multipart({{"content-type", type}}, request.substr(head_end + 4), MultipartLimits{});
  ASSERT_TRUE(from_curl) << from_curl.error().to_string();
  ASSERT_EQ(from_curl->size(), 2u);
  EXPECT_EQ((*from_curl)[0].name, "note");
  EXPECT_EQ(read_all((*from_curl)[0]), "hello world");
  EXPECT_EQ((*from_curl)[1].name, "upload");
  EXPECT_EQ((*from_curl)[1].filename, "data.bin");
  EXPECT_EQ((*from_curl)[1].content_type, "image/png");
  EXPECT_EQ(read_all((*from_curl)[1]), binary);
}

}  // namespace
}  // namespace quorvel::vorda::extract
