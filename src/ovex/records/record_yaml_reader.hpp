// The YAML reader of the records: it walks the same member tables as the
// JSON reader (record_fields.hpp, record_reader.hpp) over a parsed YAML
// tree (yaml_document.hpp), so a record lists its fields once and both
// languages read them alike.
//
//   auto policy = read_yaml_text<KnowledgeSharePolicy>(text);   // Result<R, core::json::Error>
//
//   // inside a custom reader, at a node:
//   QV_TRY(read_yaml_member(yaml, index, out.envelope));
//
// The rules are the JSON reader's where YAML has the same thing:
//
//   record     a mapping (keys matched exactly; a key given twice fails
//              naming it; keys the table does not name are skipped, or
//              refused when the table says so; then the first missing
//              required member in table order is named). An empty value
//              reads as a mapping with no keys; a sequence, a null or
//              another scalar is an invalid type. No positional form.
//   text       any scalar, as written: `id: 007` is "007", `~` is "~"
//   bool       a plain true, True, TRUE, false, False or FALSE (the YAML
//              1.2 core schema; yes, no, on, off are texts)
//   unsigned   a plain integer (decimal with an optional "+", or 0x, 0o,
//              0b): a negative or too large one is an invalid value,
//              anything else an invalid type
//   double     a plain number, or .inf, -.inf, +.inf, .nan in the three
//              cases the core schema allows
//   date-time  an RFC 3339 text with an offset, held in UTC
//   enumeration  a scalar holding an accepted spelling, or an empty or null
//              value tagged with one (`!public`, `!public ~`)
//   optional   null (`~`, `null`, `Null`, `NULL`) or an empty value gives none
//   list, set  a sequence; an empty value is empty, a written-out null an
//              invalid type
//   map        a mapping (a repeated key keeps the later value)
//   other      `read_custom_yaml(reader, node, value)` found by ADL
//
// Tags are refused ("unexpected tag `!x`") except where an enumeration
// variant is read. Aliases are followed: every node reached through one
// counts against a budget of one million, and a document whose expansion
// exceeds it fails with "alias expansion exceeds 1000000 nodes", so a few
// lines of nested aliases cannot make the reader walk billions of nodes.
// At most 128 sequences and mappings may be open at once, also through
// aliases ("recursion limit exceeded"). Errors carry the line and column of
// the offending node; no partial record is returned.
//
// Pure functions; a YamlReader belongs to one thread.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "core/value/json_record.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"
#include "ovex/records/yaml_document.hpp"

namespace quorvel::ovex::records {

using YamlError = core::json::Error;

inline constexpr std::size_t kYamlAliasBudget = 1'000'000;

class YamlReader {
 public:
  explicit YamlReader(const YamlDocument& doc) noexcept : doc_(doc) {}

  const YamlDocument& doc() const noexcept { return doc_; }
  const YamlNode& node(std::uint32_t index) const { return doc_.node(index); }

  // An error with `reason` at the node.
  YamlError error(const YamlNode& n, std::string reason) const;
  // "invalid type: <what the node is>, expected <expected>".
  YamlError invalid_type(const YamlNode& n, std::string_view expected) const;
  // "unexpected tag `<tag>`" for a tagged node where no tag may stand.
  Result<void, YamlError> refuse_tag(const YamlNode& n) const;

  // Called for every node read; counts the nodes reached through aliases.
  Result<void, YamlError> visit(const YamlNode& n);
  void enter_alias() noexcept { ++alias_depth_; }
  void leave_alias() noexcept { --alias_depth_; }
  // Around every sequence and mapping read.
  Result<void, YamlError> open(const YamlNode& n);
  void close() noexcept { --depth_; }

  // The text of a mapping key (aliases followed); a key that is not a
  // scalar is an invalid type.
  Result<std::string, YamlError> key_text(std::uint32_t index);

