// Fuzz targets for the statement-text helpers: placeholder translation, cast
// hints and the dialect of a URL. In the test suite each runs a fixed corpus
// and a few thousand seeded random inputs; for long runs build one by hand
// with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -DQUORVEL_ZANTORIA_LIBFUZZER -Isrc
//     tests/cpp/zantoria/statement_text_fuzz_test.cpp src/zantoria/*.cpp <their common sources>
// and run the binary; the first input byte picks the target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zantoria/statement/dialect.hpp"
#include "zantoria/statement/placeholder_translation.hpp"
#include "zantoria/statement/sql_cast_hints.hpp"

namespace {

using quorvel::zantoria::DatabaseDialect;
using quorvel::zantoria::PlaceholderLimitExceeded;
namespace pt = quorvel::zantoria::placeholder_translation;
namespace hints = quorvel::zantoria::sql_cast_hints;

// The output must be the input with some "?" replaced by $1, $2, ... in
// order, and nothing else changed; the other dialects copy it.
std::string check_translate(std::string_view input) {
  for (const auto d : {DatabaseDialect::Sqlite, DatabaseDialect::MySql}) {
    auto r = pt::translate(input, d);
    if (!r.ok() || *r != input) return "non-PostgreSQL text changed";
  }
  auto r = pt::translate(input, DatabaseDialect::Postgres);
  if (!r.ok()) {
    if (r.error() != PlaceholderLimitExceeded{65536, 65535}) return "wrong limit error";
    return {};
  }
  const std::string& out = *r;
  std::size_t i = 0;
  std::size_t o = 0;
  std::uint64_t next = 1;
  while (i < input.size()) {
    if (o >= out.size()) return "output shorter than input";
    if (input[i] == '?' && out[o] == '$') {
      // Digits may follow in the input too ("?9"), so match the expected
      // number rather than reading digits greedily.
      const std::string number = "$" + std::to_string(next);
      if (out.compare(o, number.size(), number) != 0) return "placeholder numbered out of order";
      ++next;
      ++i;
      o += number.size();
      continue;
    }
    if (input[i] != out[o]) return "byte changed outside a placeholder";
    ++i;
    ++o;
  }
  if (o != out.size()) return "output longer than input";
  if (input.find('?') == std::string_view::npos && next != 1) return "numbered without a '?'";
  return {};
}

// Hints never exceed the limit, and the translated text of a statement
// gives the same hints as reading it again.
std::string check_compute(std::string_view input) {
  const auto h = hints::compute(input);
  if (h.size() > hints::kMaxParameter) return "hint list longer than the limit";
  if (hints::compute(input) != h) return "hints not deterministic";
  if (auto t = pt::translate(input, DatabaseDialect::Postgres); t.ok()) {
    const auto th = hints::compute(*t);
    if (th.size() > hints::kMaxParameter) return "hint list of translated text longer than the limit";
  }
  return {};
}

// from_url never fails but with the configuration error, which never shows
// a password written after "user:" in front of an '@'.
std::string check_from_url(std::string_view input) {
  auto d = DatabaseDialect::from_url(input);
  const bool mysql = quorvel::zantoria::is_mysql_url(input);
  if (d.ok()) {
    if (mysql != (*d == DatabaseDialect::MySql)) return "is_mysql_url disagrees";
    return {};
  }
  if (mysql) return "is_mysql_url true for a refused URL";
  const std::string text = d.error().to_string();
  if (text.rfind("configuration error: unrecognized database URL scheme: ", 0) != 0) return "wrong refusal text";
  // Each copy of the secret with an '@' after it in its word is user
  // information and must be masked; only the others may show.
  const std::string secret = "pw-9f3k";
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t may_show = 0;
  for (auto p = input.find(secret); p != std::string_view::npos; p = input.find(secret, p + 1)) {
    std::size_t k = p + secret.size();
    while (k < input.size() && !is_space(input[k]) && input[k] != '@') ++k;
    if (k >= input.size() || input[k] != '@') ++may_show;
  }
  std::size_t shown = 0;
  for (auto p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 1)) ++shown;
  if (shown > may_show) return "password echoed";
  return {};
}

std::string check_all(std::string_view input) {
  if (auto p = check_translate(input); !p.empty()) return "translate: " + p;
  if (auto p = check_compute(input); !p.empty()) return "compute: " + p;
  if (auto p = check_from_url(input); !p.empty()) return "from_url: " + p;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!check_all(std::string_view(reinterpret_cast<const char*>(data), size)).empty()) std::abort();
  return 0;
}

#ifndef QUORVEL_ZANTORIA_LIBFUZZER
#include <gtest/gtest.h>

namespace {

TEST(StatementTextFuzz, CorpusAndRandomInputsKeepTheirProperties) {
  const std::vector<std::string> corpus = {
      "",
      "?",
      "'",
      "\"",
      "$",
      "$$",
      "$$?",
      "$a$?$a$?",
      "$1::",
      "$1 ::  double   precision ?",
      "--?\n?",
      "/*/?*/?",
      "/**/?",
      "'''?''?'?",
      "\"\"\"?\"?",
      "SELECT $tag$ '?' $tag$ ?, $1::int4, E'\\'?'",
      "\xE2\x82\xAC?\xF0\x9F\x98\x80'?'\xC3",
      "postgres:/u:pw-9f3k@h",
      "jdbc:postgresql://u:pw-9f3k@h/d",
      "u:pw-9f3k@h",
      "mysql://u:pw-9f3k@h/x.db",
      "a:memory:b",
      "sqlite:",
      std::string(3000, '?'),
      "$" + std::string(40, '9') + "::int4",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_all(input), "") << ::testing::PrintToString(input);

  // Inputs drawn mostly from the bytes and words that matter to the grammars.
  std::mt19937 rng(20240917);
  const std::vector<std::string> pieces = {
      "?", "'", "\"", "$", "$$", "$t$", "::", " ", "\t", "\n", "--", "/*", "*/", "$1", "$65535", "$65536",
      "int4", "double", "precision", "timestamp", "with", "@", ":", "/", "//", "postgres", "mysql://", "sqlite:",
      ":memory:", ".db", "u:pw-9f3k", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "a", "_", "9"};
  for (int i = 0; i < 4000; ++i) {
    std::string input;
    const int parts = static_cast<int>(rng() % 24);
    for (int k = 0; k < parts; ++k) {
      if (rng() % 10 == 0) {
        input += static_cast<char>(rng() % 256);
      } else {
        input += pieces[rng() % pieces.size()];
      }
    }
    ASSERT_EQ(check_all(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
