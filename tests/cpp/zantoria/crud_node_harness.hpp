// A database object, a node registry holding the eleven generated node
// types of each model a test registers, and workflow runs through the engine's
// Runtime, all on one io_context the test drives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/log.hpp"
#include "connection_test_util.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/nodes/crud/crud_nodes.hpp"
#include "zantoria/nodes/generated_nodes.hpp"

namespace quorvel::zantoria::testing {

using core::Value;
using core::ValueMap;

inline Value obj(std::initializer_list<std::pair<std::string_view, Value>> members) {
  return Value(ValueMap(members));
}

// The multi-tenant model "Doc" (table docs): its key, tenant_id, title and,
// with `with_status`, a nullable status.
inline ModelDefinition doc_model(bool with_status = true) {
  using DC = DataClassification;
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  if (with_status) {
    m = std::move(m).field("status", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  }
  return std::move(m).multi_tenant();
}

class CrudHarness {
 public:
  // Connects in test mode (no background tasks) to `url`.
  bool open(const std::string& url, std::uint32_t pool_size = 4) {
    auto cfg = ZantoriaConfig::for_url(url);
    cfg.test_mode = true;
    cfg.pool_size = PoolSize::fixed(pool_size);
    auto db = run_on(io, Zantoria::connect(cfg));
    if (!db) {
      ADD_FAILURE() << db.error().to_string();
      return false;
    }
    db_ = std::move(*db);
    return true;
  }
  ~CrudHarness() {
    if (db_) run_on(io, close_db(db_));
  }

  // Registers the model, creates its table and registers its eleven node
  // types (with `calls` as their call-context source); gives the model as
  // registered.
  std::shared_ptr<const ModelDefinition> add_model(ModelDefinition model,
                                                   std::shared_ptr<const crud::CallContextSource> calls = nullptr) {
    const std::string name = model.name;
    auto reg = db_->register_model(std::move(model));
    EXPECT_TRUE(reg) << (reg ? "" : reg.error().to_string());
    std::shared_ptr<const ModelDefinition> registered;
    for (const auto& m : db_->models()) {
      if (m->name == name) registered = m;
    }
    auto ddl = Zantoria::build_create_table_sql(*registered);
    EXPECT_TRUE(ddl);
    auto made = run_on(io, db_->create_tables(*ddl));
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    register_types(registered, calls);
    return registered;
  }

  // The eleven node types of a model registered before, its table left alone.
  void register_types(const std::shared_ptr<const ModelDefinition>& registered,
                      std::shared_ptr<const crud::CallContextSource> calls = nullptr) {
    auto added = generated::register_model_nodes(*registry_, registered, db_, std::move(calls),
                                             db_->model_registry().policy());
    EXPECT_TRUE(added) << (added ? "" : added.error().to_string());
  }

  std::shared_ptr<const core::Workflow> single(const std::string& type) {
    core::WorkflowBuilder b;
    b.add_node(type, "n", {});
    auto wf = b.build(*registry_);
    EXPECT_TRUE(wf.ok());
    return *wf;
  }

  core::Runtime& runtime() {
    if (!runtime_) runtime_ = std::make_unique<core::Runtime>(core::RuntimeConfig{}, registry_);
    return *runtime_;
  }

  core::Runtime::RunResult run(std::shared_ptr<const core::Workflow> wf, ValueMap workflow_inputs) {
    return run_on(io, runtime().execute(std::move(wf), std::move(workflow_inputs)));
  }

  // One node of `type` as the whole workflow; its workflow inputs are its inputs.
  core::Runtime::RunResult run_node(const std::string& type, ValueMap workflow_inputs) {
    return run(single(type), std::move(workflow_inputs));
  }

  ValueMap ok(const std::string& type, ValueMap workflow_inputs) {
    auto r = run_node(type, std::move(workflow_inputs));
    if (!r) {
      ADD_FAILURE() << type << ": " << failure_text(r.error());
      return {};
    }
    return r->results["n"];
  }

  static std::string failure_text(const core::RuntimeExecutionError& e) {
    if (const auto* f = e.get<core::RuntimeExecutionError::NodeFailed>()) return node_error_text(f->source);
    return e.to_string();
  }
  static std::string node_error_text(const core::NodeError& e) {
    if (const auto* f = e.get<core::NodeError::ExecutionFailed>()) return f->message;
    if (const auto* m = e.get<core::NodeError::MissingInput>()) return "missing input: " + m->name;
    return e.to_string();
  }

  // The failure text of a run expected to fail.
  std::string fails(const std::string& type, ValueMap workflow_inputs) {
    auto r = run_node(type, std::move(workflow_inputs));
    if (r) {
      ADD_FAILURE() << type << " succeeded";
      return {};
    }
    return failure_text(r.error());
  }

  std::vector<RowMap> rows(const std::string& sql, std::vector<Value> params = {}) {
    auto r = run_on(io, db_->execute_raw_params(sql, std::move(params)));
    if (!r) ADD_FAILURE() << sql << ": " << r.error().to_string();
    return r ? std::move(*r) : std::vector<RowMap>{};
  }

  // Spawns the `runs` coroutines `make(i)` gives on `io` and drives it until
  // every one has ended.
  template <class Make>
  void run_concurrently(int runs, Make make) {
    int finished = 0;
    for (int i = 0; i < runs; ++i) {
      boost::asio::co_spawn(io, make(i), [&finished](std::exception_ptr) { ++finished; });
    }
    while (finished < runs) {
      if (io.stopped()) io.restart();
      io.run_one();
    }
  }

  const std::shared_ptr<Zantoria>& db() const { return db_; }

  static boost::asio::awaitable<bool> close_db(std::shared_ptr<Zantoria> db) {
    co_await db->close();
    co_return true;
  }
  const std::shared_ptr<core::NodeRegistry>& registry() const { return registry_; }

  boost::asio::io_context io;

 private:
  std::shared_ptr<Zantoria> db_;
  std::shared_ptr<core::NodeRegistry> registry_ = std::make_shared<core::NodeRegistry>();
  std::unique_ptr<core::Runtime> runtime_;
};

}  // namespace quorvel::zantoria::testing
