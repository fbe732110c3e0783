// The debug agent's in-memory half: explain, dry run and diagnosis over a
// database object whose pools are already closed, so any statement they
// tried to send would fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_tasks_util.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/inspector/health.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using testing::TaskRuntime;

ModelDefinition user_model() {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().required()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().nullable()).value();
  return std::move(m).auto_timestamps();
}

ModelDefinition order_model() {
  auto m = ModelDefinition::create("Order", "orders").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().required()).value();
  m = std::move(m).field("total", FieldType::integer(), FieldOptions().required()).value();
  return std::move(m).multi_tenant().soft_delete();
}

boost::asio::awaitable<bool> closed(std::shared_ptr<Zantoria> db) {
  co_await db->close();
  co_return true;
}

class DebugAgentPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = rt_.run(Zantoria::connect(ZantoriaConfig::for_url("sqlite::memory:")));
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->register_model(user_model()));
    ASSERT_TRUE(db_->register_model(order_model()));
    ASSERT_TRUE(rt_.run(closed(db_)));
  }

  std::string explain_error(std::string_view model, std::string_view op, const std::optional<std::string>& tenant) {
    auto out = DebugAgent(db_).explain(model, op, ValueMap{}, tenant);
    EXPECT_FALSE(out);
    return out ? std::string() : out.error().to_string();
  }

  TaskRuntime rt_;
  std::shared_ptr<Zantoria> db_;
};

TEST_F(DebugAgentPlans, EachOperationAndAliasBuildsItsStatementWithTheKeyNullWhenAbsent) {
  DebugAgent agent(db_);
  auto insert = agent.explain("User", "insert", ValueMap{{"name", Value("Alice")}}, std::nullopt);
  ASSERT_TRUE(insert) << insert.error().to_string();
  EXPECT_NE(insert->sql.find("INSERT INTO \"users\""), std::string::npos) << insert->sql;
  EXPECT_NE(std::find(insert->params.begin(), insert->params.end(), "'Alice'"), insert->params.end());
  EXPECT_EQ(insert->estimated_rows, 1u);
  auto create = agent.explain("User", "create", ValueMap{{"name", Value("Alice")}}, std::nullopt);
  ASSERT_TRUE(create);
  EXPECT_EQ(create->sql, insert->sql);

  auto select = agent.explain("User", "select", ValueMap{}, std::nullopt);
  ASSERT_TRUE(select) << select.error().to_string();
  EXPECT_EQ(select->sql.rfind("SELECT ", 0), 0u) << select->sql;
  EXPECT_EQ(select->params, std::vector<std::string>{"NULL"});
  auto read = agent.explain("User", "read", ValueMap{{"id", Value(7)}}, std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sql, select->sql);
  EXPECT_EQ(read->params, std::vector<std::string>{"7"});

  // The key is the WHERE value, never part of the SET list.
  auto update = agent.explain("User", "update", ValueMap{{"id", Value(3)}, {"name", Value("B")}}, std::nullopt);
  ASSERT_TRUE(update) << update.error().to_string();
  EXPECT_EQ(update->sql.rfind("UPDATE \"users\" SET \"name\" = ?", 0), 0u) << update->sql;
  EXPECT_EQ(update->params.front(), "'B'");
  EXPECT_EQ(update->params.back(), "3");
  // An empty patch is the builder's own refusal, passed on.
  auto empty = agent.explain("User", "update", ValueMap{{"id", Value(3)}}, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ZantoriaError::Kind::QueryBuild);

  auto del = agent.explain("User", "delete", ValueMap{{"id", Value(3)}}, std::nullopt);
  ASSERT_TRUE(del) << del.error().to_string();
  EXPECT_EQ(del->sql.rfind("DELETE FROM \"users\"", 0), 0u) << del->sql;
  EXPECT_EQ(del->params, std::vector<std::string>{"3"});
}

