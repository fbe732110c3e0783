// Builds a small order-processing workflow, validates it against a node
// registry, and prints its execution levels, its JSON definition and hash.
//
// Usage: example_build_workflow
#include <cstdio>
#include <memory>
#include <string>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "core/workflow/workflow_builder.hpp"

namespace qc = quorvel::core;

namespace {

// A node that declares one input and one output and does nothing else; enough
// to show how types are registered and workflows validated.
class StepNode final : public qc::Node {
 public:
  // The port names "in" and "out" are the ones execute reads and writes and the ones main passes
  // to add_connection, so they must change together. Both ports take kind Any, which puts no type
  // limit on what the nodes hand to each other.
  explicit StepNode(std::string type) : type_(std::move(type)) {
    inputs_.push_back(qc::ParamDef{qc::ParamType(qc::ParamType::Kind::Any), {}, {}, qc::SharedText("in"), false});
    outputs_.push_back(qc::ParamDef{qc::ParamType(qc::ParamType::Kind::Any), {}, {}, qc::SharedText("out"), false});
  }
  std::string_view type_name() const override { return type_; }
  const std::vector<qc::ParamDef>& input_params() const override { return inputs_; }
  const std::vector<qc::ParamDef>& output_params() const override { return outputs_; }
  boost::asio::awaitable<quorvel::Result<qc::ValueMap, qc::NodeError>> execute(
      qc::ValueMap inputs, const qc::ExecutionContext&) const override {
    qc::ValueMap out;
    // A missing "in" is not an error: the node then returns an empty map. A node without an
    // incoming connection, such as fetch, declares the same input as the others.
    if (const qc::Value* v = inputs.get("in")) out.insert("out", *v);
    co_return out;
  }

 private:
  std::vector<qc::ParamDef> inputs_;
  std::vector<qc::ParamDef> outputs_;
  std::string type_;
};

void register_step(qc::NodeRegistry& registry, const std::string& type) {
  qc::NodeMetadata meta;
  meta.type_name = type;
  meta.description = "example step";
  meta.category = "example";
  meta.version = "0.1.0";
  meta.author = "Quorvel Authors";
  // The lambda captures the type name by value. The parameter may refer to a temporary string made
  // from main's char pointer, which is gone once this function returns, while the factory can be
  // called later.
  auto refused = registry.register_factory(qc::make_node_factory(
      meta, [type](qc::ValueMap) -> qc::NodeResult { return std::shared_ptr<const qc::Node>(std::make_shared<StepNode>(type)); }));
  // A refusal is reported and nothing more, so the loop in main goes on to the next type.
  if (!refused) std::fprintf(stderr, "refused registration: %s\n", refused.error().c_str());
}

}  // namespace

int main() {
  qc::NodeRegistry registry;
  for (const char* type : {"FetchOrderNode", "PriceNode", "TaxNode", "InvoiceNode"}) register_step(registry, type);

  qc::WorkflowBuilder builder;
  builder.add_node("FetchOrderNode", "fetch", qc::ValueMap{{"order_id", 42}});
  builder.add_node("PriceNode", "price", qc::ValueMap{{"currency", "EUR"}});
  builder.add_node("TaxNode", "tax", qc::ValueMap{{"rate", 0.2}});
  // The builder picks this id, so the returned string has to be kept: the connections below can
  // name the node in no other way.
  const std::string invoice = builder.add_node_auto_id("InvoiceNode", {});
  builder.add_connection("fetch", "out", "price", "in");
  builder.add_connection("price", "out", "tax", "in");
  // Price feeds both tax and the invoice. The longest path to the invoice is fetch, price, tax,
  // invoice, so it has to wait for tax although price also reaches it directly.
  builder.add_connection("price", "out", invoice, "in");
  builder.add_connection("tax", "out", invoice, "in");

  auto built = builder.build(registry);
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().to_string().c_str());
    return 1;
  }
  // The first star unwraps the result, the second the pointer it holds. The reference relies on
  // built, which stays in scope until main ends.
  const qc::Workflow& wf = **built;
  std::printf("nodes: %zu, connections: %zu, levels: %zu\n", wf.node_count(), wf.connection_count(),
              wf.level_count());
  for (std::size_t level = 0; level < wf.levels().size(); ++level) {
    std::printf("level %zu:", level);
    // A level lists node indexes, not ids, so each one is looked up through node().
    for (std::size_t index : wf.levels()[level]) std::printf(" %s", wf.node(index).id.c_str());
    std::printf("\n");
  }
  const qc::WorkflowDefinition definition = wf.to_definition();
  std::printf("definition: %s\n", definition.to_json().c_str());
  std::printf("definition hash: %s\n", definition.definition_hash().c_str());

  // The same builder refuses a connection to a node that does not exist.
  builder.add_connection("tax", "out", "ship", "in");
  auto refused = builder.build(registry);
  std::printf("invalid workflow: %s\n", refused ? "built?!" : refused.error().to_string().c_str());
  // The exit code is inverted on purpose of the check: a refused workflow gives 0, and one that
  // was built gives 1.
  return refused ? 1 : 0;
}
