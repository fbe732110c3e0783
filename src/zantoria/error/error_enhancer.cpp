#include "zantoria/error/error_enhancer.hpp"

#include <cstddef>
#include <limits>

#include "common/overloaded.hpp"
#include "common/quote.hpp"
#include "common/redact/driver_error.hpp"
#include "common/redact/url_mask.hpp"
#include "common/white_space.hpp"
#include "zantoria/error/edit_distance.hpp"

namespace quorvel::zantoria {

namespace {

using K = ZantoriaErrorKinds;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

using common::join;

// The text after the first single quote up to the next one (or the end);
// none without a single quote.
std::optional<std::string_view> first_quoted(std::string_view message) {
  const auto open = message.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const auto rest = message.substr(open + 1);
  return rest.substr(0, rest.find('\''));
}

std::string model_table_parts(const ErrorContext& c, std::string_view when_none) {
  std::vector<std::string> parts;
  if (c.model) parts.push_back("model: " + *c.model);
  if (c.table) parts.push_back("table: " + *c.table);
  return parts.empty() ? std::string(when_none) : join(parts, ", ");
}

constexpr std::string_view kPrimaryKeySuggestion =
    "Add a primary key field: model.field(\"id\", FieldType::Integer, |f| f.primary_key())";

EnhancedError enhance_database(const K::Database& e, const ErrorContext& c) {
  const std::string driver = redacted_driver_error_text(e.error);
  std::vector<std::string> parts;
  if (c.table) parts.push_back("table: " + *c.table);
  if (c.sql) parts.push_back("SQL: " + *c.sql);
  if (!c.params.empty()) parts.push_back("params: [" + join(c.params, ", ") + "]");
  if (c.connection_url) parts.push_back("connection: " + common::redact::mask_db_urls(*c.connection_url));
  std::optional<std::string> suggestion;
  if (contains(driver, "UNIQUE constraint failed")) {
    suggestion = "A record with the same unique value already exists in '" + (c.table ? *c.table : "table") +
                 "'. " + driver;
  } else if (contains(driver, "no such table")) {
    suggestion = "Run create_tables() or enable auto_migrate on your Zantoria connection.";
  } else if (contains(driver, "no such column")) {
    suggestion = error_enhancer::suggest_column(driver, c.known_columns);
  }
  return {"database error: " + driver, parts.empty() ? "no additional context available" : join(parts, ", "),
          std::move(suggestion)};
}

}  // namespace

namespace error_enhancer {

std::string default_context(const ErrorContext& context) {
  return model_table_parts(context, "no additional context");
}

std::optional<std::string> suggest_column(std::string_view message, const std::vector<std::string>& known_columns) {
  if (known_columns.empty()) return std::nullopt;
  std::string_view candidate;
  if (auto quoted = first_quoted(message)) {
    candidate = *quoted;
  } else {
    const auto colon = message.rfind(':');
    candidate = colon == std::string_view::npos ? message : message.substr(colon + 1);
  }
  candidate = common::trim_white_space(candidate);
  const std::string* best = nullptr;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (const auto& column : known_columns) {
    const std::size_t d = edit_distance(column, candidate);
    if (d < 3 && d < best_distance) {
      best = &column;
      best_distance = d;
    }
  }
  if (best == nullptr) return std::nullopt;
  return "Did you mean column '" + *best + "'?";
}

}  // namespace error_enhancer

EnhancedError ErrorEnhancer::enhance(const ZantoriaError& error, const ErrorContext& c) {
  const std::string display = error.to_string();
  return std::visit(
      common::Overloaded{
          [&](const K::Database& e) { return enhance_database(e, c); },
          [&](const K::Config& e) {
            std::optional<std::string> suggestion;
            if (contains(e.message, "url") || contains(e.message, "URL")) {
              suggestion =
                  "Check your database URL format. Examples: 'sqlite::memory:', "
                  "'postgresql://user:password@localhost:5432/mydb'";
            }
            return EnhancedError{display,
                                 c.connection_url
                                     ? "connection URL: " + common::redact::mask_db_urls(*c.connection_url)
                                     : std::string("configuration phase"),
                                 std::move(suggestion)};
          },
          [&](const K::QueryBuild& e) {
            std::optional<std::string> suggestion;
            if (contains(e.message, "missing required field")) {
              const auto name = first_quoted(e.message);
              suggestion = "Provide a value for '" + std::string(name ? *name : "unknown") + "' in your data dict.";
            } else if (contains(e.message, "unknown column") || contains(e.message, "unknown field")) {
              suggestion = error_enhancer::suggest_column(e.message, c.known_columns);
            }
            return EnhancedError{display, model_table_parts(c, "query build phase"), std::move(suggestion)};
          },
          [&](const K::ModelDefinition& e) {
            std::optional<std::string> suggestion;
            if (contains(e.message, "primary key")) {
              suggestion = std::string(kPrimaryKeySuggestion);
            } else if (contains(e.message, "no fields")) {
              suggestion = "Add at least one field to the model definition.";
            }
            return EnhancedError{display, c.model ? "model: " + *c.model : std::string("model definition phase"),
                                 std::move(suggestion)};
          },
          [&](const K::NotFound&) {
            return EnhancedError{display, model_table_parts(c, "no model/table context"),
                                 std::string("Check that the record exists before attempting to read/update/delete it.")};
          },
          [&](const K::Conflict&) {
            // display is "conflict: " and the redacted message.
            const bool duplicate = contains(std::string_view(display).substr(10), "duplicate");
            return EnhancedError{display, error_enhancer::default_context(c),
                                 std::string(duplicate
                                                 ? "Use upsert() instead of create() to handle duplicate key conflicts."
                                                 : "The operation conflicts with an existing record. Check unique "
                                                   "constraints.")};
          },
          [&](const K::MissingEnvVar& e) {
            return EnhancedError{
                display,
                "The environment variable '" + e.var + "' must be set before creating a Zantoria connection.",
                "Set " + e.var + " in your .env file or shell environment. Example: " + e.var + "=sqlite::memory:"};
          },
          [&](const K::NodeRegistration& e) {
            return EnhancedError{
                display,
                "Model '" + e.model +
                    "' generates 11 node type names, and one of them is already registered. Node types are "
                    "immutable after registration, so the earlier factory still serves that type.",
                std::string("Register this model into a fresh NodeRegistry, or give it a name distinct from every "
                            "other model registered into the same registry. Retrying will not help \u2014 the "
                            "refusal is deterministic.")};
          },
          [&](const auto&) { return EnhancedError{display, error_enhancer::default_context(c), std::nullopt}; },
      },
      error.detail());
}

}  // namespace quorvel::zantoria