TEST_F(DebugAgentPlans, BoundValuesRenderByKind) {
  struct Case {
    Value key;
    std::string text;
  };
  const Case cases[] = {
      {Value(), "NULL"},
      {Value(true), "true"},
      {Value(-42), "-42"},
      {Value(2.5), "2.5"},
      {Value(3.0), "3"},
      {Value("it's"), "'it's'"},  // nothing inside the quotes is escaped
      {Value::bytes("abc"), "<3 bytes>"},
      {Value(core::Array{Value(1), Value(2)}), "[2 items]"},
      {Value(ValueMap{{"a", Value(1)}}), "{1 keys}"},
  };
  for (const auto& c : cases) {
    auto out = DebugAgent(db_).explain("User", "select", ValueMap{{"id", c.key}}, std::nullopt);
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(out->params, std::vector<std::string>{c.text});
  }
}

TEST_F(DebugAgentPlans, RefusalsComeInOrderModelTenantOperation) {
  EXPECT_EQ(explain_error("Nope", "upsert", std::nullopt),
            "configuration error: model 'Nope' is not registered with this Zantoria instance");
  // The tenant gate comes before the operation is looked at.
  const std::string tenant = "tenant required: model Order is multi-tenant but no tenant_id was provided";
  EXPECT_EQ(explain_error("Order", "upsert", std::nullopt), tenant);
  EXPECT_EQ(explain_error("Order", "select", std::string("  \t")), tenant);
  const std::string unknown =
      "configuration error: unknown operation '%': valid operations are 'insert', 'select', 'update', 'delete'";
  for (std::string op : {"upsert", "Insert", ""}) {
    std::string want = unknown;
    want.replace(want.find('%'), 1, op);
    EXPECT_EQ(explain_error("User", op, std::nullopt), want);
  }
  // A tenant given for a single-tenant model restricts nothing.
  auto plain = DebugAgent(db_).explain("User", "select", ValueMap{}, std::string("acme"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->params, std::vector<std::string>{"NULL"});
}

TEST_F(DebugAgentPlans, TenantScopedStatementsCarryTheTenant) {
  DebugAgent agent(db_);
  // The caller's tenant column value is replaced by the given tenant.
  auto insert = agent.explain("Order", "insert", ValueMap{{"tenant_id", Value("evil")}, {"total", Value(5)}},
                              std::string("acme"));
  ASSERT_TRUE(insert) << insert.error().to_string();
  EXPECT_NE(std::find(insert->params.begin(), insert->params.end(), "'acme'"), insert->params.end());
  EXPECT_EQ(std::find(insert->params.begin(), insert->params.end(), "'evil'"), insert->params.end());

  auto select = agent.explain("Order", "select", ValueMap{{"id", Value(1)}}, std::string("acme"));
  ASSERT_TRUE(select);
  EXPECT_NE(select->sql.find("\"tenant_id\" = ?"), std::string::npos) << select->sql;
  EXPECT_EQ(select->params, (std::vector<std::string>{"1", "'acme'"}));

  // Soft-delete model: the delete is the stamping UPDATE, still confined.
  auto del = agent.explain("Order", "delete", ValueMap{{"id", Value(1)}}, std::string("acme"));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->sql.rfind("UPDATE \"orders\" SET \"deleted_at\"", 0), 0u) << del->sql;
  EXPECT_NE(del->sql.find("\"tenant_id\" = ?"), std::string::npos) << del->sql;
  EXPECT_EQ(del->params.back(), "'acme'");

  auto update = agent.explain("Order", "update", ValueMap{{"id", Value(1)}, {"total", Value(9)}},
                              std::string("acme"));
  ASSERT_TRUE(update) << update.error().to_string();
  EXPECT_NE(update->sql.find("\"tenant_id\" = ?"), std::string::npos) << update->sql;
  EXPECT_EQ(update->params.back(), "'acme'");
}

