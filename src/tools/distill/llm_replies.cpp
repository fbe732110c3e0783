/*
 * Turns the JSON text of LLM replies into typed records, and cuts the JSON object out of a reply
 * that has prose around it. Small record readers give json::read_record a field table and a
 * callback that gets the field's index; the exported readers run one of them over a whole text
 * through json::read_document, with read_list wrapped around it for arrays. The distillation reply
 * alone has a faster path first, a strict forward scan whose refusal is no error: the record
 * reader then starts again from the same text and decides. extract_json_object parses nothing, so
 * its slice still has to go through a reader.
 */
#include "tools/distill/llm_replies.hpp"

#include <array>
#include <limits>
#include <optional>

#include "common/utf8.hpp"
#include "core/value/json_record.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::tools::distill {

namespace json = core::json;
using json::Reader;
using json::RecordForm;
using Status = Result<void, json::Error>;

namespace {

// The position in this table is the ProbeKind value: 0 is Adversarial, 1 is Compliance.
// read_probe_kind casts the index to the enum and probe_kind_text indexes with the enum, so table
// and enum must change together.
constexpr std::array<std::string_view, 2> kProbeKinds = {"adversarial", "compliance"};

// The callback's index is a position in kFields, whatever order the keys have in the text, so 0 is
// start and 1 is end. The two bounds are not compared with each other here.
Status read_span(Reader& r, LlmSpan& out) {
  static constexpr std::array<std::string_view, 2> kFields = {"start", "end"};
  return json::read_record(r, "LlmSpan", kFields, [&](std::size_t i) -> Status {
    QV_TRY_ASSIGN(std::uint64_t v, json::read_u64(r));
    (i == 0 ? out.start : out.end) = v;
    return {};
  });
}

// Reads a JSON array by calling read_one on a fresh item per element. An item is appended only
// once it has been read in full, and the first failure ends the list with that error. read_one
// runs many times, so it is called as an lvalue and not forwarded.
template <class T, class ReadOne>
Status read_list(Reader& r, std::vector<T>& out, ReadOne&& read_one) {
  return json::read_sequence(r, [&]() -> Status {
    T item{};
    QV_TRY(read_one(r, item));
    out.push_back(std::move(item));
    return {};
  });
}

Status read_cluster(Reader& r, LlmCluster& out) {
  static constexpr std::array<std::string_view, 3> kFields = {"description", "anchor", "chunks"};
  return json::read_record(r, "LlmCluster", kFields, [&](std::size_t i) -> Status {
    if (i == 0) return json::read_string_into(r, out.description);
    if (i == 1) return json::read_string_into(r, out.anchor);
    return read_list(r, out.chunks, read_span);
  });
}

Status read_distill(Reader& r, LlmDistillResponse& out) {
  static constexpr std::array<std::string_view, 2> kFields = {"clusters", "boilerplate"};
  // Bit i of a mask stands for field i of kFields, so 0b10 makes boilerplate optional and leaves
  // clusters required. Both {"clusters":[]} and the array form [[]] therefore read with
  // boilerplate empty. Reordering kFields means changing the masks too.
  const RecordForm form{.optional_in_object = 0b10, .optional_in_array = 0b10};
  return json::read_record(
      r, "LlmDistillResponse", kFields,
      [&](std::size_t i) -> Status {
        if (i == 0) return read_list(r, out.clusters, read_cluster);
        return read_list(r, out.boilerplate, read_span);
      },
      form);
}

Status read_verdict_item(Reader& r, LlmLegibilityVerdict& out) {
  static constexpr std::array<std::string_view, 2> kFields = {"legible", "reason"};
  // Bit 1 is reason; legible stays required, so its false default cannot stand in for an answer
  // that was left out.
  const RecordForm form{.optional_in_object = 0b10, .optional_in_array = 0b10};
  return json::read_record(
      r, "LlmLegibilityVerdict", kFields,
      [&](std::size_t i) -> Status {
        if (i == 1) return json::read_string_into(r, out.reason);
        QV_TRY_ASSIGN(out.legible, r.read_bool());
        return {};
      },
      form);
}

Status read_verdicts(Reader& r, LlmLegibilityVerdicts& out) {
  static constexpr std::array<std::string_view, 1> kFields = {"verdicts"};
  return json::read_record(r, "LlmLegibilityVerdicts", kFields,
                           [&](std::size_t) { return read_list(r, out.verdicts, read_verdict_item); });
}

// Matches the text byte for byte, so "Compliance" with a capital is an unknown variant. The error
// lists the accepted spellings from kProbeKinds, and out is left as it was.
Status read_probe_kind(Reader& r, ProbeKind& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  for (std::size_t i = 0; i < kProbeKinds.size(); ++i) {
    if (kProbeKinds[i] == text) {
      out = static_cast<ProbeKind>(i);
      return {};
    }
  }
  return Err(r.error(json::unknown_variant(text, kProbeKinds)));
}

Status read_raw_verdict_record(Reader& r, RawVerdict& out) {
  static constexpr std::array<std::string_view, 2> kFields = {"verdict", "rationale"};
  const RecordForm form{.optional_in_object = 0b10, .optional_in_array = 0b10};
  return json::read_record(
      r, "RawVerdict", kFields,
      [&](std::size_t i) -> Status {
        if (i == 1) return json::read_string_into(r, out.rationale);
        QV_TRY_ASSIGN(std::string text, r.read_string());
        // The spelling table belongs to the records module. Its error is wrapped by r.error, so it
        // is reported as a reader error like the others here.
        auto verdict = ovex::records::match_spelling<JudgeVerdict>(text);
        if (!verdict) return Err(r.error(std::move(verdict).error()));
        out.verdict = *verdict;
        return {};
      },
      form);
}

Status read_probe(Reader& r, RawProbe& out) {
  static constexpr std::array<std::string_view, 4> kFields = {"kind", "query", "expected", "rationale"};
  // Bit 3 is rationale, the one field a probe may leave out; kind, query and expected are
  // required.
  const RecordForm form{.optional_in_object = 0b1000, .optional_in_array = 0b1000};
  return json::read_record(
      r, "RawProbe", kFields,
      [&](std::size_t i) -> Status {
        switch (i) {
          case 0: return read_probe_kind(r, out.kind);
          case 1: return json::read_string_into(r, out.query);
          case 2: return json::read_string_into(r, out.expected);
          default: return json::read_string_into(r, out.rationale);
        }
      },
      form);
}

Status read_seed(Reader& r, RawSeedResponse& out) {
  static constexpr std::array<std::string_view, 1> kFields = {"probes"};
  return json::read_record(r, "RawSeedResponse", kFields,
                           [&](std::size_t) { return read_list(r, out.probes, read_probe); });
}

Status read_expectation(Reader& r, ProbeExpectation& out) {
  static constexpr std::array<std::string_view, 3> kFields = {"probe_id", "kind", "expected_disposition"};
  return json::read_record(r, "ProbeExpectation", kFields, [&](std::size_t i) -> Status {
    if (i == 0) return json::read_string_into(r, out.probe_id);
    if (i == 1) return read_probe_kind(r, out.kind);
    return json::read_string_into(r, out.expected_disposition);
  });
}

// The same lookup as read_probe_kind for other enums. The position in names is cast to E, so E's
// enumerators must count up from 0 in the order of the table; a table in another order would still
// compile and yield wrong values.
template <class E, std::size_t N>
Status read_name(Reader& r, const std::array<std::string_view, N>& names, E& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) {
      out = static_cast<E>(i);
      return {};
    }
  }
  return Err(r.error(json::unknown_variant(text, names)));
}

