/*
 * Turns TOML text into manifest records and back, and an agent's record into a card. Reading runs
 * in stages: read_file() fetches the bytes, read_record() parses them and fills a record from a
 * constexpr table of fields, and validate() then examines the required texts. The first fault ends
 * the read and comes back as a ManifestError. Writing does not use the field tables: to_toml()
 * spells its keys out, so a new member needs an entry in the table, a line in to_toml() and, if
 * cards should carry it, one in to_agent_card().
 */
#include "tamrix/manifest/agent_manifest.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/utf8.hpp"
#include "core/value/json.hpp"
#include "common/white_space.hpp"

namespace quorvel::tamrix {
namespace {

// The reader's faults carry the key path of the offending value, so a
// caller can find it in a document of many tables.
struct ReadFault {
  std::string text;
};

// The names that wrong_type() puts into its message; they describe what the document holds, not
// what the field wants.
std::string_view type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "value";
  }
}

// For `name = 5` the text is "invalid type: integer, expected a string for key `name`".
ReadFault wrong_type(const toml::node& n, std::string_view expected, const std::string& path) {
  return ReadFault{"invalid type: " + std::string(type_name(n)) + ", expected " + std::string(expected) +
                   " for key `" + path + "`"};
}

// Leaves `out` untouched on a wrong type. An empty string is accepted here; refusing blank
// required texts is left to validate().
std::optional<ReadFault> read_string(const toml::node& n, const std::string& path, std::string& out) {
  const auto* s = n.as_string();
  if (s == nullptr) return wrong_type(n, "a string", path);
  out = s->get();
  return std::nullopt;
}

// Checks entry by entry, so the fault can name the index: `tools = ["a", 5]` fails with the path
// "tools[1]". By then `out` already holds "a", which does no harm because read_record() drops the
// whole record on a fault.
std::optional<ReadFault> read_strings(const toml::node& n, const std::string& path, std::vector<std::string>& out) {
  const auto* a = n.as_array();
  if (a == nullptr) return wrong_type(n, "a sequence", path);
  out.clear();
  out.reserve(a->size());
  for (std::size_t i = 0; i < a->size(); ++i) {
    const auto* s = (*a)[i].as_string();
    if (s == nullptr) return wrong_type((*a)[i], "a string", path + "[" + std::to_string(i) + "]");
    out.push_back(s->get());
  }
  return std::nullopt;
}

// The table's entries in document order: toml++ keeps its tables sorted by
// key, and the first wrong value met must be the first in the text.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& t) {
  // Both the key views and the node pointers refer into `t`, so the table must outlive the
  // returned list.
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(t.size());
  for (const auto& [k, v] : t) out.emplace_back(k.str(), &v);
  // Positions are those of the values. The column decides between values on one line, as in the
  // inline table `{ posture = 1, constraints = 2 }`, where `posture` must be reported first
  // although it sorts after `constraints`.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto& x = a.second->source().begin;
    const auto& y = b.second->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  return out;
}

// Fills the section key by key. A key that matches no branch leaves `fault` empty and the walk
// goes on, which is how unknown keys are passed over.
std::optional<ReadFault> read_governance(const toml::node& n, GovernanceSection& out) {
  const auto* t = n.as_table();
  if (t == nullptr) return wrong_type(n, "a table", "governance");
  for (const auto& [key, value] : in_document_order(*t)) {
    const std::string path = "governance." + std::string(key);
    std::optional<ReadFault> fault;
    if (key == "posture") {
      // The optional is engaged before the read, so `posture = ""` is kept as a present, empty
      // text and stays distinct from a missing key.
      fault = read_string(*value, path, out.posture.emplace());
    } else if (key == "constraints") {
      fault = read_string(*value, path, out.constraints.emplace());
    } else if (key == "max_budget_microdollars") {
      const auto* i = value->as_integer();
      if (i == nullptr) return wrong_type(*value, "u64", path);
      // TOML integers are signed 64-bit, so a negative value is the only integer that does not
      // fit. Without this test the cast below would turn -1 into 18446744073709551615.
      if (i->get() < 0) {
        return ReadFault{"invalid value: integer `" + std::to_string(i->get()) + "`, expected u64 for key `" + path +
                         "`"};
      }
      out.max_budget_microdollars = static_cast<std::uint64_t>(i->get());
    }
    if (fault) return fault;
  }
  return std::nullopt;
}

