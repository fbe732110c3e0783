// The generated Create, Read, Update and Delete nodes on SQLite, run as
// workflows through the engine's Runtime: their outputs, their refusals, the
// tenant gate and tenant isolation, and the create that leaves no row when
// it reports failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "crud_node_harness.hpp"
#include "nodes/node_runner.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/nodes/crud/tenant_gate.hpp"
#include "zantoria/tenancy/bypass.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using testing::doc_model;
using testing::obj;
using DC = DataClassification;

ModelDefinition note_model() {
  auto m = ModelDefinition::create("Note", "notes").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("status", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("done", FieldType::boolean(), FieldOptions().classification(DC::Public)).value();
  return std::move(m).soft_delete().auto_timestamps();
}

ModelDefinition code_model() {
  auto m = ModelDefinition::create("Code", "codes").value();
  m = std::move(m).field("code", FieldType::text(), FieldOptions().primary_key()).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("label", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  return std::move(m).multi_tenant().allow_unscoped_nodes();
}

class SqliteCrud : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.open("sqlite://" + dir.file("crud.db")));
  }
  std::int64_t count(const std::string& sql) {
    auto r = h.rows(sql);
    if (r.empty()) return -1;
    return *r.front().begin()->second.as_integer();
  }

  quorvel::testing::TempDir dir;
  testing::CrudHarness h;
};

TEST_F(SqliteCrud, CreateOutputsTheNewKeyAndRowAndReadFindsIt) {
  auto sink = common::log::CaptureSink::install();
  h.add_model(note_model());
  auto created = h.ok("CreateNote", {{"title", Value("first")}, {"done", Value(true)}});
  EXPECT_EQ(created.get("id") ? *created.get("id") : Value(), Value(1));
  const ValueMap* record = created.get("record")->as_object();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record->get("title"), Value("first"));
  EXPECT_EQ(*record->get("done"), Value(true));
  EXPECT_TRUE(record->get("deleted_at")->is_null());
  EXPECT_FALSE(record->get("created_at")->is_null());
  // Only the INSERT is logged, masked, without values.
  const auto events = sink->find("executing create");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "quorvel_zantoria::nodes::crud");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].key, "sql");
  EXPECT_EQ(events[0].fields[0].value.find("first"), std::string::npos);

  // A null id means no key: the database assigns the next one.
  auto second = h.ok("CreateNote", {{"id", Value()}, {"title", Value("second")}});
  EXPECT_EQ(*second.get("id"), Value(2));

  auto read = h.ok("ReadNote", {{"id", Value(2)}});
  EXPECT_EQ(*read.get("found"), Value(true));
  EXPECT_EQ(*read.get("record")->as_object()->get("title"), Value("second"));
  auto missing = h.ok("ReadNote", {{"id", Value(99)}});
  EXPECT_EQ(*missing.get("found"), Value(false));
  EXPECT_TRUE(missing.get("record")->is_null());
  EXPECT_EQ(h.fails("ReadNote", {{"include_deleted", Value(true)}}), "missing input: id");
}

TEST_F(SqliteCrud, CreateWithASuppliedTextKeyAndARowClassifiedModel) {
  h.add_model(code_model());
  // A last-insert-id query would read SQLite's integer rowid, which a Text
  // key cannot decode: the supplied key is the output as given.
  auto made = h.ok("CreateCode", {{"code", Value("a1")}, {"label", Value("x")}, {"tenant_id", Value("T")}});
  EXPECT_EQ(*made.get("id"), Value("a1"));
  EXPECT_EQ(*made.get("record")->as_object()->get("tenant_id"), Value("T"));

  auto secret = ModelDefinition::create("Vault", "never_created").value();
  secret = std::move(secret).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  secret = std::move(secret).field("classification_level", FieldType::integer()).value();
  secret = std::move(secret).row_classified();
  ASSERT_TRUE(h.db()->register_model(secret));
  h.register_types(h.db()->models().back());
  // The table does not exist: any statement would fail with a driver error.
  EXPECT_EQ(h.fails("CreateVault", {{"classification_level", Value(1)}}),
            ZantoriaError(ZantoriaError::RowClassificationRequired{"Vault"}).to_string());
}

