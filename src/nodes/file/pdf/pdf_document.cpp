/*
 * Gets three things out of a PDF held in memory: the page count with the information entries
 * (qpdf), the text of the pages (poppler), and the page numbers that a selection string names. The
 * two readers parse the same bytes independently and share no state. The selection parser touches
 * no document; it relies on a page count obtained beforehand, such as the one from the qpdf pass.
 * Exceptions from qpdf and refusals by poppler are both turned into Err values.
 */
#include "nodes/file/pdf/pdf_document.hpp"

// qpdf 11: its headers take std::shared_ptr, not the old PointerHolder.
#define POINTERHOLDER_TRANSITION 4

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <mutex>

#include "common/white_space.hpp"

namespace quorvel::nodes::file::pdf {

namespace {

// Copies well-formed UTF-8 sequences through and puts U+FFFD in place of a byte that starts none.
// After a bad byte it moves on by one byte, not by the length the byte announced, so a valid
// character right behind it survives: 41 FF 42 gives "A", U+FFFD, "B".
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte's high bits; 0 marks a stray continuation byte
    // or a value from 0xF8 up. The length test that follows must precede the continuation loop,
    // which would otherwise read past the end of a truncated sequence.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n > 1) {
      // Overlong forms, surrogates and code points past U+10FFFF.
      std::uint32_t cp = c & (0xFF >> (n + 1));
      // The lead byte's payload is already in cp and each continuation byte adds six bits. E2 82
      // AC starts with 0x2, becomes 0x82, then 0x20AC.
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      ok = !((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
             (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void quiet(const std::string&, void*) {}

void silence_poppler() {
  static std::once_flag once;
  // Poppler's error function is one setting for the whole process, so it is installed once even
  // when several threads extract text at the same time.
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
}

// Accepts one leading "+" and then digits up to the end of the text. "+7" gives 7; "", "-7", "7x"
// and a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> read_number(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<PdfObjects, std::string> read_pdf_objects(const std::string& bytes, bool want_info) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it, so the bytes must outlive q; q is local,
    // which ensures that.
    q.processMemoryFile("document", bytes.data(), bytes.size());
    PdfObjects out;
    out.page_count = q.getAllPages().size();
    if (want_info) {
      QPDFObjectHandle trailer = q.getTrailer();
      QPDFObjectHandle info = trailer.getKey("/Info");
      // An information dictionary written directly into the trailer is passed over; it has to be
      // an indirect object.
      if (info.isIndirect() && info.isDictionary()) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (auto& [key, value] : info.getDictAsMap()) {
          if (value.isNull()) continue;
          std::string name = key.size() > 0 && key.front() == '/' ? key.substr(1) : key;
          entries.emplace_back(lossy_utf8(name),
                               value.isString() ? lossy_utf8(value.getStringValue()) : lossy_utf8(value.unparse()));
        }
        // A dictionary without usable entries leaves info absent, the same as no dictionary.
        if (!entries.empty()) out.info = std::move(entries);
      }
    }
    return out;
  } catch (const std::exception& e) {
    return Err(std::string(e.what()));
  }
}

Result<std::vector<std::string>, std::string> extract_page_texts(const std::string& bytes) {
  silence_poppler();
  // Poppler takes the length as an int, so the size is checked before the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Err(std::string("document too large"));
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return Err(std::string("cannot load the document"));
  if (doc->is_locked()) return Err(std::string("the document is encrypted"));
  std::vector<std::string> texts;
  const int n = doc->pages();
  // A negative page count would turn into a huge size_t, hence the clamp to 0.
  texts.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    std::string text;
    // A page that poppler cannot create still contributes an empty text, so index i keeps standing
    // for page i + 1.
    if (page) {
      const poppler::byte_array utf8 = page->text().to_utf8();
      text.assign(utf8.begin(), utf8.end());
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\f')) text.pop_back();
    texts.push_back(std::move(text));
  }
  return texts;
}

// Splits at commas, skips blank parts, and expands the rest as single numbers or ranges. The first
// bad part ends the parse with an Err. An empty selection yields an empty list, not all pages.
Result<std::vector<std::uint64_t>, std::pair<std::string, std::string>> select_pages(std::string_view selection,
                                                                                      std::uint64_t count) {
  using Failure = std::pair<std::string, std::string>;
  std::vector<std::uint64_t> pages;
  std::size_t from = 0;
  // The bound is inclusive because from may equal the size after a trailing comma. The last part
  // sets from to size + 1, which ends the loop.
  while (from <= selection.size()) {
    std::size_t comma = selection.find(',', from);
    if (comma == std::string_view::npos) comma = selection.size();
    const std::string_view part = common::trim_white_space(selection.substr(from, comma - from));
    from = comma + 1;
    if (part.empty()) continue;
    // Splits at the first dash, so "1-2-3" leaves "2-3" as the end, and "-3" leaves an empty
    // start; read_number refuses both.
    const std::size_t dash = part.find('-');
    if (dash == std::string_view::npos) {
      auto n = read_number(part);
      if (!n) return Err(Failure{"valid page number", std::string(part)});
      if (*n == 0 || *n > count) {
        return Err(Failure{"page number between 1 and " + std::to_string(count), std::to_string(*n)});
      }
      pages.push_back(*n);
      continue;
    }
    const std::string_view a = common::trim_white_space(part.substr(0, dash));
    const std::string_view b = common::trim_white_space(part.substr(dash + 1));
    auto start = read_number(a);
    if (!start) return Err(Failure{"valid page number", std::string(a)});
    auto end = read_number(b);
    if (!end) return Err(Failure{"valid page number", std::string(b)});
    if (*start == 0 || *end == 0) return Err(Failure{"1-based page numbers", std::string(part)});
    if (*end < *start) return Err(Failure{"start <= end in range", std::string(part)});
    // Checked before the range is expanded, so "1-9999999999" on a short document fails without
    // filling memory.
    if (*end > count) return Err(Failure{"page number <= " + std::to_string(count), std::to_string(*end)});
    for (std::uint64_t p = *start; p <= *end; ++p) pages.push_back(p);
  }
  // std::unique drops adjacent duplicates only, so sorting comes first: "3,1-3" collects 3,1,2,3
  // and ends as 1,2,3.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

}  // namespace quorvel::nodes::file::pdf