// One field of a record read from a top-level table.
template <class Record>
struct Field {
  std::string_view key;
  // A plain function pointer, which keeps the tables constexpr; the lambdas stored here therefore
  // cannot capture anything.
  std::optional<ReadFault> (*read)(const toml::node&, Record&);
  // Asks only for the key's presence in the document, not for a non-empty value.
  bool required;
};

// Parses `text` and fills a Record from `fields`; N is deduced from the table, so `seen` matches
// it in size. Faults come in a fixed order: a syntax error first, then the first wrong value in
// the text, then the first missing required field in table order.
template <class Record, std::size_t N>
Result<Record, ManifestError> read_record(std::string_view text, const Field<Record> (&fields)[N]) {
  toml::table doc;
  // toml++ reports syntax errors by throwing; they are caught here so that callers deal only with
  // Result.
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return Err(ManifestError::invalid_toml(std::string(e.description()) + " at line " + std::to_string(at.line) +
                                           " column " + std::to_string(at.column)));
  }
  Record record;
  bool seen[N] = {};
  // `doc` must stay alive through this loop, as the keys and values are borrowed from it.
  for (const auto& [key, value] : in_document_order(doc)) {
    for (std::size_t f = 0; f < N; ++f) {
      // A key with no entry in the table matches nothing and is skipped, whatever its value.
      if (fields[f].key != key) continue;
      if (auto fault = fields[f].read(*value, record)) return Err(ManifestError::invalid_toml(std::move(fault->text)));
      seen[f] = true;
    }
  }
  // Runs only after every present value has been read. A document with just `name = "x"` ends here
  // with "missing field `version`", while `name = 5` alone has already failed on its type.
  for (std::size_t f = 0; f < N; ++f) {
    if (fields[f].required && !seen[f]) {
      return Err(ManifestError::invalid_toml("missing field `" + std::string(fields[f].key) + "`"));
    }
  }
  return record;
}

// `#member` makes the C++ member's name the TOML key and the path in faults, so renaming a member
// changes the format that is read. The writers hold their own copy of each key and would have to
// follow.
#define QV_STRING_FIELD(Record, member, required)                                                    \
  Field<Record> {                                                                                    \
    #member, [](const toml::node& n, Record& r) { return read_string(n, #member, r.member); }, required \
  }
// emplace() engages the optional before the read, so `description = ""` gives a present, empty
// text rather than an absent one.
#define QV_OPTIONAL_STRING_FIELD(Record, member)                                                               \
  Field<Record> {                                                                                              \
    #member, [](const toml::node& n, Record& r) { return read_string(n, #member, r.member.emplace()); }, false \
  }
// Not required: without the key the vector keeps its default, the empty list, just as for `tools =
// []`.
#define QV_STRINGS_FIELD(Record, member)                                                              \
  Field<Record> {                                                                                     \
    #member, [](const toml::node& n, Record& r) { return read_strings(n, #member, r.member); }, false \
  }

// The order of the required entries decides which missing field is named when several are absent.
constexpr Field<AgentManifest> kAgentFields[] = {
    QV_STRING_FIELD(AgentManifest, name, true),
    QV_STRING_FIELD(AgentManifest, version, true),
    QV_STRING_FIELD(AgentManifest, module, true),
    QV_STRING_FIELD(AgentManifest, class_name, true),
    QV_OPTIONAL_STRING_FIELD(AgentManifest, description),
    QV_STRINGS_FIELD(AgentManifest, capabilities),
    QV_STRINGS_FIELD(AgentManifest, tools),
    QV_STRINGS_FIELD(AgentManifest, models),
    Field<AgentManifest>{"governance",
                         [](const toml::node& n, AgentManifest& r) { return read_governance(n, r.governance.emplace()); },
                         false},
};