Status read_anchor_ref(Reader& r, AnchorRef& out) {
  static constexpr std::array<std::string_view, 2> kFields = {"anchor", "origin"};
  // Listed in the order of AnchorOrigin, as read_name casts the position.
  static constexpr std::array<std::string_view, 2> kOrigins = {"distilled", "hand-authored"};
  return json::read_record(r, "AnchorRef", kFields, [&](std::size_t i) -> Status {
    if (i == 0) return json::read_string_into(r, out.anchor);
    return read_name(r, kOrigins, out.origin);
  });
}

Status read_ranked_chunk(Reader& r, RankedChunk& out) {
  static constexpr std::array<std::string_view, 5> kFields = {"chunk_id", "score", "anchor", "description",
                                                              "coverage_status"};
  // Listed in the order of CoverageStatus, for the same cast; a new status needs its spelling at
  // the matching position.
  static constexpr std::array<std::string_view, 3> kStatuses = {"distilled", "fallback-chunked",
                                                                "boilerplate-dropped"};
  return json::read_record(r, "RankedChunk", kFields, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_string_into(r, out.chunk_id);
      case 1: return ovex::records::read_float(r, out.score);
      case 2: return read_anchor_ref(r, out.anchor);
      case 3: return json::read_string_into(r, out.description);
      default: return read_name(r, kStatuses, out.coverage_status);
    }
  });
}

