// Driver errors that quote a row value or an input reach a generated node's
// error only after redaction: on SQLite, PostgreSQL and MariaDB, through
// the Runtime, the failure text and the error it wraps keep the error's
// words and lose the value.
#include <gtest/gtest.h>

#include <string>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/redact/driver_error.hpp"
#include "crud_node_harness.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using DC = DataClassification;

constexpr std::string_view kSecret = "alice.secret@example.com";

ModelDefinition member_model() {
  auto m = ModelDefinition::create("Member", "members").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m)
          .field("email", FieldType::text(), FieldOptions().required().unique().classification(DC::Public))
          .value();
  m = std::move(m).field("age", FieldType::integer(), FieldOptions().nullable().classification(DC::Public)).value();
  return m;
}

// Every text of a failed run: the node's message and each error it wraps.
std::string all_texts(const core::RuntimeExecutionError& e) {
  std::string out = e.to_string();
  if (const auto* f = e.get<core::RuntimeExecutionError::NodeFailed>()) {
    out += "\n" + testing::CrudHarness::node_error_text(f->source) + "\n" + f->source.to_string();
    const auto* x = f->source.get<core::NodeError::ExecutionFailed>();
    for (const core::ErrorSource* s = x != nullptr ? x->source.get() : nullptr; s != nullptr; s = s->source()) {
      if (const auto* n = s->get<core::NodeError>()) out += "\n" + testing::CrudHarness::node_error_text(*n);
      out += "\n" + s->to_string();
    }
  }
  return out;
}

// Runs `type` expecting failure; the message starts with `context`, keeps
// `kept` and shows neither `value` nor anything but the marker in its place.
void expect_redacted_failure(testing::CrudHarness& h, const std::string& type, core::ValueMap inputs,
                             std::string_view context, std::string_view kept, std::string_view value) {
  auto r = h.run_node(type, std::move(inputs));
  ASSERT_FALSE(r) << type << " succeeded";
  const std::string message = testing::CrudHarness::failure_text(r.error());
  EXPECT_EQ(message.rfind(context, 0), 0u) << message;
  EXPECT_NE(message.find(kept), std::string::npos) << message;
  EXPECT_NE(message.find(common::redact::kRedactedMarker), std::string::npos) << message;
  const std::string texts = all_texts(r.error());
  EXPECT_EQ(texts.find(value), std::string::npos) << texts;
}

TEST(CrudNodeErrors, SqliteValueInADriverErrorIsRedacted) {
  quorvel::testing::TempDir dir;
  testing::CrudHarness h;
  ASSERT_TRUE(h.open("sqlite://" + dir.file("errors.db")));
  h.add_model(member_model());
  // SQLite's own constraint texts quote no value, so a trigger raises one
  // in the form a server's duplicate-key error takes.
  h.rows("CREATE TRIGGER members_age BEFORE UPDATE OF age ON members WHEN NEW.age < 0 BEGIN "
         "SELECT RAISE(ABORT, 'Duplicate entry ''" + std::string(kSecret) + "'' for key ''members.email'''); END");
  auto made = h.ok("CreateMember", {{"email", Value(std::string(kSecret))}});
  ASSERT_NE(made.get("id"), nullptr);
  expect_redacted_failure(h, "UpdateMember", {{"id", *made.get("id")}, {"age", Value(-1)}}, "update failed",
                          "for key 'members.email'", kSecret);
}

TEST(CrudNodeErrors, PostgresValueInADriverErrorIsRedacted) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base)));
  h.add_model(member_model());
  h.ok("CreateMember", {{"email", Value(std::string(kSecret))}});

  // The server quotes the input it could not cast.
  expect_redacted_failure(h, "ListMember", {{"filter", testing::obj({{"age", Value("41-private")}})}},
                          "list failed", "invalid input syntax for type bigint", "41-private");

  // A row value quoted in the message itself, under an integrity SQLSTATE:
  // everything after the key's opening goes.
  h.rows(R"(CREATE FUNCTION members_guard() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN
              RAISE EXCEPTION 'Key (email)=(%) already exists.', NEW.email USING ERRCODE = '23505';
            END $$)");
  h.rows("CREATE TRIGGER members_guard BEFORE INSERT ON members FOR EACH ROW EXECUTE FUNCTION members_guard()");
  expect_redacted_failure(h, "CreateMember", {{"email", Value("bob.private@example.com")}},
                          "insert with RETURNING failed", "Key (email)=(", "bob.private@example.com");
}

TEST(CrudNodeErrors, MariadbDuplicateKeyValueIsRedacted) {
  QV_REQUIRE_MARIADB(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_mariadb_url(base)));
  h.add_model(member_model());
  h.ok("CreateMember", {{"email", Value(std::string(kSecret))}});
  expect_redacted_failure(h, "CreateMember", {{"email", Value(std::string(kSecret))}}, "insert failed",
                          "Duplicate entry", kSecret);
}

}  // namespace
}  // namespace quorvel::zantoria
