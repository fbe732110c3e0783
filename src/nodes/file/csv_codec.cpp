/*
 * Parses CSV text into a list of row objects and writes such a list back as CSV. For reading,
 * CsvReader splits the bytes into one reused Record at a time, and parse_csv_rows checks each
 * record and pairs its fields with column names in a key order worked out once. For writing,
 * write_csv_rows takes the values column by column, quotes where needed and ends each record so
 * that the reader can find it again. The first malformed record fails the whole parse, and the
 * rows read before it are dropped.
 */
#include "nodes/file/csv_codec.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::file {

using core::NodeError;
using core::SharedText;
using core::Value;
using core::ValueMap;

namespace {

// One record's fields as spans into `bytes` or into `scratch` (fields that
// held a doubled quote). Reused from record to record. The scratch texts
// live in a deque: adding one for a later field must not move the earlier
// ones, whose characters the fields already point at.
struct Record {
  // Good only until the next call of next() with this record, and only while the input bytes live.
  std::vector<std::string_view> fields;
  std::deque<std::string> scratch;
};

// A single forward pass over text it does not own. Field contents are not checked here, neither
// for UTF-8 nor for their number; that is check_record's part.
class CsvReader {
 public:
  CsvReader(std::string_view bytes, char delimiter) : in_(bytes), delim_(delimiter) {}