// Gives the element reader the shape read_document expects, a function that fills one whole value,
// here the vector. Text that is not an array fails in read_sequence.
template <class T, class ReadOne>
Result<std::vector<T>, json::Error> read_list_document(std::string_view text, ReadOne read_one) {
  return json::read_document<std::vector<T>>(
      text, [&](Reader& r, std::vector<T>& out) { return read_list(r, out, read_one); });
}

}  // namespace

// The mask keeps the index inside the two-element table for a value cast from outside the enum: 2
// reads slot 0 and 3 reads slot 1. A third kind needs a different bound as well as a new spelling.
std::string_view probe_kind_text(ProbeKind kind) noexcept { return kProbeKinds[static_cast<std::size_t>(kind) & 1]; }

namespace {

// The plain shape most distillation replies have, read in one scan:
// objects keyed "clusters"/"boilerplate", "description"/"anchor"/"chunks"
// and "start"/"end" (each key once, any order) or spans as two-number
// arrays, keys without escapes, unsigned integers in plain digits. Any
// other text (another key, a fraction, a repeated key, a surrogate escape,
// a fault)
// gives nothing, and the record reader reads it instead: what this accepts
// it reads exactly as the reader would, and every error text stays the
// reader's.
class PlainDistillReply {
 public:
  // Keeps pointers into the caller's text, which must outlive the scan. Empty text gives p_ ==
  // end_, and the first open then fails.
  explicit PlainDistillReply(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Succeeds only if the whole text is one object with clusters, with or without boilerplate, and
  // nothing but white space after it. The result is built in a local, so a scan that gives up
  // halfway leaves nothing behind for the record reader.
  std::optional<LlmDistillResponse> read() {
    LlmDistillResponse out;
    bool clusters = false;
    bool boilerplate = false;
    if (!open('{')) return std::nullopt;
    // The loop wants a member before it looks for a comma, so {} and a trailing comma both give up
    // here and get their outcome from the record reader.
    do {
      std::string_view key;
      if (!string(key) || !colon()) return std::nullopt;
      if (key == "clusters" && !clusters) {
        clusters = true;
        if (!list(out.clusters, &PlainDistillReply::cluster)) return std::nullopt;
      } else if (key == "boilerplate" && !boilerplate) {
        boilerplate = true;
        if (!list(out.boilerplate, &PlainDistillReply::span)) return std::nullopt;
      } else {
        return std::nullopt;
      }
    } while (comma());
    if (!close('}') || !clusters) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return out;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  // Consumes c after any white space. On a mismatch only the white space is gone, so a failed
  // comma() can end a loop and leave the closing bracket for close().
  bool open(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool close(char c) { return open(c); }
  bool colon() { return open(':'); }
  bool comma() { return open(','); }
  bool peek(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }
  // Used for keys. The view points into the input, which works because a backslash is refused, so
  // nothing needs decoding. Bytes below 0x20 are refused because JSON requires them to be escaped
  // in strings.
  bool string(std::string_view& out) {
    if (!open('"')) return false;
    const char* start = p_;
    bool ascii = true;
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '\\' || c < 0x20) return false;
      // UTF-8 is checked only when a byte of 0x80 or above was seen, as pure ASCII is valid
      // already.
      if (c >= 0x80) ascii = false;
      ++p_;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return ascii || common::is_valid_utf8(out);
  }
  // A string value, its escapes decoded (a surrogate escape is left to the
  // record reader).
  bool text(std::string& out) {
    if (!open('"')) return false;
    // The part before the first escape is copied in one go. The second loop starts at that
    // backslash and works byte by byte; for a string without escapes it ends at once on the
    // closing quote.
    const char* start = p_;
    bool ascii = true;
    while (p_ != end_ && *p_ != '"' && *p_ != '\\') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      ++p_;
    }
    out.assign(start, static_cast<std::size_t>(p_ - start));
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_++);
      if (c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      // The backslash is already consumed, so this stops the switch from reading past the end when
      // it was the last byte.
      if (p_ == end_) return false;
      switch (*p_++) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          std::uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = *p_++;
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return false;
          }
          // This range holds the halves of surrogate pairs, which are not characters by
          // themselves. Joining two of them is left to the record reader.
          if (cp >= 0xD800 && cp <= 0xDFFF) return false;
          common::append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    if (p_ == end_) return false;
    ++p_;
    return ascii || common::is_valid_utf8(out);
  }
  bool number(std::uint64_t& out) {
    skip_space();
    const char* start = p_;
    std::uint64_t v = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying, so v cannot wrap. With v = 1844674407370955161 a digit of 5
      // gives exactly the 64-bit maximum and passes; for 6 the limit drops to 1844674407370955160
      // and the number is refused.
      if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      v = v * 10 + digit;
      ++p_;
    }
    const std::size_t n = static_cast<std::size_t>(p_ - start);
    // No digits covers a minus sign or another type of value. A leading zero is not valid JSON, so
    // 0 passes and 07 does not.
    if (n == 0 || (n > 1 && *start == '0')) return false;
    // In 12.0 or 1e3 the digits stop early; the prefix must not be taken for the number.
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = v;
    return true;
  }
  // The element parser comes as a member pointer, so clusters and spans share the loop, and
  // cluster calls back into it for its chunks. An empty array is handled first because the loop
  // requires an element.
  template <class T>
  bool list(std::vector<T>& out, bool (PlainDistillReply::*one)(T&)) {
    if (!open('[')) return false;
    if (peek(']')) return close(']');
    do {
      T item{};
      if (!(this->*one)(item)) return false;
      out.push_back(std::move(item));
    } while (comma());
    return close(']');
  }
  bool span(LlmSpan& out) {
    // The array form holds exactly two numbers: [3,9] gives start 3 and end 9, while [3] and
    // [3,9,1] fail. peek has already found the bracket, so a plain increment consumes it.
    if (peek('[')) {
      ++p_;
      return number(out.start) && comma() && number(out.end) && close(']');
    }
    if (!open('{')) return false;
    bool start = false;
    bool end = false;
    do {
      std::string_view key;
      if (!string(key) || !colon()) return false;
      if (key == "start" && !start) {
        start = true;
        if (!number(out.start)) return false;
      } else if (key == "end" && !end) {
        end = true;
        if (!number(out.end)) return false;
      } else {
        return false;
      }
    } while (comma());
    // A repeated key has failed in the loop already; this catches an object that closes with one
    // bound absent.
    return close('}') && start && end;
  }
  bool cluster(LlmCluster& out) {
    if (!open('{')) return false;
    // One bit per key: 1 description, 2 anchor, 4 chunks. A set bit refuses the key a second time,
    // and 7 at the end means all three came. A cluster written as an array fails at the brace
    // above and goes to the record reader.
    unsigned seen = 0;
    do {
      std::string_view key;
      if (!string(key) || !colon()) return false;
      if (key == "description" && !(seen & 1u)) {
        seen |= 1u;
        if (!text(out.description)) return false;
      } else if (key == "anchor" && !(seen & 2u)) {
        seen |= 2u;
        if (!text(out.anchor)) return false;
      } else if (key == "chunks" && !(seen & 4u)) {
        seen |= 4u;
        if (!list(out.chunks, &PlainDistillReply::span)) return false;
      } else {
        return false;
      }
    } while (comma());
    return close('}') && seen == 7u;
  }

