// A fuzz target for the multipart/form-data reader. An input's first byte
// picks the limits, the rest is the body under a fixed boundary. Whatever
// the bytes, the reader gives parts within the limits, with safe file
// names, or one typed error that converts to a 400 (500 for a spill). In
// the test suite it also reads back seeded random forms, whole and then
// cut, flipped and spliced; for long runs build it with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_MULTIPART_LIBFUZZER -Isrc
//     tests/cpp/vorda/extract/multipart_fuzz_test.cpp src/vorda/extract/multipart.cpp
//     src/vorda/extract/upload_file.cpp ... (and the libraries they use)
// and run the binary.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/extract/multipart.hpp"

namespace {

namespace extract = quorvel::vorda::extract;

constexpr std::string_view kBoundary = "----fuzzBoundary7";

const extract::MultipartLimits kLimits[] = {
    {},
    {64, 32, 4, 8},
    {0, 0, 1, 0},
    {1 << 20, 1 << 20, 1024, 16},
};

const quorvel::net::Headers& headers() {
  static const quorvel::net::Headers h = {
      {"Content-Type", "multipart/form-data; boundary=\"" + std::string(kBoundary) + "\""}};
  return h;
}

// "" when every property held for `body` under `limits`, else what broke.
std::string check_body(std::string_view body, const extract::MultipartLimits& limits) {
  auto parts = extract::parse_multipart(headers(), std::string(body), limits);
  if (!parts) {
    const auto& e = parts.error();
    const std::string text = e.to_string();
    if (text.empty()) return "an error without text";
    const int status = e.to_vorda_error().status();
    const bool spill = e.kind() == extract::MultipartError::Kind::SpillFailed;
    if (status != (spill ? 500 : 400)) return "status " + std::to_string(status) + " for " + text;
    return {};
  }
  if (parts->size() > limits.max_fields) return "more parts than the limit";
  std::uint64_t total = 0;
  for (const auto& p : *parts) {
    if (p.content == nullptr) return "a part without content";
    if (p.filename && extract::validate_upload_filename(*p.filename)) return "an unsafe file name passed";
    const std::uint64_t size = p.content->size();
    if (size > limits.max_field_bytes) return "a part past the field limit";
    total += size;
    auto bytes = p.read();
    if (!bytes || bytes->size() != size) return "a part that does not read back at its size";
    if (body.find(*bytes) == std::string_view::npos) return "bytes that are not in the body";
  }
  if (total > limits.max_body_bytes) return "parts past the body limit";
  return {};
}

std::string check_input(std::string_view input) {
  if (input.empty()) return {};
  const auto& limits = kLimits[static_cast<unsigned char>(input[0]) % std::size(kLimits)];
  return check_body(input.substr(1), limits);
}

}  // namespace

#ifdef QUORVEL_MULTIPART_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broke = check_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broke.empty()) __builtin_trap();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace {

struct Field {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string content;
};

std::string random_text(std::mt19937& rng, std::size_t max, std::string_view alphabet) {
  std::string out(rng() % (max + 1), ' ');
  for (auto& c : out) c = alphabet[rng() % alphabet.size()];
  return out;
}

std::string form_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string encode(const std::vector<Field>& fields) {
  std::string out;
  for (const auto& f : fields) {
    out += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=" + form_quoted(f.name);
    if (f.filename) out += "; filename=" + form_quoted(*f.filename);
    out += "\r\n";
    if (f.content_type) out += "Content-Type: " + *f.content_type + "\r\n";
    out += "\r\n" + f.content + "\r\n";
  }
  return out + "--" + std::string(kBoundary) + "--\r\n";
}

std::vector<Field> random_form(std::mt19937& rng) {
  std::vector<Field> fields(rng() % 6);
  for (auto& f : fields) {
    f.name = random_text(rng, 12, "abcXYZ09_- .\"\\");
    // Quotes and spaces that need escaping, but no separator: these must
    // read back whole.
    if (rng() % 2) f.filename = "f" + random_text(rng, 10, "abc.\" ") + (rng() % 2 ? "\xc3\xa9" : "");
    if (rng() % 3 == 0) f.content_type = "text/plain";
    // Any byte, dashes and line breaks often, but never the delimiter.
    f.content = random_text(rng, 200, std::string_view("ab-\r\n\0\xff", 8));
  }
  return fields;
}

void mutate(std::mt19937& rng, std::string& s) {
  switch (rng() % 4) {
    case 0:
      s.resize(rng() % (s.size() + 1));
      break;
    case 1:
      if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1 << (rng() % 8));
      break;
    case 2:
      s.insert(rng() % (s.size() + 1), rng() % 2 ? "\r\n--" + std::string(kBoundary) : std::string("\r\n\r\n"));
      break;
    default:
      if (!s.empty()) s.erase(rng() % s.size(), 1 + rng() % 8);
  }
}

TEST(MultipartFuzz, CorpusAndRandomFormsKeepTheReaderTypedAndExact) {
  const std::string b(kBoundary);
  const std::vector<std::string> corpus = {
      "",
      "--" + b + "--",
      "--" + b,
      "--" + b + "\r\n",
      "--" + b + "\r\n\r\n",
      "--" + b + "\r\n\r\nx\r\n--" + b + "--",
      "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n--" + b + "--",
      "--" + b + "\r\nContent-Disposition: form-data; name=\"a\\\r\n\r\nx\r\n--" + b + "--",
      "--" + b + "\r\nContent-Disposition: form-data; name=a; filename=\r\n\r\nx\r\n--" + b + "--",
      "--" + b + "\r\nContent-Disposition: form-data; ; ;name=\"a\";\r\n\r\nx\r\n--" + b + "--",
      "--" + b + "\r\n:\r\n\r\n",
      "preamble\r\n--" + b + "  \t\r\nContent-Disposition: form-data; name=x\r\n\r\ny\r\n--" + b + "--epilogue",
      std::string(1000, '-'),
      std::string("--") + b + "\r\n" + std::string(500, '\r'),
  };
  for (const auto& body : corpus) {
    // As the fuzzer hands them over: a byte picking the limits first.
    for (std::size_t pick = 0; pick < std::size(kLimits); ++pick) {
      EXPECT_EQ(check_input(static_cast<char>(pick) + body), "") << body;
    }
  }

  std::mt19937 rng(20260217);
  for (int i = 0; i < 3000; ++i) {
    const auto fields = random_form(rng);
    std::string body = encode(fields);
    auto parts = extract::parse_multipart(headers(), body, extract::MultipartLimits{});
    ASSERT_TRUE(parts) << parts.error().to_string() << "\n" << body;
    ASSERT_EQ(parts->size(), fields.size());
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const auto& p = (*parts)[k];
      EXPECT_EQ(p.name, fields[k].name);
      EXPECT_EQ(p.filename, fields[k].filename);
      EXPECT_EQ(p.content_type, fields[k].content_type);
      EXPECT_EQ(*p.read(), fields[k].content);
    }
    for (int m = 0; m < 4; ++m) {
      mutate(rng, body);
      const auto& limits = kLimits[rng() % std::size(kLimits)];
      ASSERT_EQ(check_body(body, limits), "") << body;
    }
  }
}

}  // namespace
#endif
