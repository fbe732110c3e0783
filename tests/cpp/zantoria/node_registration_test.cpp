// The eleven generated node types of a model as a registry sees them (names,
// metadata, parameters), Zantoria::register_nodes with its per-model failure
// isolation and its warning about policy entries naming no registered
// model, and nodes created through the registry running as workflows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crud_node_harness.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/nodes/generated_nodes.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/nodes/registration.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using DC = DataClassification;

// Recurses through element types, so an array parameter whose element is an object comes out as
// "array<object>", while a scalar, whose element() is null, stays a bare name.
std::string type_text(const core::ParamType& t) {
  // Indexed directly by the type's tag, so the order of these names has to match the tag
  // numbering; a new or moved tag needs the same change here.
  static constexpr const char* kNames[] = {"string", "integer", "float", "boolean", "bytes", "array", "object", "any"};
  std::string out = kNames[t.tag()];
  if (t.element() != nullptr) out += "<" + type_text(*t.element()) + ">";
  return out;
}

// "name:type" with "!" after a required one.
std::vector<std::string> params_text(const std::vector<core::ParamDef>& params) {
  std::vector<std::string> out;
  // Besides building the text, every call checks that no parameter carries a description or a
  // default. The checks are EXPECT ones because a gtest ASSERT cannot be used in a function that
  // returns a value.
  for (const auto& p : params) {
    EXPECT_FALSE(p.description.has_value()) << p.name.view();
    EXPECT_FALSE(p.default_value.has_value()) << p.name.view();
    out.push_back(std::string(p.name.view()) + ":" + type_text(p.param_type) + (p.required ? "!" : ""));
  }
  return out;
}

using Strings = std::vector<std::string>;

// Only the model name varies; the table is "users" whatever the name, so a caller that wants
// another table sets it afterwards. The email is required and the profile is not, which is what
// later separates "email:string!" from "profile:object".
ModelDefinition user_model(std::string name = "User") {
  auto m = ModelDefinition::create(std::move(name), "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("profile", FieldType::json(), FieldOptions().classification(DC::Public)).value();
  return std::move(m).auto_timestamps();
}

// The key field is called "code" on purpose: the generated parameters still say "id", so a test on
// this model shows that the parameter name does not come from the field name.
ModelDefinition keyed_model(FieldType key) {
  auto m = ModelDefinition::create("User", "keyed_users").value();
  m = std::move(m).field("code", std::move(key), FieldOptions().primary_key()).value();
  // Provenance around a float, to show which type an ordinary wrapped field is given as a
  // parameter.
  m = std::move(m).field("rank", FieldType::provenance(FieldType::float_()), FieldOptions().classification(DC::Public))
          .value();
  m = std::move(m).field("deleted_at", FieldType::timestamp(), FieldOptions().nullable().soft_delete()).value();
  return std::move(m).soft_delete();
}

// Each test gets its own fixture object, hence a new database file and an empty registry, and the
// exact registry sizes checked below depend on that.
class NodeRegistration : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the harness
  // without checking again that it opened.
  void SetUp() override { ASSERT_TRUE(h.open("sqlite://" + dir.file("nodes.db"))); }

  // Returns a copy, and for an unknown type an empty one after recording a failure. The caller's
  // comparisons then fail with readable text instead of following a null pointer.
  core::NodeMetadata meta(const std::string& type) {
    const core::NodeMetadata* m = registry.get_metadata(type);
    if (m == nullptr) {
      ADD_FAILURE() << type << " is not registered";
      return {};
    }
    return *m;
  }

  // Declared ahead of the harness because members are destroyed in reverse order: the directory
  // must outlive the database that has its file in it.
  quorvel::testing::TempDir dir;
  testing::CrudHarness h;
  core::NodeRegistry registry;
};