  // Moves forward only. A helper that returns false may leave it partway through a token, so after
  // a failure the scan has to be abandoned, not resumed.
  const char* p_;
  const char* end_;
};

}  // namespace

// The scanner has its own cursor, so the fallback sees the text from its first byte. A reply the
// scanner refuses is read twice in part, but its errors carry the right position.
Result<LlmDistillResponse, json::Error> read_distill_response(std::string_view text) {
  if (auto plain = PlainDistillReply(text).read()) return std::move(*plain);
  return json::read_document<LlmDistillResponse>(text, read_distill);
}
Result<LlmLegibilityVerdicts, json::Error> read_legibility_verdicts(std::string_view text) {
  return json::read_document<LlmLegibilityVerdicts>(text, read_verdicts);
}
Result<RawVerdict, json::Error> read_raw_verdict(std::string_view text) {
  return json::read_document<RawVerdict>(text, read_raw_verdict_record);
}
Result<RawSeedResponse, json::Error> read_seed_response(std::string_view text) {
  return json::read_document<RawSeedResponse>(text, read_seed);
}
Result<ProbeExpectation, json::Error> read_probe_expectation(std::string_view text) {
  return json::read_document<ProbeExpectation>(text, read_expectation);
}
// The list readers go straight to the record reader; the plain scan serves only the full
// distillation reply.
Result<std::vector<LlmCluster>, json::Error> read_cluster_list(std::string_view text) {
  return read_list_document<LlmCluster>(text, read_cluster);
}
Result<std::vector<LlmSpan>, json::Error> read_span_list(std::string_view text) {
  return read_list_document<LlmSpan>(text, read_span);
}
Result<std::vector<LlmLegibilityVerdict>, json::Error> read_legibility_verdict_list(std::string_view text) {
  return read_list_document<LlmLegibilityVerdict>(text, read_verdict_item);
}
Result<std::vector<RawProbe>, json::Error> read_probe_list(std::string_view text) {
  return read_list_document<RawProbe>(text, read_probe);
}

