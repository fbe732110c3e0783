// DataMaskingNode: finds card numbers, SSNs, e-mail addresses, phone
// numbers, IPv4 addresses and API keys in `data` with the process-wide
// pattern table and replaces each match with a full mask, a partial mask or
// a short hash. Each pattern runs over the text the previous ones produced.
// A partial mask keeps the match's first four bytes, or fewer when byte 4
// would fall inside a character (digits of other scripts take several
// bytes), so the output stays valid UTF-8.
#include <string>

#include "common/hash.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/security/text_patterns.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::security {

namespace data_masking_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

enum class Strategy { Full, Partial, Hash };

void append_mask(std::string& out, std::string_view match, Strategy strategy) {
  switch (strategy) {
    case Strategy::Full:
      out.append(match.size(), '*');
      break;
    case Strategy::Partial: {
      const std::string_view keep = cut_at_char_boundary(match, 4);
      out.append(keep);
      out.append(match.size() - keep.size(), '*');
      break;
    }
    case Strategy::Hash:
      out += "[HASH:";
      out.append(common::sha256_hex(match), 0, 8);
      out += "]";
      break;
  }
}

Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  auto data = required_string(inputs, "data");
  if (!data) return Err(std::move(data).error());
  Strategy strategy = Strategy::Partial;
  if (const core::SharedText* s = string_input(inputs, "masking_strategy")) {
    if (s->view() == "full") {
      strategy = Strategy::Full;
    } else if (s->view() == "hash") {
      strategy = Strategy::Hash;
    } else if (s->view() != "partial") {
      return Err(NodeError::invalid_input("masking_strategy", "full, partial, or hash", s->str()));
    }
  }
  const core::Array* selected = array_input(inputs, "patterns");
  auto takes_part = [selected](std::string_view name) {
    if (selected == nullptr) return true;
    for (const Value& v : *selected) {
      if (const auto* s = v.as_string(); s != nullptr && s->view() == name) return true;
    }
    return false;
  };

  std::string text(*data);
  core::Array fields;
  std::int64_t count = 0;
  for (const NamedPattern& entry : masking_patterns()) {
    if (!takes_part(entry.name)) continue;
    const auto matches = entry.pattern->find_all(text);
    if (matches.empty()) continue;
    fields.push_back(Value(entry.name));
    count += static_cast<std::int64_t>(matches.size());
    // One pass that copies the gaps and writes each mask, same result as
    // replacing from the last match to the first.
    std::string next;
    next.reserve(text.size());
    std::size_t at = 0;
    for (const auto& [begin, end] : matches) {
      next.append(text, at, begin - at);
      append_mask(next, std::string_view(text).substr(begin, end - begin), strategy);
      at = end;
    }
    next.append(text, at, std::string::npos);
    text = std::move(next);
  }
  ValueMap out;
  out.insert("masked_data", Value(std::move(text)));
  out.insert("fields_masked", Value(std::move(fields)));
  out.insert("mask_count", Value(count));
  return out;
}

SecTypeSpec spec() {
  return {"DataMaskingNode",
          "PII/sensitive data masking for credit cards, SSNs, emails, phones",
          {"security", "masking", "pii", "privacy"},
          {
              {"data", K::String, "Text data to mask", true},
              {"patterns", ParamType::array(K::String),
               "Pattern names: credit_card, ssn, email, phone, ip_address, api_key"},
              {"masking_strategy", K::String, "full, partial, or hash (default: partial)", false, Value("partial")},
          },
          {
              {"masked_data", K::String, "Data with sensitive values masked"},
              {"fields_masked", ParamType::array(K::String), "List of pattern types that were found"},
              {"mask_count", K::Integer, "Number of values masked"},
          },
          true};
}

}  // namespace data_masking_detail

std::unique_ptr<core::NodeFactory> make_data_masking_node_factory() {
  return make_pure_security_factory(data_masking_detail::spec(), &data_masking_detail::compute);
}

}  // namespace quorvel::nodes::security