TEST_F(NodeRegistration, ElevenTypesWithTheirMetadataAndParameters) {
  ASSERT_TRUE(h.db()->register_model(user_model()));
  const auto outcome = h.db()->register_nodes(registry);
  // One outcome per model, holding the model name and an optional error; nullopt there means that
  // all the model's node types went in.
  ASSERT_EQ(outcome, (std::vector<NodeRegistrationOutcome>{{"User", std::nullopt}}));
  ASSERT_EQ(registry.size(), 11u);

  struct Case {
    std::string type;
    std::string description;
    Strings inputs;
    Strings outputs;
  };
  // Parameter order counts, since the lists are compared as whole vectors. Nothing here stands for
  // the timestamps that user_model asks for, so they are not offered as inputs. The key is missing
  // from the Create inputs, required for Read, and optional for Delete and Upsert.
  const std::vector<Case> cases = {
      {"CreateUser", "Insert a single User row", {"email:string!", "profile:object"}, {"record:object", "id:integer"}},
      {"ReadUser", "Read a single User by primary key", {"id:integer!", "include_deleted:boolean"},
       {"record:object", "found:boolean"}},
      {"UpdateUser", "Update User rows matching a filter", {"filter:object", "fields:object", "id:string"},
       {"updated_count:integer"}},
      {"DeleteUser", "Delete a User by primary key", {"id:integer", "filter:object"},
       {"deleted_count:integer", "soft_deleted:boolean"}},
      {"ListUser", "List User with filters, ordering, pagination",
       {"filter:object", "order_by:string", "order_dir:string", "limit:integer", "offset:integer",
        "include_deleted:boolean"},
       {"records:array<object>", "count:integer", "total:integer"}},
      {"UpsertUser", "Insert or update a User", {"id:integer", "email:string!", "profile:object"},
       {"record:object", "created:boolean"}},
      {"CountUser", "Count User rows matching a filter", {"filter:object", "include_deleted:boolean"},
       {"count:integer"}},
      {"BulkCreateUser", "Bulk insert User rows", {"items:array<object>!"},
       {"created_count:integer", "records:array<object>"}},
      {"BulkUpdateUser", "Bulk update User rows", {"items:array<object>!"}, {"updated_count:integer"}},
      {"BulkDeleteUser", "Bulk delete User rows by ID", {"ids:array<integer>", "filter:object"},
       {"deleted_count:integer"}},
      {"BulkUpsertUser", "Bulk upsert User rows", {"items:array<object>!"},
       {"created_count:integer", "updated_count:integer", "records:array<object>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto m = meta(c.type);
    EXPECT_EQ(m.type_name, c.type);
    EXPECT_EQ(m.description, c.description);
    EXPECT_EQ(m.category, "zantoria");
    EXPECT_EQ(m.version, "0.1.0");
    EXPECT_EQ(m.author, "Quorvel Authors");
    // A prefix test: rfind limited to position 0 returns 0 for "BulkCreateUser" and npos for
    // "CreateUser", which gives the third tag as "bulk" or "crud".
    const bool bulk = c.type.rfind("Bulk", 0) == 0;
    EXPECT_EQ(m.tags, (Strings{"zantoria", "database", bulk ? "bulk" : "crud"}));
    EXPECT_EQ(params_text(m.inputs), c.inputs);
    EXPECT_EQ(params_text(m.outputs), c.outputs);
  }
}

// Asks for the metadata directly from a model, with no registration, so one model name can be
// tried with six different key types without any clash in the registry.
TEST_F(NodeRegistration, KeyTypesFollowTheKeyFieldAndSoftDeleteIsNoInput) {
  struct Case {
    FieldType key;
    std::string key_type;
  };
  // A key wrapped in Provenance is not unwrapped: with an integer inside it still becomes
  // "string". That differs from the rank field, where the wrapped float shows through as "float".
  const std::vector<Case> cases = {{FieldType::uuid(), "string"},
                                   {FieldType::provenance(FieldType::integer()), "string"},
                                   {FieldType::text(), "string"},
                                   {FieldType::boolean(), "boolean"},
                                   {FieldType::float_(), "float"},
                                   {FieldType::integer(), "integer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_type);
    const auto model = keyed_model(c.key);
    EXPECT_EQ(params_text(generated::generated_node_metadata(generated::NodeWord::Read, model).inputs),
              (Strings{"id:" + c.key_type + "!", "include_deleted:boolean"}));
    // Unlike Read, Delete leaves the key optional, because a filter can select the rows instead.
    EXPECT_EQ(params_text(generated::generated_node_metadata(generated::NodeWord::Delete, model).inputs),
              (Strings{"id:" + c.key_type, "filter:object"}));
    // A Provenance field takes its inner type; the soft-delete marker and
    // the key are never written through Create.
    EXPECT_EQ(params_text(generated::generated_node_metadata(generated::NodeWord::Create, model).inputs),
              (Strings{"rank:float"}));
    // Upsert accepts the key that Create leaves out, but does not require it. The deleted_at field
    // is absent here as well.
    EXPECT_EQ(params_text(generated::generated_node_metadata(generated::NodeWord::Upsert, model).inputs),
              (Strings{"id:" + c.key_type, "rank:float"}));
    EXPECT_EQ(params_text(generated::generated_node_metadata(generated::NodeWord::Create, model).outputs),
              (Strings{"record:object", "id:" + c.key_type}));
    // Whatever the key, Update's id is a string and BulkDelete's ids integers.
    EXPECT_EQ(params_text(generated::generated_node_metadata(generated::NodeWord::Update, model).inputs)[2], "id:string");
    EXPECT_EQ(params_text(generated::generated_node_metadata(generated::NodeWord::BulkDelete, model).inputs)[0],
              "ids:array<integer>");
  }
}

// Two models give 2 x 11 = 22 types. The second call must leave that number alone and still return
// an entry for both models, so a failure on the first does not end the loop.
TEST_F(NodeRegistration, ASecondCallReportsEveryModelAndRegistersNothingNew) {
  ASSERT_TRUE(h.db()->register_model(user_model()));
  auto order = ModelDefinition::create("Order", "orders").value();
  order = std::move(order).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  ASSERT_TRUE(h.db()->register_model(std::move(order)));
  ASSERT_EQ(h.db()->register_nodes(registry),
            (std::vector<NodeRegistrationOutcome>{{"User", std::nullopt}, {"Order", std::nullopt}}));
  ASSERT_EQ(registry.size(), 22u);

  // Installed after the first, successful call, so the warnings counted below can only come from
  // the second one.
  auto sink = common::log::CaptureSink::install();
  const auto again = h.db()->register_nodes(registry);
  // Each error names the first type that clashed. It is the Create type for both models, which
  // shows that registration begins with Create.
  EXPECT_EQ(again, (std::vector<NodeRegistrationOutcome>{
                       {"User", "node registration failed for model 'User': node type 'CreateUser' is already registered"},
                       {"Order",
                        "node registration failed for model 'Order': node type 'CreateOrder' is already registered"}}));
  EXPECT_EQ(registry.size(), 22u);
  // Warnings come in the order the models were registered, one per failed model, so index 0
  // belongs to User.
  const auto warns = sink->find("skipping node registration for model due to failure");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0].level, common::log::Level::Warn);
  EXPECT_EQ(warns[0].target, "quorvel_zantoria::connection");
  ASSERT_EQ(warns[0].fields.size(), 2u);
  EXPECT_EQ(warns[0].fields[0].key, "model");
  EXPECT_EQ(warns[0].fields[0].value, "User");
  EXPECT_EQ(warns[0].fields[1].key, "error");
  // The log and the returned outcome carry the same text, so a caller that ignores the result
  // still finds the full reason in the log.
  EXPECT_EQ(warns[0].fields[1].value, *again[0].error);
  // No policy: no reconciliation warning.
  EXPECT_TRUE(sink->find(generated::kPolicyEntryInertMessage).empty());
}

TEST_F(NodeRegistration, AClashLeavesNoneOfTheModelsTypesAndTheOthersGoOn) {
  // A stranger already owns one of the names the second copy of User needs,
  // and a later model is unaffected.
  ASSERT_TRUE(registry
                  .register_factory(core::make_node_factory(
                      core::NodeMetadata{.type_name = "CountAccount"},
                      [](core::ValueMap) -> core::NodeResult { return Err(core::NodeError::internal("unused")); }))
                  .ok());
  // Changes the table as well as the name, because user_model would otherwise put Account on
  // "users" too.
  auto account = user_model("Account");
  account.table = "accounts";
  ASSERT_TRUE(h.db()->register_model(account));
  ASSERT_TRUE(h.db()->register_model(user_model()));
  // Registering a second model with the same name is accepted at this point; the duplicate only
  // shows up as an error once its node types are registered.
  ASSERT_TRUE(h.db()->register_model(user_model()));
  const auto outcome = h.db()->register_nodes(registry);
  ASSERT_EQ(outcome.size(), 3u);
  EXPECT_EQ(outcome[0].error,
            "node registration failed for model 'Account': node type 'CountAccount' is already registered");
  EXPECT_EQ(outcome[1].error, std::nullopt);
  EXPECT_EQ(outcome[2].error, "node registration failed for model 'User': node type 'CreateUser' is already registered");
  // Account's six types before the clash were not registered either.
  EXPECT_FALSE(registry.has_type("CreateAccount"));
  // One type from the stranger plus eleven from the first User. Neither Account nor the second
  // User added anything, so a model's types go in all together or not at all.
  EXPECT_EQ(registry.size(), 12u);
}

TEST_F(NodeRegistration, APolicyFailureIsIsolatedToItsModel) {
  ASSERT_TRUE(h.db()->register_model(user_model()));
  auto order = ModelDefinition::create("Order", "orders").value();
  order = std::move(order).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  ASSERT_TRUE(h.db()->register_model(std::move(order)));
  // Set after registration: the entry names a field User does not have.
  DeploymentClassificationPolicy policy;
  // The bad entry can only be noticed when the node types are generated, as User was registered
  // before this policy existed. The test relies on that order to make the failure appear in
  // register_nodes.
  policy.set("User", "nickname", PolicyEntry{DC::PII});
  h.db()->set_classification_policy(policy);
  const auto outcome = h.db()->register_nodes(registry);
  ASSERT_EQ(outcome.size(), 2u);
  ASSERT_TRUE(outcome[0].error.has_value());
  // The message identifies the field by its fingerprint, so the test computes the same fingerprint
  // and searches for it instead of for the plain name.
  EXPECT_NE(outcome[0].error->find(identifier_fingerprint("nickname")), std::string::npos) << *outcome[0].error;
  EXPECT_EQ(outcome[1].error, std::nullopt);
  EXPECT_FALSE(registry.has_type("CreateUser"));
  // BulkUpsert is the last type in the metadata table above, so finding it shows that Order was
  // carried through to the end after User had failed.
  EXPECT_TRUE(registry.has_type("BulkUpsertOrder"));
}

TEST_F(NodeRegistration, UnmatchedPolicyModelsAreWarnedAboutOnceWithSuggestions) {
  ASSERT_TRUE(h.db()->register_model(user_model()));
  auto order = ModelDefinition::create("Order", "orders").value();
  order = std::move(order).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  ASSERT_TRUE(h.db()->register_model(std::move(order)));
  DeploymentClassificationPolicy policy;
  // Differs from the registered "User" only in case. It counts as unmatched all the same, because
  // model names in a policy are matched exactly.
  policy.set("user", "email", PolicyEntry{DC::PII});
  policy.set("Orders", "total", PolicyEntry{DC::HighlyConfidential});
  policy.set("Orders", "note", PolicyEntry{DC::HighlyConfidential});
  h.db()->set_classification_policy(policy);

  auto sink = common::log::CaptureSink::install();
  const auto outcome = h.db()->register_nodes(registry);
  // Entries that match no model cause a warning but no error: both models still register in full.
  EXPECT_EQ(outcome, (std::vector<NodeRegistrationOutcome>{{"User", std::nullopt}, {"Order", std::nullopt}}));
  const auto warns = sink->find(generated::kPolicyEntryInertMessage);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, common::log::Level::Warn);
  EXPECT_EQ(warns[0].target, "quorvel_zantoria::connection");
  ASSERT_EQ(warns[0].fields.size(), 3u);
  EXPECT_EQ(warns[0].fields[0].key, "reconciled_at");
  EXPECT_EQ(warns[0].fields[0].value, "register_nodes");
  EXPECT_EQ(warns[0].fields[1].key, "unmatched_entries");
  // Counts entries, not models: one for "user" and two for "Orders" make 3, while the next field
  // lists just the two model names.
  EXPECT_EQ(warns[0].fields[1].value, "3");
  EXPECT_EQ(warns[0].fields[2].key, "unmatched_models");
  // Sorted by the model name and not by the order of the set calls: "Orders" precedes "user"
  // because an uppercase O sorts before a lowercase u. The unknown names appear as a length (6 and
  // 4) and a hash, whereas the suggestions are registered names and stay readable.
  EXPECT_EQ(warns[0].fields[2].value,
            "len=6+h=9eb64373 (did you mean Order?), len=4+h=06934ca6 (did you mean User?)");
  EXPECT_TRUE(warns[0].message.starts_with("zantoria.classification.policy_entry_inert: "));
}

