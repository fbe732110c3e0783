// The agent-to-agent validators and validated decoding.
#include "a2a/validation.hpp"

#include <cstddef>
#include <utility>

#include "core/value/json.hpp"

namespace quorvel::a2a {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;

constexpr std::string_view kErrorInfoType = "type.googleapis.com/google.rpc.ErrorInfo";
constexpr std::string_view kBadRequestType = "type.googleapis.com/google.rpc.BadRequest";
constexpr std::string_view kMissing = "required field is missing";

// Names kinds in JSON terms for violation texts, so integers and floats are both "number". The
// reader's errors use found_text instead, which also shows the value.
std::string_view type_name(const Value& v) {
  switch (v.kind()) {
    case core::ValueKind::Null: return "null";
    case core::ValueKind::Bool: return "boolean";
    case core::ValueKind::Integer:
    case core::ValueKind::Float: return "number";
    case core::ValueKind::String: return "string";
    case core::ValueKind::Array: return "array";
    case core::ValueKind::Object: return "object";
    case core::ValueKind::Bytes: break;
  }
  return "string";  // bytes travel as Base64 text in the JSON form
}

// Used with index_path to build the field of a violation: "message.parts" and 0 give
// "message.parts[0]", and joining "text" gives "message.parts[0].text".
std::string join_path(std::string_view path, std::string_view member) {
  std::string out;
  out.reserve(path.size() + 1 + member.size());
  out += path;
  out += '.';
  out += member;
  return out;
}

std::string index_path(std::string_view path, std::size_t i) {
  std::string out(path);
  out += '[';
  out += std::to_string(i);
  out += ']';
  return out;
}

// The first detail of the errors built here, both for violations and for reader failures.
ErrorDetail error_info() {
  ValueMap m;
  m.insert("reason", Value("INVALID_PARAMS"));
  m.insert("domain", Value(kA2ADomain));
  return ErrorDetail{std::string(kErrorInfoType), std::move(m)};
}

// Turns the collected list into the validator's result. A non-empty list is moved from, so this
// has to be the last use of it.
Result<void, A2AError> finish(std::vector<Violation>& violations) {
  if (violations.empty()) return {};
  return Err(field_violations_error(std::move(violations)));
}

// For a value that passed validation but was refused by the reader, such as a raw member that is
// not valid Base64. It carries no fieldViolations detail, so violations() on it is empty.
A2AError read_failure(std::string_view what, const ReadError& text) {
  A2AError e;
  e.message = std::string(what) + " failed to deserialize: " + text;
  e.details.push_back(error_info());
  return e;
}

// Edits the parts in place, so it must be given a copy. A shape it does not expect is left alone
// for the reader to judge.
void normalize_parts(Value& copy) {
  ValueMap* m = copy.as_object();
  if (m == nullptr) return;
  Value* parts = m->get(std::string_view("parts"));
  if (parts == nullptr) return;
  Array* a = parts->as_array();
  if (a == nullptr) return;
  for (Value& p : *a) normalize_media_type_key(p);
}

}  // namespace

Value ErrorDetail::to_json() const {
  ValueMap m = members;
  // The type is added to a copy of the members, so the detail itself does not change and can be
  // written again.
  m.insert("@type", Value(type_url));
  return Value(std::move(m));
}

// Reads back what field_violations_error stores. Details are picked by their fieldViolations
// array, not by type_url. A missing or non-string text becomes an empty string, and an item that
// is not an object still gives one entry with both texts empty.
std::vector<Violation> A2AError::violations() const {
  std::vector<Violation> out;
  const auto text = [](const ValueMap* m, std::string_view key) {
    if (m == nullptr) return std::string();
    const Value* v = m->get(key);
    return v != nullptr && v->as_string() != nullptr ? v->as_string()->str() : std::string();
  };
  for (const ErrorDetail& d : details) {
    const Value* fv = d.members.get(std::string_view("fieldViolations"));
    if (fv == nullptr || fv->as_array() == nullptr) continue;
    for (const Value& item : *fv->as_array()) {
      out.push_back({text(item.as_object(), "field"), text(item.as_object(), "description")});
    }
  }
  return out;
}