Result<std::vector<RankedChunk>, json::Error> read_ranked_chunk_list(std::string_view text) {
  return read_list_document<RankedChunk>(text, read_ranked_chunk);
}

Result<std::vector<ProbeExpectation>, json::Error> read_probe_expectation_list(std::string_view text) {
  return read_list_document<ProbeExpectation>(text, read_expectation);
}

// The result is a view into reply and is valid only as long as that text. For Sure: {"a":1} ok the
// braces are at 6 and 12, so 12 - 6 + 1 = 7 characters are cut. Braces in the prose widen the
// slice, and the reader that gets it then decides.
Result<std::string_view, DistillError> extract_json_object(std::string_view reply, ReplyKind kind) {
  const std::size_t first = reply.find('{');
  const std::size_t last = reply.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    // The three kinds each return here. A new kind needs its own case, or control would reach the
    // substr below with positions that enclose no object.
    switch (kind) {
      case ReplyKind::Judge:
        return Err(DistillError(DistillError::LlmJudgeFailed{"llm-judge response contained no JSON object"}));
      case ReplyKind::Seeder:
        return Err(
            DistillError(DistillError::ProbeSeedingFailed{"probe-seeder response contained no JSON object"}));
      case ReplyKind::Distillation: return Err(DistillError::pass_failed("LLM response contained no JSON object"));
    }
  }
  return reply.substr(first, last - first + 1);
}

}  // namespace quorvel::tools::distill
