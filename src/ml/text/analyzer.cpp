/*
 * Turns raw document bytes into word tokens, held as offsets into a normalised copy of the text.
 * Pure ASCII documents take a short path with a lookup table; others are first repaired to valid
 * UTF-8, then lower-cased through ICU, then scanned by code point. That order matters, because
 * both the lower-casing and the scan read without checking for malformed input. analyze collects
 * the terms that for_each_term builds from these tokens.
 */
#include "ml/text/analyzer.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <array>
#include <bitset>
#include <climits>
#include <memory>

namespace quorvel::ml::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ORs all bytes together and tests the high bit once at the end, so the loop has no early exit. An
// empty string counts as ASCII.
bool is_ascii(std::string_view s) noexcept {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

constexpr std::array<bool, 128> ascii_word_table() {
  std::array<bool, 128> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return t;
}
constexpr std::array<bool, 128> kAsciiWord = ascii_word_table();

bool is_word_code_point_uncached(UChar32 c) {
  // U_GET_GC_MASK gives a single bit for the code point's general category, so one AND tests
  // several categories at once.
  if (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) return true;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
}

// The Basic Multilingual Plane's answers, looked up once per process (8 KiB);
// the rest asks ICU each time.
const std::bitset<0x10000>& bmp_word_set() {
  // Initialisation of a function-local static is thread-safe, so concurrent first callers build
  // the set once. It is never deleted, so it stays usable while other statics are being destroyed.
  static const auto* set = [] {
    auto* s = new std::bitset<0x10000>();
    for (UChar32 c = 0; c < 0x10000; ++c) {
      if (is_word_code_point_uncached(c)) s->set(static_cast<std::size_t>(c));
    }
    return s;
  }();
  return *set;
}

bool is_word_code_point(UChar32 c) {
  if (c < 0x80) return kAsciiWord[static_cast<std::size_t>(c)];
  if (c < 0x10000) return bmp_word_set().test(static_cast<std::size_t>(c));
  return is_word_code_point_uncached(c);
}

// One code point of valid UTF-8 at s[i]; advances i.
UChar32 next_valid(std::string_view s, std::size_t& i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if (lead < 0xE0) {
    // The continuation bytes are read without a bounds check, which only valid UTF-8 permits. For
    // example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    const UChar32 c = ((lead & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return c;
  }
  if (lead < 0xF0) {
    const UChar32 c = ((lead & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return c;
  }
  const UChar32 c =
      ((lead & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  i += 4;
  return c;
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};

// ICU's root lower-casing of valid UTF-8 that fits ICU's 32-bit lengths.
void lower_piece(UCaseMap* map, std::string_view piece, std::string& out) {
  const std::size_t start = out.size();
  // Room for half as much growth again plus 16 bytes, so that most texts need one pass: a 10-byte
  // piece starts with 31.
  std::size_t capacity = piece.size() + piece.size() / 2 + 16;
  for (;;) {
    out.resize(start + capacity);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data() + start, static_cast<int32_t>(capacity), piece.data(),
                                           static_cast<int32_t>(piece.size()), &status);
    // On overflow ICU returns the full length needed, so the next pass has room. Requiring n to
    // exceed the capacity means each retry grows the buffer and the loop cannot spin.
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(n) > capacity) {
      capacity = static_cast<std::size_t>(n);
      continue;
    }
    if (U_FAILURE(status)) {
      // Only memory exhaustion reaches here; keep the text unchanged rather
      // than lose it.
      out.resize(start);
      out.append(piece);
      return;
    }
    out.resize(start + static_cast<std::size_t>(n));
    return;
  }
}

// Lower-cases valid UTF-8. A document past ICU's 32-bit lengths is mapped
// in pieces cut after an ASCII blank (which no casing context crosses), or
// at a code-point boundary when a piece holds no blank.
void lower_utf8(std::string_view text, std::string& out) {
  // Each thread opens its case map once and reuses it for later documents. If opening fails, that
  // thread keeps a null map and its text passes through with its case unchanged.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  out.clear();
  if (!map) {
    out.assign(text);
    return;
  }
  // 2^28 bytes. The first buffer for a full piece is then 402,653,200 bytes, well inside a signed
  // 32-bit length.
  constexpr std::size_t kPiece = std::size_t{1} << 28;
  while (!text.empty()) {
    std::size_t cut = text.size();
    if (cut > kPiece) {
      cut = kPiece;
      std::size_t blank = text.find_last_of(" \t\n\r", kPiece - 1);
      if (blank != std::string_view::npos && blank > 0) {
        // The blank stays with the piece before it, so the pieces join up with nothing lost or
        // repeated.
        cut = blank + 1;
      } else {
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      }
    }
    lower_piece(map.get(), text.substr(0, cut), out);
    text.remove_prefix(cut);
  }
}

}  // namespace

std::string decode_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bounds test comes first, so a sequence cut off by the end of the input fails here instead
  // of reading past it.
  const auto cont = [&](std::size_t k, unsigned lo, unsigned hi) { return k < n && b(k) >= lo && b(k) <= hi; };
  while (i < n) {
    const unsigned char lead = b(i);
    std::size_t need = 0;  // continuation bytes after the lead
    unsigned lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      // The narrowed first-byte ranges refuse what the lead alone cannot: overlong forms after E0
      // and F0, surrogates after ED, and values above U+10FFFF after F4.
      need = 2, lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2, hi = 0x9F;
    } else if (lead == 0xF0) {
      need = 3, lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3, hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t got = 0;
    if (cont(i + 1, lo, hi)) {
      got = 1;
      while (got < need && cont(i + 1 + got, 0x80, 0xBF)) ++got;
    }
    if (got == need) {
      out.append(s.substr(i, need + 1));
    } else {
      out.append(kReplacement);
    }
    // Skips the lead and only the continuation bytes accepted. For E2 82 41, got is 1, so one
    // replacement covers E2 82 and the scan resumes at 41, keeping the letter A.
    i += got + 1;
  }
  return out;
}

Result<void, MlError> check_ngram_range(std::int64_t min_n, std::int64_t max_n) {
  if (min_n < 1) return Err(MlError::invalid_parameter("ngram_range", "min_n must be >= 1, got " + std::to_string(min_n)));
  if (max_n < min_n) {
    return Err(MlError::invalid_parameter(
        "ngram_range", "min_n (" + std::to_string(min_n) + ") must be <= max_n (" + std::to_string(max_n) + ")"));
  }
  return {};
}

Result<Analyzer, MlError> Analyzer::create(const AnalyzerSettings& settings) {
  QV_TRY(check_ngram_range(settings.min_n, settings.max_n));
  // The check above guarantees 1 <= min_n <= max_n, so neither cast can wrap a negative value.
  return Analyzer(static_cast<std::size_t>(settings.min_n), static_cast<std::size_t>(settings.max_n),
                  settings.lowercase);
}

void Analyzer::tokenize(std::string_view document, AnalyzerScratch& scratch) const {
  std::string& text = scratch.text;
  auto& tokens = scratch.tokens;
  tokens.clear();
  // In ASCII each byte is a code point and lower-casing keeps the length, so neither decoding nor
  // ICU is needed.
  if (is_ascii(document)) {
    text.assign(document);
    if (lowercase_) {
      for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      }
    }
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
      if (!kAsciiWord[static_cast<unsigned char>(text[i])]) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < n && kAsciiWord[static_cast<unsigned char>(text[i])]) ++i;
      // "a cat" yields only (2, 3): the one-letter run at offset 0 is too short.
      if (i - start >= 2) tokens.emplace_back(start, i - start);
    }
    return;
  }
  std::string decoded = decode_utf8_lossy(document);
  if (lowercase_) {
    // Lower-casing can change byte lengths, so it must precede the scan for the offsets to fit the
    // stored text.
    lower_utf8(decoded, text);
  } else {
    text = std::move(decoded);
  }
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t run_start = 0;
  std::size_t run_length = 0;  // code points in the current run
  while (i < n) {
    const std::size_t at = i;
    const UChar32 c = next_valid(text, i);
    if (is_word_code_point(c)) {
      if (run_length == 0) run_start = at;
      ++run_length;
      continue;
    }
    // The length test counts code points while the stored length is in bytes: a lone two-byte
    // letter is a run of 1 and gives no token.
    if (run_length >= 2) tokens.emplace_back(run_start, at - run_start);
    run_length = 0;
  }
  // A run that reaches the end of the text has no following non-word code point to close it.
  if (run_length >= 2) tokens.emplace_back(run_start, n - run_start);
}

std::vector<std::string> Analyzer::analyze(std::string_view document) const {
  AnalyzerScratch scratch;
  std::vector<std::string> terms;
  for_each_term(document, scratch, [&terms](std::string_view t) { terms.emplace_back(t); });
  return terms;
}

}  // namespace quorvel::ml::text