 private:
  const YamlDocument& doc_;
  std::size_t expanded_ = 0;
  int alias_depth_ = 0;
  int depth_ = 0;
};

// A type with its own YAML reader, found by argument-dependent lookup.
template <class T>
concept CustomYamlRead = requires(YamlReader& y, const YamlNode& n, T& v) {
  { read_custom_yaml(y, n, v) } -> std::same_as<Result<void, YamlError>>;
};

// Leaf readers of a resolved node.
Result<void, YamlError> read_yaml_text_member(YamlReader& y, const YamlNode& n, std::string& out, Form form);
Result<void, YamlError> read_yaml_bool(YamlReader& y, const YamlNode& n, bool& out);
Result<std::uint64_t, YamlError> read_yaml_unsigned(YamlReader& y, const YamlNode& n, std::uint64_t max,
                                                    std::string_view expected);
Result<void, YamlError> read_yaml_float(YamlReader& y, const YamlNode& n, double& out);
Result<void, YamlError> read_yaml_date_time(YamlReader& y, const YamlNode& n, common::time::UtcDateTime& out);
// The spelling an enumeration node carries: its scalar text, or the name
// of the tag on an empty value.
Result<std::string, YamlError> read_yaml_spelling(YamlReader& y, const YamlNode& n);

template <Record R>
Result<void, YamlError> read_yaml_record(YamlReader& y, const YamlNode& n, R& out);

template <class T>
Result<void, YamlError> read_yaml_member(YamlReader& y, std::uint32_t index, T& out, Form form = Form::Natural) {
  using common::time::UtcDateTime;
  const YamlNode& n = y.node(index);
  if (n.kind == YamlNode::Kind::Alias) {
    y.enter_alias();
    auto result = read_yaml_member(y, n.target, out, form);
    y.leave_alias();
    return result;
  }
  QV_TRY(y.visit(n));
  if constexpr (CustomYamlRead<T>) {
    return read_custom_yaml(y, n, out);
  } else if constexpr (Spelled<T>) {
    QV_TRY_ASSIGN(std::string text, read_yaml_spelling(y, n));
    constexpr auto& table = spellings(std::type_identity<T>{});
    if (auto e = table.match(text)) {
      out = *e;
      return {};
    }
    return Err(y.error(n, core::json::unknown_variant(text, table.accepted)));
  } else if constexpr (is_optional<T>::value) {
    if (n.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type v{};
    QV_TRY(read_yaml_member(y, index, v, form));
    out = std::move(v);
    return {};
  } else {
    QV_TRY(y.refuse_tag(n));
    if constexpr (Record<T>) {
      return read_yaml_record(y, n, out);
    } else if constexpr (std::same_as<T, std::string>) {
      return read_yaml_text_member(y, n, out, form);
    } else if constexpr (std::same_as<T, bool>) {
      return read_yaml_bool(y, n, out);
    } else if constexpr (std::unsigned_integral<T>) {
      static constexpr std::string_view kExpected = sizeof(T) == 8   ? "u64"
                                                    : sizeof(T) == 4 ? "u32"
                                                    : sizeof(T) == 2 ? "u16"
                                                                     : "u8";
      QV_TRY_ASSIGN(std::uint64_t v, read_yaml_unsigned(y, n, std::numeric_limits<T>::max(), kExpected));
      out = static_cast<T>(v);
      return {};
    } else if constexpr (std::same_as<T, double>) {
      return read_yaml_float(y, n, out);
    } else if constexpr (std::same_as<T, UtcDateTime>) {
      return read_yaml_date_time(y, n, out);
    } else if constexpr (is_vector<T>::value || is_set<T>::value) {
      out.clear();
      if (n.is_empty()) return {};
      if (n.kind != YamlNode::Kind::Sequence) return Err(y.invalid_type(n, "a sequence"));
      QV_TRY(y.open(n));
      for (std::uint32_t child : n.children) {
        typename T::value_type v{};
        if (auto r = read_yaml_member(y, child, v, form); !r) {
          y.close();
          return r;
        }
        if constexpr (is_vector<T>::value) {
          out.push_back(std::move(v));
        } else {
          out.insert(std::move(v));
        }
      }
      y.close();
      return {};
    } else if constexpr (is_string_map<T>::value) {
      out.clear();
      if (n.is_empty()) return {};
      if (n.kind != YamlNode::Kind::Mapping) return Err(y.invalid_type(n, "a map"));
      QV_TRY(y.open(n));
      for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
        auto key = y.key_text(n.children[i]);
        if (!key) {
          y.close();
          return Err(std::move(key).error());
        }
        typename T::mapped_type v{};
        if (auto r = read_yaml_member(y, n.children[i + 1], v, form); !r) {
          y.close();
          return r;
        }
        out.insert_or_assign(std::move(*key), std::move(v));
      }
      y.close();
      return {};
    } else {
      static_assert(sizeof(T) == 0, "no YAML reader for this member type");
    }
  }
}

template <Record R>
Result<void, YamlError> read_yaml_record(YamlReader& y, const YamlNode& n, R& out) {
  static constexpr auto table = record_fields(std::type_identity<R>{});
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(table.fields)>>;
  static constexpr auto names = std::apply(
      [](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, table.fields);
  static constexpr std::uint64_t optional_mask = std::apply(
      [](const auto&... f) {
        std::uint64_t mask = 0, bit = 1;
        ((mask |= (f.defaulted || is_optional<typename std::remove_cvref_t<decltype(f)>::value_type>::value) ? bit
                                                                                                             : 0,
          bit <<= 1),
         ...);
        return mask;
      },
      table.fields);
  if (n.kind != YamlNode::Kind::Mapping && !n.is_empty()) {
    return Err(y.invalid_type(n, "struct " + std::string(table.name)));
  }
  std::array<bool, N> seen{};
  if (n.kind == YamlNode::Kind::Mapping) {
    QV_TRY(y.open(n));
    auto read_keys = [&]() -> Result<void, YamlError> {
      for (std::size_t c = 0; c + 1 < n.children.size(); c += 2) {
        QV_TRY_ASSIGN(std::string key, y.key_text(n.children[c]));
        std::size_t i = 0;
        while (i < N && names[i] != key) ++i;
        const YamlNode& key_node = y.node(n.children[c]);
        if (i == N) {
          if (table.unknown == core::json::UnknownFields::Deny) {
            return Err(y.error(key_node, core::json::unknown_field_text(key, names)));
          }
          continue;
        }
        if (seen[i]) return Err(y.error(key_node, core::json::duplicate_field_text(names[i])));
        seen[i] = true;
        Result<void, YamlError> result;
        std::size_t k = 0;
        std::apply(
            [&](const auto&... f) {
              ((k++ == i ? (void)(result = read_yaml_member(y, n.children[c + 1], out.*f.member, f.form)) : (void)0),
               ...);
            },
            table.fields);
        QV_TRY(std::move(result));
      }
      return {};
    };
    auto keys = read_keys();
    y.close();
    QV_TRY(std::move(keys));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && (optional_mask >> i & 1) == 0) return Err(y.error(n, core::json::missing_field(names[i])));
  }
  if constexpr (requires(const R& v) {
                  { check_after_read(v) } -> std::same_as<std::optional<std::string>>;
                }) {
    if (std::optional<std::string> fault = check_after_read(out)) return Err(y.error(n, std::move(*fault)));
  }
  return {};
}

// A whole document as one T.
template <class T>
Result<T, YamlError> read_yaml_text(std::string_view text) {
  QV_TRY_ASSIGN(YamlDocument doc, parse_yaml_document(text));
  YamlReader y(doc);
  T out{};
  QV_TRY(read_yaml_member(y, doc.root(), out));
  return out;
}

}  // namespace quorvel::ovex::records