TEST_F(DebugAgentPlans, DryRunReportsWhatExplainWouldRefuse) {
  DebugAgent agent(db_);
  // Auto timestamps and the primary key are never required; keys in byte order.
  auto insert = agent.dry_run("User", "insert", ValueMap{{"zz", Value(1)}, {"nmae", Value("x")}}, std::nullopt);
  ASSERT_TRUE(insert);
  EXPECT_FALSE(insert->valid);
  ASSERT_GE(insert->warnings.size(), 3u);
  EXPECT_EQ(insert->warnings[0], "unknown field 'nmae' not in model 'User'");
  EXPECT_EQ(insert->warnings[1], "unknown field 'zz' not in model 'User'");
  EXPECT_EQ(insert->warnings[2], "required field 'name' is missing");

  auto clean = agent.dry_run("User", "create", ValueMap{{"name", Value("A")}}, std::nullopt);
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->valid);
  EXPECT_TRUE(clean->warnings.empty());
  EXPECT_FALSE(clean->sql.empty());
  EXPECT_FALSE(clean->params.empty());

  // Only inserts check required fields; an unknown field alone is invalid.
  auto update = agent.dry_run("User", "update", ValueMap{{"id", Value(1)}, {"email", Value("e")}}, std::nullopt);
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->valid) << (update->warnings.empty() ? "" : update->warnings[0]);
  auto stray = agent.dry_run("User", "select", ValueMap{{"bogus", Value(1)}}, std::nullopt);
  ASSERT_TRUE(stray);
  EXPECT_FALSE(stray->valid);
  EXPECT_EQ(stray->warnings, std::vector<std::string>{"unknown field 'bogus' not in model 'User'"});
  EXPECT_FALSE(stray->sql.empty());

  // A blank tenant exempts the tenant column but fails the gate, once.
  auto blank = agent.dry_run("Order", "insert", ValueMap{{"total", Value(1)}}, std::string("   "));
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->valid);
  EXPECT_EQ(blank->warnings,
            std::vector<std::string>{
                "query build failed: tenant required: model Order is multi-tenant but no tenant_id was provided"});
  EXPECT_EQ(blank->sql, "");
  EXPECT_TRUE(blank->params.empty());
  // Without any tenant the column is missing too.
  auto none = agent.dry_run("Order", "insert", ValueMap{{"total", Value(1)}}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->warnings.front(), "required field 'tenant_id' is missing");

  auto missing = agent.dry_run("Ghost", "insert", ValueMap{}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "configuration error: model 'Ghost' is not registered with this Zantoria instance");
}

TEST_F(DebugAgentPlans, DiagnosisByKindWithTheEnhancersSuggestion) {
  DebugAgent agent(db_);
  auto missing = agent.diagnose(ZantoriaError::query_build("missing required field 'email'"));
  EXPECT_EQ(missing.root_cause, "Query construction error (invalid data or missing fields)");
  EXPECT_EQ(missing.details, "query build phase");
  EXPECT_EQ(missing.suggested_fix, "Provide a value for 'email' in your data dict.");

  auto column = agent.diagnose(ZantoriaError::query_build("unknown column 'nme'"));
  EXPECT_EQ(column.suggested_fix, "Review the error message and check your Zantoria configuration.");

  // The database object's URL is the context of a configuration error.
  auto config = agent.diagnose(ZantoriaError::config("bad url"));
  EXPECT_EQ(config.root_cause, "Configuration error (invalid URL, missing settings)");
  EXPECT_EQ(config.details, "connection URL: sqlite::memory:");

  auto tenant = agent.diagnose(ZantoriaError(ZantoriaError::TenantRequired{"Order"}));
  EXPECT_EQ(tenant.root_cause, "Model 'Order' requires tenant isolation but no tenant_id was provided");
  auto product = agent.diagnose(ZantoriaError(ZantoriaError::ParameterizedProduct{"P", {"a"}}));
  EXPECT_EQ(product.root_cause, "Parameterized product 'P' is missing required parameter: a");
  auto products = agent.diagnose(ZantoriaError(ZantoriaError::ParameterizedProduct{"P", {"a", "b"}}));
  EXPECT_EQ(products.root_cause, "Parameterized product 'P' is missing required parameters: a, b");
}

}  // namespace
}  // namespace quorvel::zantoria
