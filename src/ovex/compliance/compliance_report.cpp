/*
 * Converts compliance reports between JSON text and plain structs. Reading descends from report to
 * section to finding: each level hands json::read_record a table of field names and a callback,
 * which receives a field's index and parses the value straight into the matching member. The
 * switch cases are therefore tied to the tables by position, and the writers spell out the same
 * keys by hand, so a changed field means editing table, switch and writer together. An error at
 * any depth ends the whole read and is passed up to from_json.
 */
#include "ovex/compliance/compliance_report.hpp"

#include <array>
#include <utility>

#include "core/value/json_pretty.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::ovex::compliance {

namespace json = core::json;
using common::time::UtcDateTime;

namespace {

// A name's position here is its case number in read_report; reordering one without the other would
// send values to the wrong member.
constexpr std::array<std::string_view, 7> kReportFields = {
    "title", "framework", "overall_status", "sections", "generated_at", "total_findings", "critical_findings"};
constexpr std::array<std::string_view, 4> kSectionFields = {"title", "description", "status", "findings"};
constexpr std::array<std::string_view, 5> kFindingFields = {"finding_id", "severity", "title", "description",
                                                            "remediation"};

// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z: an instant outside them
// has no RFC 3339 text, so a report holding one could not be written back
// in a form it reads again.
constexpr std::int64_t kFirstWritable = -62167219200;
// Exclusive bound: 253402300799, the last second of year 9999, is still accepted.
constexpr std::int64_t kPastWritable = 253402300800;

// Only an exact spelling matches, and `out` is assigned only then. The matcher's message is
// wrapped by the reader's own error, so it is reported like any other JSON failure.
template <records::Spelled E>
Result<void, json::Error> read_word(json::Reader& r, E& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  auto matched = records::match_spelling<E>(text);
  if (!matched) return Err(r.error(std::move(matched).error()));
  out = *matched;
  return {};
}

Result<void, json::Error> read_instant(json::Reader& r, UtcDateTime& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  auto instant = UtcDateTime::parse_rfc3339(text);
  if (!instant) return Err(r.error(std::move(instant).error()));
  // A four-digit year in the text is not enough, because the offset can move the instant out of
  // range: 0000-01-01T00:30:00+01:00 is 1800 seconds before kFirstWritable and is refused.
  if (instant->seconds < kFirstWritable || instant->seconds >= kPastWritable) {
    return Err(r.error("input is out of range"));
  }
  out = *instant;
  return {};
}

// Each element is appended first and then filled in place, so after a failure `out` may end in a
// half-read element and is meaningful only on success.
template <class T, class ReadOne>
Result<void, json::Error> read_list(json::Reader& r, std::vector<T>& out, ReadOne read_one) {
  out.clear();
  return json::read_sequence(r, [&]() -> Result<void, json::Error> {
    QV_TRY(read_one(r, out.emplace_back()));
    return {};
  });
}

Result<void, json::Error> read_finding(json::Reader& r, ComplianceFinding& out) {
  // Bit 4 (mask 16) stands for index 4 of kFindingFields, "remediation". Moving that name in the
  // table means moving the bit too.
  const json::RecordForm form{.optional_in_object = std::uint64_t{1} << 4};
  return json::read_record(
      r, "ComplianceFinding", kFindingFields,
      [&](std::size_t i) -> Result<void, json::Error> {
        switch (i) {
          case 0: return json::read_string_into(r, out.finding_id);
          case 1: return read_word(r, out.severity);
          case 2: return json::read_string_into(r, out.title);
          case 3: return json::read_string_into(r, out.description);
          // An explicit null and a missing key both end as an empty optional: when the key is
          // missing this case does not run and the freshly appended finding keeps its default.
          default: return json::read_optional_string_into(r, out.remediation);
        }
      },
      form);
}

Result<void, json::Error> read_section(json::Reader& r, ComplianceSection& out) {
  return json::read_record(r, "ComplianceSection", kSectionFields, [&](std::size_t i) -> Result<void, json::Error> {
    switch (i) {
      case 0: return json::read_string_into(r, out.title);
      case 1: return json::read_string_into(r, out.description);
      case 2: return read_word(r, out.status);
      default: return read_list(r, out.findings, read_finding);
    }
  });
}

Result<void, json::Error> read_report(json::Reader& r, ComplianceReport& out) {
  return json::read_record(r, "ComplianceReport", kReportFields, [&](std::size_t i) -> Result<void, json::Error> {
    switch (i) {
      case 0: return json::read_string_into(r, out.title);
      case 1: return json::read_string_into(r, out.framework);
      case 2: return read_word(r, out.overall_status);
      case 3: return read_list(r, out.sections, read_section);
      case 4: return read_instant(r, out.generated_at);
      case 5: {
        QV_TRY_ASSIGN(out.total_findings, json::read_u64(r));
        return {};
      }
      default: {
        QV_TRY_ASSIGN(out.critical_findings, json::read_u64(r));
        return {};
      }
    }
  });
}

void write_finding(json::PrettyWriter& w, const ComplianceFinding& f) {
  w.begin_object();
  w.key("finding_id");
  w.string(f.finding_id);
  w.key("severity");
  w.string(records::word(f.severity));
  w.key("title");
  w.string(f.title);
  w.key("description");
  w.string(f.description);
  w.key("remediation");
  // The key is written even without a value, so each finding carries the same five keys.
  if (f.remediation) {
    w.string(*f.remediation);
  } else {
    w.null();
  }
  w.end_object();
}

void write_section(json::PrettyWriter& w, const ComplianceSection& s) {
  w.begin_object();
  w.key("title");
  w.string(s.title);
  w.key("description");
  w.string(s.description);
  w.key("status");
  w.string(records::word(s.status));
  w.key("findings");
  w.begin_array();
  for (const ComplianceFinding& f : s.findings) write_finding(w, f);
  w.end_array();
  w.end_object();
}

}  // namespace

Result<ComplianceReport, json::Error> ComplianceReport::from_json(std::string_view text) {
  return json::read_document<ComplianceReport>(text, read_report);
}

std::string ComplianceReport::to_json() const {
  std::string out;
  // The writer appends to `out` by reference, so the string has to be declared before it and
  // returned only once the outer object is closed.
  json::PrettyWriter w(out);
  w.begin_object();
  w.key("title");
  w.string(title);
  w.key("framework");
  w.string(framework);
  w.key("overall_status");
  w.string(records::word(overall_status));
  w.key("sections");
  w.begin_array();
  for (const ComplianceSection& s : sections) write_section(w, s);
  w.end_array();
  w.key("generated_at");
  w.string(generated_at.to_rfc3339());
  w.key("total_findings");
  w.unsigned_integer(total_findings);
  w.key("critical_findings");
  w.unsigned_integer(critical_findings);
  w.end_object();
  return out;
}

std::string_view display_text(ComplianceStatus status) noexcept {
  // Indexed by the enumerator's numeric value without a bounds check, so the texts must follow the
  // declaration order of ComplianceStatus, and a new status needs its text here. These are not the
  // JSON spellings: "Partially Compliant" has a space that from_json would refuse.
  static constexpr std::string_view kTexts[] = {"Compliant", "Partially Compliant", "Non-Compliant", "Indeterminate"};
  return kTexts[static_cast<std::size_t>(status)];
}

}  // namespace quorvel::ovex::compliance
