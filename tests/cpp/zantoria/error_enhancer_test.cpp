// The enhancer's message, context line and suggestion per error kind, and
// the column suggestion by character edit distance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zantoria/error/edit_distance.hpp"
#include "zantoria/error/error_enhancer.hpp"

namespace quorvel::zantoria {
namespace {

using E = ZantoriaError;
using error_enhancer::suggest_column;

std::optional<std::string> none() { return std::nullopt; }

TEST(EditDistance, CountsCharactersNotBytes) {
  struct Case {
    std::string a, b;
    std::size_t d;
  };
  const std::vector<Case> cases = {
      {"", "", 0},           {"", "abc", 3},           {"kitten", "sitting", 3}, {"name", "nme", 1},
      {"caf\u00e9", "cafe", 1}, {"\u00e9", "\u00e8", 1}, {"\U0001F600x", "x", 1},   {"na\u00efve", "naive", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.d) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.d) << c.b << " / " << c.a;
  }
}

TEST(SuggestColumn, PicksTheNearestColumnUnderThree) {
  const std::vector<std::string> all = {"id", "name", "email"};
  EXPECT_EQ(suggest_column("unknown column 'nme'", all), "Did you mean column 'name'?");
  EXPECT_EQ(suggest_column("unknown column 'nme'", {"id", "email"}), none());
  EXPECT_EQ(suggest_column("unknown column 'nme'", {}), none());
  // No quotes: the text after the last colon, trimmed.
  EXPECT_EQ(suggest_column("unknown field: emial", {"email"}), "Did you mean column 'email'?");
  // Without a colon the whole message is the candidate.
  EXPECT_EQ(suggest_column("emal", {"id", "email"}), "Did you mean column 'email'?");
  // A tie goes to the first column in list order.
  EXPECT_EQ(suggest_column("no such column 'ab'", {"xb", "ay"}), "Did you mean column 'xb'?");
  // A later, nearer column still wins over an earlier, farther one.
  EXPECT_EQ(suggest_column("no such column 'title'", {"tit", "titl"}), "Did you mean column 'titl'?");
  // An unclosed quote runs to the end.
  EXPECT_EQ(suggest_column("unknown column 'emai", {"email"}), "Did you mean column 'email'?");
}

TEST(ErrorEnhancer, QueryBuildSuggestsTheMissingFieldOrAColumn) {
  const ErrorContext none_given;
  auto r = ErrorEnhancer::enhance(E::query_build("missing required field 'email'"), none_given);
  EXPECT_EQ(r.original_message, "query build error: missing required field 'email'");
  EXPECT_EQ(r.context, "query build phase");
  EXPECT_EQ(r.suggestion, "Provide a value for 'email' in your data dict.");

  EXPECT_EQ(ErrorEnhancer::enhance(E::query_build("missing required field email"), none_given).suggestion,
            "Provide a value for 'unknown' in your data dict.");

  ErrorContext with_columns;
  with_columns.known_columns = {"id", "name", "email"};
  with_columns.model = "User";
  r = ErrorEnhancer::enhance(E::query_build("unknown column 'nme'"), with_columns);
  EXPECT_EQ(r.suggestion, "Did you mean column 'name'?");
  EXPECT_EQ(r.context, "model: User");
  with_columns.known_columns = {"id", "email"};
  EXPECT_EQ(ErrorEnhancer::enhance(E::query_build("unknown column 'nme'"), with_columns).suggestion, none());
}

TEST(ErrorEnhancer, DatabaseContextAndSuggestions) {
  common::sql::SqlError unique(2067, "UNIQUE constraint failed: users.email");
  ErrorContext c;
  auto r = ErrorEnhancer::enhance(E::database(unique), c);
  EXPECT_EQ(r.original_message, "database error: UNIQUE constraint failed: users.email");
  EXPECT_EQ(r.context, "no additional context available");
  EXPECT_EQ(r.suggestion,
            "A record with the same unique value already exists in 'table'. UNIQUE constraint failed: users.email");

  c.table = "users";
  EXPECT_EQ(ErrorEnhancer::enhance(E::database(unique), c).context, "table: users");
  c.sql = "INSERT INTO users VALUES (?, ?)";
  c.params = {"a", "b"};
  c.connection_url = "postgres://u:pw@db:5432/app";
  r = ErrorEnhancer::enhance(E::database(unique), c);
  EXPECT_EQ(r.context,
            "table: users, SQL: INSERT INTO users VALUES (?, ?), params: [a, b], connection: postgres://***@db:5432/app");
  EXPECT_EQ(r.suggestion,
            "A record with the same unique value already exists in 'users'. UNIQUE constraint failed: users.email");

  EXPECT_EQ(ErrorEnhancer::enhance(E::database(common::sql::SqlError(1, "no such table: users")), {}).suggestion,
            "Run create_tables() or enable auto_migrate on your Zantoria connection.");
  ErrorContext cols;
  cols.known_columns = {"id", "name"};
  EXPECT_EQ(ErrorEnhancer::enhance(E::database(common::sql::SqlError(1, "no such column: nmae")), cols).suggestion,
            "Did you mean column 'name'?");
  EXPECT_EQ(ErrorEnhancer::enhance(E::database(common::sql::SqlError(1, "disk I/O error")), cols).suggestion, none());
}

// The suggestion embeds the driver's text only after redaction.
TEST(ErrorEnhancer, UniqueSuggestionEmbedsRedactedDriverText) {
  common::sql::SqlError e(2067, "UNIQUE constraint failed: users.email Duplicate entry 'bob@x.io' for key 'email'");
  const auto r = ErrorEnhancer::enhance(E::database(e), {});
  ASSERT_TRUE(r.suggestion.has_value());
  EXPECT_EQ(r.suggestion->find("bob@x.io"), std::string::npos) << *r.suggestion;
  EXPECT_EQ(r.original_message.find("bob@x.io"), std::string::npos);
}

TEST(ErrorEnhancer, FixedSuggestionsPerKind) {
  ErrorContext c;
  auto r = ErrorEnhancer::enhance(E(E::MissingEnvVar{"DATABASE_URL"}), c);
  EXPECT_EQ(r.original_message, "environment variable DATABASE_URL not set");
  EXPECT_EQ(r.context, "The environment variable 'DATABASE_URL' must be set before creating a Zantoria connection.");
  EXPECT_EQ(r.suggestion,
            "Set DATABASE_URL in your .env file or shell environment. Example: DATABASE_URL=sqlite::memory:");

  r = ErrorEnhancer::enhance(E(E::ModelDefinition{"model must have a primary key field"}), c);
  EXPECT_EQ(r.context, "model definition phase");
  EXPECT_EQ(r.suggestion, "Add a primary key field: model.field(\"id\", FieldType::Integer, |f| f.primary_key())");
  EXPECT_EQ(ErrorEnhancer::enhance(E(E::ModelDefinition{"model has no fields"}), c).suggestion,
            "Add at least one field to the model definition.");

  r = ErrorEnhancer::enhance(E(E::Conflict{"Key (email)=(bob@x.io) duplicate"}), c);
  EXPECT_EQ(r.suggestion, "Use upsert() instead of create() to handle duplicate key conflicts.");
  EXPECT_EQ(r.original_message.find("bob@x.io"), std::string::npos);
  EXPECT_EQ(ErrorEnhancer::enhance(E(E::Conflict{"row locked"}), c).suggestion,
            "The operation conflicts with an existing record. Check unique constraints.");

  r = ErrorEnhancer::enhance(E::config("invalid URL"), c);
  EXPECT_EQ(r.context, "configuration phase");
  ASSERT_TRUE(r.suggestion.has_value());
  EXPECT_EQ(r.suggestion->rfind("Check your database URL format. Examples: 'sqlite::memory:', '", 0), 0u);
  c.connection_url = "mysql://root:toor@h/db";
  r = ErrorEnhancer::enhance(E::config("pool size"), c);
  EXPECT_EQ(r.context.find("toor"), std::string::npos) << r.context;
  EXPECT_EQ(r.context.rfind("connection URL: ", 0), 0u);
  EXPECT_EQ(r.suggestion, none());

  r = ErrorEnhancer::enhance(E(E::NodeRegistration{"Doc", {"DocCreateNode"}}), {});
  EXPECT_EQ(r.context,
            "Model 'Doc' generates 11 node type names, and one of them is already registered. Node types are "
            "immutable after registration, so the earlier factory still serves that type.");
  ASSERT_TRUE(r.suggestion.has_value());
}

TEST(ErrorEnhancer, ContextLinesByWhatIsGiven) {
  ErrorContext model_only;
  model_only.model = "M";
  ErrorContext table_only;
  table_only.table = "t";
  ErrorContext both = model_only;
  both.table = "t";
  EXPECT_EQ(error_enhancer::default_context({}), "no additional context");
  EXPECT_EQ(error_enhancer::default_context(both), "model: M, table: t");
  EXPECT_EQ(ErrorEnhancer::enhance(E(E::NotFound{"x"}), {}).context, "no model/table context");
  EXPECT_EQ(ErrorEnhancer::enhance(E(E::NotFound{"x"}), model_only).context, "model: M");
  EXPECT_EQ(ErrorEnhancer::enhance(E(E::NotFound{"x"}), table_only).context, "table: t");
  EXPECT_EQ(ErrorEnhancer::enhance(E(E::NotFound{"x"}), both).suggestion,
            "Check that the record exists before attempting to read/update/delete it.");
  // Every other kind: display text, default context, no suggestion.
  const auto r = ErrorEnhancer::enhance(E(E::TenantRequired{"Doc"}), both);
  EXPECT_EQ(r, (EnhancedError{E(E::TenantRequired{"Doc"}).to_string(), "model: M, table: t", std::nullopt}));
}

}  // namespace
}  // namespace quorvel::zantoria
