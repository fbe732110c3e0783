// OutputEncodingNode: encodes `data` for HTML text or attribute values, URL
// components, Base64 (standard or URL-safe), hex or a JSON string literal.
// "html" escapes & < > and both quotation marks, so its output is safe inside
// a quoted attribute too. "url" keeps only ASCII letters and digits.
#include <string>

#include "common/hash.hpp"
#include "nodes/security/output_encoding.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"

namespace quorvel::nodes::security {

// Encodes bytes, not characters, so "a é" becomes "a%20%C3%A9".
std::string percent_encode_all(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, so the buffer never has to grow.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and index
    // outside the digit table.
    const auto b = static_cast<unsigned char>(c);
    // Spelled out as ranges so the result does not depend on the C locale, as isalnum would.
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    }
  }
  return out;
}

// Adds the surrounding quotation marks itself, so empty text gives two quotation marks. Bytes from
// 0x80 up are copied without a check, so the literal is valid UTF-8 only if the input was.
std::string json_string_literal(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Tests the unsigned `b` and not `c`: where char is signed, UTF-8 bytes are negative,
        // would pass as control characters and be torn apart.
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kDigits[b >> 4]);
          out.push_back(kDigits[b & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace output_encoding_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// The encoding is chosen by its exact lower-case name, and nothing is encoded for an unknown one.
// Missing inputs and an unknown name are the only errors returned here. Empty `data` is accepted:
// "url" then gives an empty text, "json" a pair of quotation marks.
Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  auto data = required_string(inputs, "data");
  if (!data) return Err(std::move(data).error());
  auto encoding = required_string(inputs, "encoding");
  if (!encoding) return Err(std::move(encoding).error());
  std::string encoded;
  if (*encoding == "html") {
    encoded = html_escape(*data);
  } else if (*encoding == "url") {
    encoded = percent_encode_all(*data);
  } else if (*encoding == "base64") {
    encoded = common::base64_encode(*data);
  } else if (*encoding == "base64url") {
    encoded = common::base64url_encode(*data);
  } else if (*encoding == "hex") {
    encoded = hex_encode(*data);
  } else if (*encoding == "json") {
    encoded = json_string_literal(*data);
  } else {
    return Err(NodeError::invalid_input("encoding", "html, url, base64, base64url, hex, or json",
                                        std::string(*encoding)));
  }
  ValueMap out;
  out.insert("encoded", Value(std::move(encoded)));
  // Echoes the requested name, which at this point is one of the six accepted ones.
  out.insert("encoding_used", Value(*encoding));
  return out;
}

// A new encoding needs its branch in compute and its name in both the refusal text there and the
// description here. The closing `true` sets `cpu_heavy`.
SecTypeSpec spec() {
  return {"OutputEncodingNode",
          "Output encoding for HTML, URL, Base64, Hex, and JSON",
          {"security", "encoding", "html", "base64"},
          {
              {"data", K::String, "Data to encode", true},
              {"encoding", K::String, "html, url, base64, base64url, hex, or json", true},
          },
          {
              {"encoded", K::String, "Encoded output"},
              {"encoding_used", K::String, "The encoding format applied"},
          },
          true};
}

}  // namespace output_encoding_detail

std::unique_ptr<core::NodeFactory> make_output_encoding_node_factory() {
  return make_pure_security_factory(output_encoding_detail::spec(), &output_encoding_detail::compute);
}

}  // namespace quorvel::nodes::security