A2AError field_violations_error(std::vector<Violation> violations) {
  A2AError e;
  const std::size_t n = violations.size();
  // One violation gives "1 field violation"; any other count takes the plural.
  e.message = std::to_string(n) + (n == 1 ? " field violation" : " field violations");
  e.details.push_back(error_info());
  Array list;
  list.reserve(n);
  for (Violation& v : violations) {
    ValueMap item;
    item.insert("field", Value(std::move(v.field)));
    item.insert("description", Value(std::move(v.description)));
    list.push_back(Value(std::move(item)));
  }
  ValueMap bad;
  bad.insert("fieldViolations", Value(std::move(list)));
  e.details.push_back(ErrorDetail{std::string(kBadRequestType), std::move(bad)});
  return e;
}

// Appends to the caller's list and goes on after most findings, so one call can report several
// faults of a part. Only a value that is not an object ends it early.
void check_part(const Value& value, std::string_view path, std::vector<Violation>& violations) {
  const ValueMap* m = value.as_object();
  if (m == nullptr) {
    violations.push_back({std::string(path), "part must be a JSON object"});
    return;
  }
  std::array<const Value*, 4> content{};
  std::size_t present = 0;
  for (std::size_t i = 0; i < kPartKinds.size(); ++i) {
    // The slots run parallel to kPartKinds. What counts is that the member exists, so {"text":
    // null} has one content member and then fails the string check below.
    content[i] = m->get(kPartKinds[i]);
    if (content[i] != nullptr) ++present;
  }
  // With two kinds present the text lists both, as in "found text, url". Their types are then not
  // checked, since it is not known which one was meant.
  if (present != 1) {
    std::string found;
    for (std::size_t i = 0; i < kPartKinds.size(); ++i) {
      if (content[i] == nullptr) continue;
      if (!found.empty()) found += ", ";
      found += kPartKinds[i];
    }
    violations.push_back({std::string(path), "part must contain exactly one of text, raw, url, data; found " +
                                                 (found.empty() ? std::string("none") : found)});
  } else {
    for (std::size_t i = 0; i < 3; ++i) {  // data may hold any value
      if (content[i] == nullptr || content[i]->as_string() != nullptr) continue;
      violations.push_back({join_path(path, kPartKinds[i]),
                            std::string(kPartKinds[i]) + " must be a string; got " +
                                std::string(type_name(*content[i])) +
                                ". A wrong-typed content field is not a different kind of part"});
    }
  }
  // Both spellings have to be refused here: normalize_media_type_key would otherwise overwrite
  // mediaType with the value of media_type.
  if (m->contains("mediaType") && m->contains("media_type")) {
    violations.push_back({join_path(path, "mediaType"), "both mediaType and media_type are present; send exactly one"});
  }
  for (std::string_view name : {std::string_view("mediaType"), std::string_view("media_type"),
                                std::string_view("filename")}) {
    const Value* v = m->get(name);
    // A null is refused too, although the same member may be left out altogether.
    if (v == nullptr || v->as_string() != nullptr) continue;
    violations.push_back({join_path(path, name), std::string(name) + " must be a string; got " + std::string(type_name(*v))});
  }
  if (const Value* md = m->get(std::string_view("metadata")); md != nullptr && md->as_object() == nullptr) {
    violations.push_back({join_path(path, "metadata"), "metadata must be an object; got " + std::string(type_name(*md))});
  }
}