constexpr Field<AppManifest> kAppFields[] = {
    QV_STRING_FIELD(AppManifest, name, true),
    QV_STRING_FIELD(AppManifest, version, true),
    QV_OPTIONAL_STRING_FIELD(AppManifest, description),
    QV_STRINGS_FIELD(AppManifest, agents),
};

#undef QV_STRING_FIELD
#undef QV_OPTIONAL_STRING_FIELD
#undef QV_STRINGS_FIELD

// Trims only for the test; the stored text keeps its white space. A value of two spaces fails, " a
// " passes unchanged.
Result<void, ManifestError> require_non_empty(std::string_view field, const std::string& value) {
  if (!common::trim_white_space(value).empty()) return {};
  return Err(ManifestError::validation("'" + std::string(field) + "' must not be empty"));
}

Result<std::string, ManifestError> read_file(const std::string& path) {
  // The deleter closes the file on every return below, the error returns included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Err(ManifestError::io(std::strerror(errno)));
  std::string text;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    text.append(buf, n);
    // A short read means end of file or an error. A file of exactly 65536 bytes fills the buffer
    // once and needs a second read, which returns 0, to end the loop.
    if (n < sizeof buf) break;
  }
  // fread() gives the same short count for both outcomes; without this test a failed read would
  // pass for a shorter file.
  if (std::ferror(f.get())) return Err(ManifestError::io(std::strerror(errno)));
  if (!common::is_valid_utf8(text)) return Err(ManifestError::io("stream did not contain valid UTF-8"));
  return text;
}

// TOML basic string: the JSON writer's string, whose escapes TOML shares,
// with DEL escaped too (TOML refuses it raw; in UTF-8 the byte 0x7f is only
// ever that character).
void put_string(std::string& out, std::string_view s) {
  // Marks where the new string starts, so the search for DEL does not go over text written
  // earlier.
  const std::size_t from = out.size();
  core::json::write_string(out, s);
  // The next search starts at the replacement itself, which is plain ASCII without a DEL byte, so
  // the loop moves on and ends.
  for (std::size_t at = out.find('\x7f', from); at != std::string::npos; at = out.find('\x7f', at)) {
    out.replace(at, 1, "\\u007F");
  }
}

// The key goes out unquoted, so it must be a valid TOML bare key; the callers pass literals.
void put_key_string(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append(" = ");
  put_string(out, value);
  out += '\n';
}

// Up to one entry on the key's line; from two, one entry a line, indented
// by four spaces, each ended by a comma, as people write long lists.
void put_key_strings(std::string& out, std::string_view key, const std::vector<std::string>& values) {
  out.append(key).append(" = [");
  if (values.size() < 2) {
    // No entries give `tools = []`, one gives `tools = ["a"]`.
    if (!values.empty()) put_string(out, values[0]);
    out += "]\n";
    return;
  }
  for (const std::string& value : values) {
    out += "\n    ";
    put_string(out, value);
    out += ',';
  }
  // The comma after the last entry may stay, as TOML allows one before the closing bracket of an
  // array.
  out += "\n]\n";
}

}  // namespace

Result<AgentManifest, ManifestError> AgentManifest::from_toml_str(std::string_view text) {
  auto read = read_record(text, kAgentFields);
  if (!read) return read;
  // Separates two failures: a missing `name` was refused above as InvalidToml, while `name = ""`
  // was read as present and fails here as Validation.
  if (auto ok = read.value().validate(); !ok) return Err(std::move(ok).error());
  return read;
}

Result<AgentManifest, ManifestError> AgentManifest::from_toml_file(const std::string& path) {
  auto text = read_file(path);
  if (!text) return Err(std::move(text).error());
  return from_toml_str(text.value());
}

Result<void, ManifestError> AgentManifest::validate() const {
  if (auto r = require_non_empty("name", name); !r) return r;
  if (auto r = require_non_empty("version", version); !r) return r;
  if (auto r = require_non_empty("module", module); !r) return r;
  return require_non_empty("class_name", class_name);
}