// The cases pin two limits on the edit distance: it may be at most 2, and it must be below the
// length of the unknown name. The second limit stops a very short name from matching something
// unrelated.
TEST(NodeRegistrationSuggestions, NearestRegisteredNameOrNone) {
  struct Case {
    std::string name;
    Strings registered;
    std::optional<std::string> suggestion;
  };
  // In the first case "User" is one edit away and "USER" four, yet "USER" wins, so
  // case-insensitive equality is tried before distance. In the accented case, bytes would give
  // distance 3 and no suggestion; characters give 2. For the empty name even distance 1 is not
  // below length 0.
  const std::vector<Case> cases = {
      {"user", {"Users", "USER", "User"}, "USER"},   // case-insensitive match wins, first in order
      {"Orders", {"Ordxrs", "Order"}, "Order"},        // both at distance 1: byte-wise smaller
      {"Abcd", {"Abxy", "Abcz"}, "Abcz"},              // nearer wins
      {"Abcd", {"Abzz", "Abyy"}, "Abyy"},              // same distance: byte-wise smaller
      {"Abcdef", {"Axyzef"}, std::nullopt},            // distance 3
      {"ab", {"xy"}, std::nullopt},                    // distance 2, not below the length 2
      {"abc", {"xyc"}, "xyc"},                         // distance 2, below the length 3
      {"Caf\xC3\xA9s", {"Cafe"}, "Cafe"},              // counted in characters: distance 2 below 5
      {"", {"A"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generated::suggest_model_name(c.name, c.registered), c.suggestion);
  }
}

TEST(NodeRegistrationSuggestions, UnmatchedEntriesInKeyOrderAndTheirReport) {
  DeploymentClassificationPolicy policy;
  // Zed is set first and twice, with another model between, so the expected result shows both the
  // sorting by model and then field, and the grouping in the report. The entries are default ones
  // because only their keys matter here.
  policy.set("Zed", "a", PolicyEntry{});
  policy.set("User", "email", PolicyEntry{});
  policy.set("Apple", "b", PolicyEntry{});
  policy.set("Zed", "b", PolicyEntry{});
  const Strings names = {"User"};
  const auto unmatched = generated::unmatched_policy_entries(policy, names);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(unmatched, (std::vector<Entry>{{"Apple", "b"}, {"Zed", "a"}, {"Zed", "b"}}));
  // Zed has two unmatched entries but appears once. Neither name is close enough to "User" for a
  // suggestion, so the report holds the bare fingerprints joined by a comma.
  EXPECT_EQ(generated::unmatched_models_report(unmatched, names),
            identifier_fingerprint("Apple") + ", " + identifier_fingerprint("Zed"));
  EXPECT_TRUE(generated::unmatched_policy_entries(DeploymentClassificationPolicy{}, names).empty());
}

TEST_F(NodeRegistration, NodesFromTheRegistryRunAndEachCreateIsANewNode) {
  ASSERT_TRUE(h.db()->register_model(user_model()));
  // Builds the table from the model the database holds after registration. Registering nodes does
  // not replace this step: the table has to exist before any node runs a statement.
  auto ddl = Zantoria::build_create_table_sql(*h.db()->models().back());
  ASSERT_TRUE(ddl);
  ASSERT_TRUE(testing::run_on(h.io, h.db()->create_tables(*ddl)));
  // Uses the harness's own registry and not the fixture's, since the nodes are run through the
  // harness from here on.
  ASSERT_EQ(h.db()->register_nodes(*h.registry()).size(), 1u);

  auto a = h.registry()->create("CreateUser", {});
  // A configuration entry that the node type does not declare does not make creation fail.
  auto b = h.registry()->create("CreateUser", core::ValueMap{{"ignored", Value(1)}});
  ASSERT_TRUE(a && b);
  // Both nodes are alive at this point, so different addresses prove that they are separate
  // objects.
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ((*a)->type_name(), "CreateUser");

  // The id comes back from the insert and is passed on to ReadUser, so the test makes no
  // assumption about which key the database hands out. The profile is left out to show that it is
  // optional in practice.
  auto made = h.ok("CreateUser", {{"email", Value("a@x")}});
  ASSERT_NE(made.get("id"), nullptr);
  auto read = h.ok("ReadUser", {{"id", *made.get("id")}});
  EXPECT_EQ(*read.get("found"), Value(true));
  EXPECT_EQ(*read.get("record")->as_object()->get("email"), Value("a@x"));
  const Value profile = testing::obj({{"age", Value(3)}});
  auto items = Value(core::Array{testing::obj({{"email", Value("b@x")}, {"profile", profile}}),
                                 testing::obj({{"email", Value("c@x")}, {"profile", profile}})});
  EXPECT_EQ(*h.ok("BulkCreateUser", {{"items", items}}).get("created_count"), Value(2));
  // One row from CreateUser and two from BulkCreateUser; with no filter given, all three are
  // counted.
  EXPECT_EQ(*h.ok("CountUser", {}).get("count"), Value(3));
}

}  // namespace
}  // namespace quorvel::zantoria