  // False at the end of input; an error text when the record is malformed.
  Result<bool, std::string> next(Record& rec) {
    // `scratch` is deliberately not cleared: its strings keep their memory, and `scratch_used`
    // counts how many this record has taken over.
    rec.fields.clear();
    std::size_t scratch_used = 0;
    // Empty lines hold no record.
    while (pos_ < in_.size() && (in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
    if (pos_ >= in_.size()) return false;
    while (true) {
      // A quote opens a quoted field only as the field's first byte; in ab"c it is ordinary text.
      // Inside quotes, delimiters and line breaks are content, so a record may span lines.
      if (pos_ < in_.size() && in_[pos_] == '"') {
        ++pos_;
        const std::size_t start = pos_;
        std::string* buf = nullptr;
        while (true) {
          const void* q = std::memchr(in_.data() + pos_, '"', in_.size() - pos_);
          if (q == nullptr) return Err(std::string("unterminated quoted field"));
          const std::size_t at = static_cast<const char*>(q) - in_.data();
          // A doubled quote stands for one quote, so the text no longer matches the input and must
          // be assembled in scratch. For "a""b" the pair sits at bytes 2 and 3: the buffer takes a
          // and one quote, the scan goes on at byte 4, and the quote at byte 5 closes the field as
          // a"b.
          if (at + 1 < in_.size() && in_[at + 1] == '"') {
            if (buf == nullptr) {
              if (scratch_used == rec.scratch.size()) rec.scratch.emplace_back();
              buf = &rec.scratch[scratch_used++];
              buf->assign(in_.substr(start, at - start));
            } else {
              buf->append(in_.substr(pos_, at - pos_));
            }
            buf->push_back('"');
            pos_ = at + 2;
            continue;
          }
          if (buf != nullptr) buf->append(in_.substr(pos_, at - pos_));
          // Without a doubled quote the field points straight into the input and nothing is
          // copied.
          rec.fields.push_back(buf != nullptr ? std::string_view(*buf) : in_.substr(start, at - start));
          pos_ = at + 1;
          break;
        }
        if (pos_ < in_.size() && in_[pos_] != delim_ && in_[pos_] != '\n' && in_[pos_] != '\r') {
          return Err(std::string("unexpected character after a closing quote at byte ") + std::to_string(pos_));
        }
      } else {
        const std::size_t start = pos_;
        while (pos_ < in_.size()) {
          const char c = in_[pos_];
          if (c == delim_ || c == '\n' || c == '\r') break;
          ++pos_;
        }
        rec.fields.push_back(in_.substr(start, pos_ - start));
      }
      // Tested only after a field was added, so a delimiter at the very end still yields a last
      // empty field: "a," gives two fields.
      if (pos_ >= in_.size()) return true;
      const char c = in_[pos_++];
      if (c == delim_) continue;
      if (c == '\r' && pos_ < in_.size() && in_[pos_] == '\n') ++pos_;
      return true;
    }
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  char delim_;
};

// Returns the error text, or nullopt for a good record. Short and long records are both refused,
// which lets the row loop index `fields` by any column number. Field numbers in the text count
// from 0.
std::optional<std::string> check_record(const Record& rec, std::size_t expected) {
  if (rec.fields.size() != expected) {
    return "found record with " + std::to_string(rec.fields.size()) + " fields, but the previous record has " +
           std::to_string(expected) + " fields";
  }
  for (std::size_t i = 0; i < rec.fields.size(); ++i) {
    if (!is_valid_utf8(rec.fields[i])) return "invalid UTF-8 in field " + std::to_string(i);
  }
  return std::nullopt;
}

// The detail goes out twice, at the end of the message and alone as the error's source, so it is
// appended before it is moved.
NodeError read_failure(std::string prefix, std::string detail) {
  prefix += detail;
  return NodeError::execution_failed(std::move(prefix), core::source_text(std::move(detail)));
}

bool needs_quotes(std::string_view field, char delimiter) {
  for (const char c : field) {
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// Quotes only when the field would otherwise be split or misread; a quote inside is doubled. Thus
// a"b becomes "a""b", the form next() undoes.
void write_field(std::string& out, std::string_view field, char delimiter) {
  if (!needs_quotes(field, delimiter)) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Ends the record begun at `start`. A record of one empty field would be a
// blank line, which the reader skips as holding no record; quoted, it reads
// back as the row it is.
void end_record(std::string& out, std::size_t start, std::size_t width) {
  if (width == 1 && out.size() == start) out += "\"\"";
  out += '\n';
}

}  // namespace

Result<Value, NodeError> parse_csv_rows(std::string_view bytes, char delimiter, bool has_headers) {
  CsvReader reader(bytes, delimiter);
  Record rec;
  std::optional<std::size_t> width;
  std::vector<SharedText> names;
  if (has_headers) {
    auto got = reader.next(rec);
    if (!got) return Err(read_failure("failed to read CSV headers: ", std::move(got).error()));
    // Input without any record is an empty list, not an error, even when headers were expected.
    if (!*got) return Value(core::Array{});
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      if (!is_valid_utf8(rec.fields[i])) {
        return Err(read_failure("failed to read CSV headers: ", "invalid UTF-8 in field " + std::to_string(i)));
      }
      names.emplace_back(rec.fields[i]);
    }
    width = rec.fields.size();
  }

  // The key order of a row is fixed by the column names: sort the field
  // indexes by name once (stable, so of equal names the later index comes
  // last and is the one kept) instead of sorting every row.
  std::vector<std::size_t> order;
  // Indexed by position in `order`, not by column number.
  std::vector<bool> keep;
  // Runs once, as soon as the width is known. Header b,a,b gives order 1,0,2 and drops position 1,
  // so the row 1,2,3 becomes a=2, b=3. Names are made up only where the header gave none, counted
  // from column_0; they sort as text, so column_10 comes before column_2.
  auto plan = [&](std::size_t n) {
    while (names.size() < n) names.emplace_back("column_" + std::to_string(names.size()));
    order.resize(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return names[a].view() < names[b].view(); });
    keep.assign(n, true);
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (names[order[k]].view() == names[order[k + 1]].view()) keep[k] = false;
    }
  };
  if (width) plan(*width);

  core::Array rows;
  // `n` is used for error texts only. It counts records from 1, leaving out the header and blank
  // lines, so it can differ from the line number in an editor.
  for (std::size_t n = 1;; ++n) {
    auto got = reader.next(rec);
    if (!got) return Err(read_failure("failed to read CSV row " + std::to_string(n) + ": ", std::move(got).error()));
    if (!*got) break;
    // Without a header the first record sets the width that all later ones must match.
    if (!width) {
      width = rec.fields.size();
      plan(*width);
    }
    if (auto bad = check_record(rec, *width)) {
      return Err(read_failure("failed to read CSV row " + std::to_string(n) + ": ", std::move(*bad)));
    }
    std::vector<ValueMap::Entry> entries;
    entries.reserve(*width);
    for (std::size_t k = 0; k < *width; ++k) {
      // Walking `order` yields ascending keys without repeats. Fields go in as the text they are;
      // no numbers or booleans are recognised.
      if (keep[k]) entries.emplace_back(names[order[k]], Value(rec.fields[order[k]]));
    }
    rows.push_back(Value(ValueMap::from_entries(std::move(entries))));
  }
  return Value(std::move(rows));
}

Result<std::string, NodeError> write_csv_rows(const core::Array& rows, const std::vector<std::string>& columns,
                                              char delimiter, bool has_headers) {
  std::string out;
  if (has_headers && !columns.empty()) {
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) out += delimiter;
      write_field(out, columns[i], delimiter);
    }
    end_record(out, start, columns.size());
  }
  std::string text;
  for (const Value& row : rows) {
    const ValueMap* map = row.as_object();
    // Rows that are not objects are left out without an error, so the output may hold fewer
    // records than `rows`.
    if (map == nullptr) continue;
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) out += delimiter;
      const Value* v = map->get(columns[i]);
      // The delimiter is already written, so a missing or null value leaves an empty field and
      // later columns keep their place. Read back, it is an empty text, not null.
      if (v == nullptr || v->is_null()) continue;
      if (const auto* s = v->as_string()) {
        write_field(out, s->view(), delimiter);
      } else {
        text.clear();
        v->append_text(text);
        write_field(out, text, delimiter);
      }
    }
    end_record(out, start, columns.size());
  }
  // One check over the finished text covers headers, values and the delimiter byte alike; on
  // failure the caller gets no partial output.
  if (!is_valid_utf8(out)) {
    return Err(read_failure("CSV output is not valid UTF-8: ", "invalid utf-8 sequence in the written text"));
  }
  return out;
}

}  // namespace quorvel::nodes::file