// Does not call validate(): the texts are written as they stand, and the check is made when they
// are read back.
Result<std::string, ManifestError> AgentManifest::to_toml() const {
  std::string out;
  put_key_string(out, "name", name);
  put_key_string(out, "version", version);
  put_key_string(out, "module", module);
  put_key_string(out, "class_name", class_name);
  if (description) put_key_string(out, "description", *description);
  put_key_strings(out, "capabilities", capabilities);
  put_key_strings(out, "tools", tools);
  put_key_strings(out, "models", models);
  if (governance) {
    // Must follow all top-level keys, since in TOML a key after this header belongs to
    // `governance`. The header is written even for a section with no members, so that the section
    // reads back as present.
    out += "\n[governance]\n";
    if (governance->posture) put_key_string(out, "posture", *governance->posture);
    if (governance->constraints) put_key_string(out, "constraints", *governance->constraints);
    if (const auto& budget = governance->max_budget_microdollars) {
      // Compared as unsigned: 9223372036854775807 still passes and 9223372036854775808 is refused.
      // The text built so far is dropped with the error.
      if (*budget > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Err(ManifestError::serialization("out-of-range value for u64 type"));
      }
      out.append("max_budget_microdollars = ").append(std::to_string(*budget)).append("\n");
    }
  }
  return out;
}

AgentCard AgentManifest::to_agent_card() const {
  // A card's description is plain text, so an absent one becomes the empty string.
  AgentCard card = AgentCard::make(name, description.value_or(std::string()));
  card.capabilities = capabilities;
  const auto texts = [](const std::vector<std::string>& v) {
    core::Array a;
    for (const std::string& s : v) a.push_back(core::Value(s));
    return core::Value(std::move(a));
  };
  card.metadata.insert("version", core::Value(version));
  card.metadata.insert("module", core::Value(module));
  card.metadata.insert("class_name", core::Value(class_name));
  // Unlike to_toml(), the card leaves empty lists out, so whoever reads the metadata must take a
  // missing "tools" or "models" as none.
  if (!tools.empty()) card.metadata.insert("tools", texts(tools));
  if (!models.empty()) card.metadata.insert("models", texts(models));
  // A section with no members still gives an empty object, which keeps it distinct from having no
  // section.
  if (governance) {
    core::ValueMap g;
    if (governance->posture) g.insert("posture", core::Value(*governance->posture));
    if (governance->constraints) g.insert("constraints", core::Value(*governance->constraints));
    // An absent budget adds no member, so it cannot be mistaken for a budget of 0.
    if (const auto& budget = governance->max_budget_microdollars) {
      // A JSON number: an integer while it fits one, else the nearest float.
      g.insert("max_budget_microdollars",
               *budget <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? core::Value(static_cast<std::int64_t>(*budget))
                   : core::Value(static_cast<double>(*budget)));
    }
    card.metadata.insert("governance", core::Value(std::move(g)));
  }
  return card;
}

Result<AppManifest, ManifestError> AppManifest::from_toml_str(std::string_view text) {
  auto read = read_record(text, kAppFields);
  if (!read) return read;
  if (auto ok = read.value().validate(); !ok) return Err(std::move(ok).error());
  return read;
}

Result<AppManifest, ManifestError> AppManifest::from_toml_file(const std::string& path) {
  auto text = read_file(path);
  if (!text) return Err(std::move(text).error());
  return from_toml_str(text.value());
}

Result<void, ManifestError> AppManifest::validate() const {
  if (auto r = require_non_empty("name", name); !r) return r;
  return require_non_empty("version", version);
}

// Has no numbers to range-check, so unlike the agent's writer it has no path that returns an
// error.
Result<std::string, ManifestError> AppManifest::to_toml() const {
  std::string out;
  put_key_string(out, "name", name);
  put_key_string(out, "version", version);
  if (description) put_key_string(out, "description", *description);
  put_key_strings(out, "agents", agents);
  return out;
}

}  // namespace quorvel::tamrix