TEST_F(SqliteCrud, ReadHonoursSoftDeleteAndOnlyABooleanIncludeDeleted) {
  h.add_model(note_model());
  h.ok("CreateNote", {{"title", Value("gone")}});
  auto del = h.ok("DeleteNote", {{"id", Value(1)}});
  EXPECT_EQ(*del.get("deleted_count"), Value(1));
  EXPECT_EQ(*del.get("soft_deleted"), Value(true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);

  EXPECT_EQ(*h.ok("ReadNote", {{"id", Value(1)}}).get("found"), Value(false));
  EXPECT_EQ(*h.ok("ReadNote", {{"id", Value(1)}, {"include_deleted", Value("true")}}).get("found"), Value(false));
  auto shown = h.ok("ReadNote", {{"id", Value(1)}, {"include_deleted", Value(true)}});
  EXPECT_EQ(*shown.get("found"), Value(true));
  EXPECT_FALSE(shown.get("record")->as_object()->get("deleted_at")->is_null());

  // Soft-deleting a deleted row changes nothing.
  auto again = h.ok("DeleteNote", {{"id", Value(1)}});
  EXPECT_EQ(*again.get("deleted_count"), Value(0));
  EXPECT_EQ(*again.get("soft_deleted"), Value(true));
}

TEST_F(SqliteCrud, UpdateChoosesFilterAndPatch) {
  auto sink = common::log::CaptureSink::install();
  h.add_model(note_model());
  for (const char* s : {"old", "old", "new"}) h.ok("CreateNote", {{"title", Value("t")}, {"status", Value(s)}});

  auto by_filter = h.ok("UpdateNote", {{"filter", obj({{"status", Value("old")}})},
                                       {"fields", obj({{"status", Value("new")}})}});
  EXPECT_EQ(*by_filter.get("updated_count"), Value(2));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE status = 'new'"), 3);
  EXPECT_EQ(sink->find("executing update").size(), 1u);

  struct Bad {
    ValueMap inputs;
    std::string text;
  };
  const std::vector<Bad> bad = {
      {{{"filter", obj({})}, {"fields", Value(5)}}, "update: 'fields' must be an object, got Integer(5)"},
      {{{"filter", obj({})}}, "missing input: fields"},
      {{{"id", Value(1)}}, "missing input: fields"},
      {{{"title", Value("x")}}, "missing input: filter"},
      {{{"id", Value(1)}, {"fields", obj({{"Nope", Value(1)}})}},
       "query build error: unknown column in update fields (" + identifier_fingerprint("Nope") + ")"},
  };
  for (const auto& b : bad) EXPECT_EQ(h.fails("UpdateNote", b.inputs), b.text);

  // A top-level input wins over a fields member of the same name.
  auto by_key = h.ok("UpdateNote", {{"id", Value(1)}, {"fields", obj({{"title", Value("a")}})}, {"title", Value("b")}});
  EXPECT_EQ(*by_key.get("updated_count"), Value(1));
  EXPECT_EQ(*h.rows("SELECT title FROM notes WHERE id = 1").front().get("title"), Value("b"));

  // An empty filter updates every row, soft-deleted ones included.
  h.ok("DeleteNote", {{"id", Value(3)}});
  auto all = h.ok("UpdateNote", {{"filter", obj({})}, {"status", Value("all")}});
  EXPECT_EQ(*all.get("updated_count"), Value(3));
}

TEST_F(SqliteCrud, DeleteByKeyOrFilter) {
  auto m = ModelDefinition::create("Item", "items").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("status", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  h.add_model(std::move(m));
  for (const char* s : {"a", "b", "b"}) h.ok("CreateItem", {{"status", Value(s)}});

  EXPECT_EQ(h.fails("DeleteItem", {{"filter", obj({})}}),
            "query build error: filter-based delete requires at least one condition");
  EXPECT_EQ(h.fails("DeleteItem", {}), "missing input: id or filter");
  // The key wins over a filter given beside it.
  auto by_key = h.ok("DeleteItem", {{"id", Value(1)}, {"filter", obj({{"status", Value("b")}})}});
  EXPECT_EQ(*by_key.get("deleted_count"), Value(1));
  EXPECT_EQ(*by_key.get("soft_deleted"), Value(false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 2);
  auto by_filter = h.ok("DeleteItem", {{"filter", obj({{"status", Value("b")}})}});
  EXPECT_EQ(*by_filter.get("deleted_count"), Value(2));
  EXPECT_EQ(*h.ok("DeleteItem", {{"id", Value(42)}}).get("deleted_count"), Value(0));
}

TEST_F(SqliteCrud, TheGateRefusesRunsWithoutAStringTenant) {
  h.add_model(doc_model());
  const std::string refused =
      "unscoped node refused: `Create` applies no tenant predicate and model Doc is multi-tenant; supply "
      "`__tenant_id__` in the WORKFLOW inputs, or declare `allow_unscoped_nodes()` on the model for a deliberate "
      "cross-tenant operation";
  EXPECT_EQ(h.fails("CreateDoc", {{"__tenant_id__", Value(42)}, {"title", Value("x")}}), refused);
  EXPECT_EQ(h.fails("CreateDoc", {{"title", Value("x")}}), refused);
  EXPECT_EQ(count("SELECT COUNT(*) FROM docs"), 0);

  // The empty tenant is a tenant.
  auto empty = h.ok("CreateDoc", {{"__tenant_id__", Value("")}, {"title", Value("e")}});
  EXPECT_EQ(*h.rows("SELECT tenant_id FROM docs").front().get("tenant_id"), Value(""));

  // A tenant that arrives only as the node's own input is not the run's.
  auto node = crud::make_crud_node(crud::CrudOperation::Read, {h.db()->models().back(), h.db(), nullptr});
  nodes::testing::NodeRunner runner;
  auto direct = runner.run(*node, {{"__tenant_id__", Value("A")}, {"id", Value(1)}});
  ASSERT_FALSE(direct);
  EXPECT_EQ(testing::CrudHarness::node_error_text(direct.error()),
            "unscoped node refused: `Read` applies no tenant predicate and model Doc is multi-tenant; supply "
            "`__tenant_id__` in the WORKFLOW inputs, or declare `allow_unscoped_nodes()` on the model for a "
            "deliberate cross-tenant operation");
}

TEST_F(SqliteCrud, TenantsSeeAndChangeOnlyTheirOwnRows) {
  auto sink = common::log::CaptureSink::install();
  h.add_model(doc_model());
  // The tenant column input is dropped: the scope writes the run's tenant.
  auto a = h.ok("CreateDoc", {{"__tenant_id__", Value("A")}, {"title", Value("a")}, {"tenant_id", Value("B")}});
  auto b = h.ok("CreateDoc", {{"__tenant_id__", Value("B")}, {"title", Value("b")}});
  const Value a_id = *a.get("id"), b_id = *b.get("id");
  EXPECT_EQ(a.get("record")->as_object()->get("tenant_id"), nullptr);
  EXPECT_EQ(h.rows("SELECT tenant_id FROM docs WHERE id = ?", {a_id}).front().get("tenant_id")->as_string()->view(),
            "A");

  EXPECT_EQ(*h.ok("ReadDoc", {{"__tenant_id__", Value("A")}, {"id", b_id}}).get("found"), Value(false));
  auto own = h.ok("ReadDoc", {{"__tenant_id__", Value("A")}, {"id", a_id}});
  EXPECT_EQ(*own.get("found"), Value(true));
  EXPECT_EQ(own.get("record")->as_object()->get("tenant_id"), nullptr);

  EXPECT_EQ(*h.ok("UpdateDoc", {{"__tenant_id__", Value("A")}, {"filter", obj({})}, {"status", Value("x")}})
                 .get("updated_count"),
            Value(1));
  EXPECT_EQ(*h.ok("DeleteDoc", {{"__tenant_id__", Value("A")}, {"id", b_id}}).get("deleted_count"), Value(0));
  EXPECT_EQ(count("SELECT COUNT(*) FROM docs WHERE status = 'x'"), 1);

  // A patch of only the tenant column is refused after one DEBUG event.
  sink->clear();
  EXPECT_EQ(h.fails("UpdateDoc", {{"__tenant_id__", Value("A")}, {"id", a_id}, {"tenant_id", Value("B")}}),
            "query build error: no updatable fields provided: the patch named only tenant-identity or "
            "row-classification columns, neither of which an update may re-assign");
  EXPECT_EQ(sink->find("update patch key stripped as tenant-identity column").size(), 1u);

  // Another tenant column asked for in the inputs is ignored with a warning
  // that shows only its fingerprint: the scope stays on tenant_id. The
  // inputs are read twice, in the node's entry and in the gate, and each
  // reading warns.
  sink->clear();
  auto other = h.ok("ReadDoc", {{"__tenant_id__", Value("A")}, {"__tenant_column__", Value("title")}, {"id", b_id}});
  EXPECT_EQ(*other.get("found"), Value(false));
  const auto warned = sink->find(crud::kRefusedColumnMessage);
  ASSERT_EQ(warned.size(), 2u);
  for (const auto& w : warned) {
    EXPECT_EQ(w.fields[0].value, identifier_fingerprint("title"));
    EXPECT_EQ(w.to_string().find("=title"), std::string::npos);
  }
}

class GrantAll : public tenancy::BypassAuthority {
 public:
  std::optional<std::string> grant(const TenantContext&) const override { return "test"; }
};

TEST_F(SqliteCrud, BypassIsDecidedByTheRunsCallContextNotTheThread) {
  h.add_model(doc_model());
  auto b = h.ok("CreateDoc", {{"__tenant_id__", Value("B")}, {"title", Value("b")}});
  const Value b_id = *b.get("id");
  const ValueMap bypass_request{{"__tenant_id__", Value("A")}, {"__tenant_bypass__", Value(true)}, {"id", b_id}};

  // The runtime runs the node on this very thread, which holds a granting
  // authority; the nodes have no call context, so the bypass is denied.
  tenancy::bypass::BypassScope installed(std::make_shared<GrantAll>(), nullptr);
  EXPECT_EQ(*h.ok("ReadDoc", bypass_request).get("found"), Value(false));
  // A string "true" is no request at all.
  auto as_text = bypass_request;
  as_text.insert("__tenant_bypass__", Value("true"));

  // Nodes whose call context carries the authority run unscoped.
  testing::CrudHarness granted;
  ASSERT_TRUE(granted.open("sqlite://" + dir.file("crud.db")));
  auto model = doc_model();
  model.name = "Doc2";
  ASSERT_TRUE(granted.db()->register_model(model));
  auto calls = std::make_shared<crud::FixedCallContext>(crud::RunCallContext::capture());
  granted.register_types(granted.db()->models().back(), calls);
  auto read = granted.ok("ReadDoc2", bypass_request);
  EXPECT_EQ(*read.get("found"), Value(true));
  EXPECT_EQ(*read.get("record")->as_object()->get("tenant_id"), Value("B"));
  EXPECT_EQ(*granted.ok("ReadDoc2", as_text).get("found"), Value(false));
}

TEST_F(SqliteCrud, ACreateThatCannotBeSeenAfterwardsLeavesNoRow) {
  h.add_model(code_model());
  // The trigger renames each new row, so the read-back by the inserted key
  // finds nothing.
  h.rows("CREATE TRIGGER rename_codes AFTER INSERT ON codes BEGIN "
         "UPDATE codes SET code = NEW.code || '-moved' WHERE code = NEW.code; END");
  const std::string refused = h.fails("CreateCode", {{"__tenant_id__", Value("A")}, {"code", Value("k1")}, {"label", Value("l")}});
  EXPECT_EQ(refused,
            "create on model 'Code': the row inserted under primary key k1 is not visible to the tenant scope it was "
            "written with. Refusing to report success for a row no tenant-scoped read can see.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM codes"), 0);

  // Unscoped (the model allows it), the create succeeds with no record.
  auto unscoped = h.ok("CreateCode", {{"code", Value("k2")}, {"label", Value("l")}, {"tenant_id", Value("A")}});
  EXPECT_EQ(*unscoped.get("id"), Value("k2"));
  EXPECT_TRUE(unscoped.get("record")->is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM codes"), 1);
}

}  // namespace
}  // namespace quorvel::zantoria