Result<void, A2AError> validate_a2a_message(const Value& value) {
  std::vector<Violation> violations;
  const ValueMap* m = value.as_object();
  if (m == nullptr) {
    violations.push_back({"message", "message must be a JSON object"});
    return finish(violations);
  }
  // Only presence is checked here. A messageId of the wrong type passes this validator and is
  // refused later by Message::from_json, which parse_message reports as a read failure.
  for (std::string_view name : {std::string_view("messageId"), std::string_view("role"), std::string_view("parts")}) {
    if (!m->contains(name)) violations.push_back({join_path("message", name), std::string(kMissing)});
  }
  // Absent parts were already reported above, so this block is skipped for them and the field gets
  // one violation, not two.
  if (const Value* parts = m->get(std::string_view("parts"))) {
    if (const Array* a = parts->as_array()) {
      if (a->empty()) violations.push_back({"message.parts", "at least one part is required"});
      for (std::size_t i = 0; i < a->size(); ++i) check_part((*a)[i], index_path("message.parts", i), violations);
    } else {
      violations.push_back({"message.parts", "parts must be an array"});
    }
  }
  if (const Value* role = m->get(std::string_view("role"))) {
    bool known = false;
    if (const core::SharedText* s = role->as_string()) {
      // The empty string is not among the names, so it is refused here although role_from_json
      // would read it as Unspecified.
      for (std::string_view r : kRoleNames) known = known || r == s->view();
    }
    if (!known) {
      violations.push_back({"message.role", "role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got " +
                                                core::json::write(*role)});
    }
  }
  return finish(violations);
}

// The path is the prefix for the fields of the violations, so a caller can place the part within a
// larger value.
Result<void, A2AError> validate_a2a_part(const Value& value, std::string_view path) {
  std::vector<Violation> violations;
  check_part(value, path, violations);
  return finish(violations);
}

Result<void, A2AError> validate_a2a_artifact(const Value& value) {
  std::vector<Violation> violations;
  const ValueMap* m = value.as_object();
  if (m == nullptr) {
    violations.push_back({"artifact", "artifact must be a JSON object"});
    return finish(violations);
  }
  for (std::string_view name : {std::string_view("artifactId"), std::string_view("parts")}) {
    if (!m->contains(name)) violations.push_back({join_path("artifact", name), std::string(kMissing)});
  }
  // Parts that are not an array are passed over here, and Artifact::from_json then gives the type
  // error. An empty array is accepted, unlike in a message.
  if (const Value* parts = m->get(std::string_view("parts")); parts != nullptr && parts->as_array() != nullptr) {
    const Array& a = *parts->as_array();
    for (std::size_t i = 0; i < a.size(); ++i) check_part(a[i], index_path("artifact.parts", i), violations);
  }
  return finish(violations);
}

Result<Message, A2AError> parse_message(const Value& value) {
  // Validation comes first, on the value as received, so paths and both-spellings checks refer to
  // what the sender wrote. Only then is a copy normalized and read. As validation wants an object,
  // the array form of a message is not accepted on this route.
  QV_TRY(validate_a2a_message(value));
  Value copy = value;
  normalize_parts(copy);
  auto msg = Message::from_json(copy);
  if (!msg) return Err(read_failure("message", msg.error()));
  return std::move(msg).value();
}

Result<Part, A2AError> parse_part(const Value& value) {
  QV_TRY(validate_a2a_part(value, "part"));
  Value copy = value;
  // Needed before the read, because from_json does not look at media_type and would leave the
  // media type unset.
  normalize_media_type_key(copy);
  auto part = Part::from_json(copy);
  if (!part) return Err(read_failure("part", part.error()));
  return std::move(part).value();
}

Result<Result<Artifact, ReadError>, A2AError> parse_artifact(const Value& value) {
  QV_TRY(validate_a2a_artifact(value));
  Value copy = value;
  normalize_parts(copy);
  // The reader's result is returned whole as the outer success value. Callers must check twice:
  // the outer error holds violations, the inner one the reader's plain text.
  return Artifact::from_json(copy);
}

}  // namespace quorvel::a2a
