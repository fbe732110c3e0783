// Named constraint templates and the registry that holds them, with the
// JSON form a template is registered from.
//
//   auto registry = TemplateRegistry::with_builtins();
//   registry.get("governance", "Velmorane")->envelope.operational.blocked_actions.size()  // 4
//
// A registry is keyed by (name, author), compared byte for byte, starts
// with the built-ins governance (strict), software (medium) and research
// (permissive) by "Velmorane", and only grows: a second registration of a
// key is refused, never a replacement.
//
// JSON form: {"name", "author", "description", "envelope", "tags"} in that
// order, all required (the first missing one named), unknown members
// skipped, the five-element array form accepted; the envelope is read by
// the envelope reader and taken unchanged (a signed one included).
//
// A registry is a plain value for one owner at a time; copies share
// nothing.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {

struct ConstraintTemplate {
  std::string name;
  std::string author;
  std::string description;
  ConstraintEnvelope envelope;
  std::vector<std::string> tags;
  friend bool operator==(const ConstraintTemplate&, const ConstraintTemplate&) = default;
};

constexpr auto record_fields(std::type_identity<ConstraintTemplate>) {
  using R = ConstraintTemplate;
  using ovex::records::field;
  return ovex::records::record_table("ConstraintTemplate", field("name", &R::name), field("author", &R::author),
                                     field("description", &R::description), field("envelope", &R::envelope),
                                     field("tags", &R::tags));
}

// Serialization with the reader's message, line and column.
Result<ConstraintTemplate, TrustDirectoryError> read_template_json(std::string_view bytes);
// The compact form, or the indented one (two spaces a level, unset fields
// as null); Serialization only for a text that is not UTF-8.
Result<std::string, TrustDirectoryError> write_template_json(
    const ConstraintTemplate& t, ovex::records::TextLayout layout = ovex::records::TextLayout::Compact);

class TemplateRegistry {
 public:
  // An empty registry.
  TemplateRegistry() = default;
  // governance, software and research, in that order.
  static TemplateRegistry with_builtins();

  // DuplicateTemplate carrying the name and author when the key is taken;
  // the registry is then unchanged.
  Result<void, TrustDirectoryError> register_template(ConstraintTemplate t);
  // The template under exactly (name, author), or null.
  const ConstraintTemplate* get(std::string_view name, std::string_view author) const;
  // Every template, in no fixed order.
  std::vector<const ConstraintTemplate*> list() const;

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, std::string>& k) const noexcept;
  };
  std::unordered_map<std::pair<std::string, std::string>, ConstraintTemplate, KeyHash> templates_;
};

}  // namespace quorvel::zavov_odade
