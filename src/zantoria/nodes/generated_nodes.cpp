/*
 * Describes and registers the node types generated for a model. Switches over NodeWord supply the
 * description, inputs, outputs and maker of a type; generated_node_metadata joins the descriptive
 * parts, and a factory keeps the result together with the target its nodes work on.
 * register_model_nodes checks the model first, then builds the whole set of factories, tests their
 * names, and only then hands them to the registry. A new word therefore needs an entry in
 * kNodeWords and a case in every switch, or it falls to that switch's default result.
 */
#include "zantoria/nodes/generated_nodes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "zantoria/connection/zantoria.hpp"
#include "zantoria/nodes/bulk/bulk_nodes.hpp"
#include "zantoria/nodes/crud/crud_nodes.hpp"
#include "zantoria/nodes/crud/crud_shared.hpp"

namespace quorvel::zantoria::generated {

namespace {

using K = core::ParamType::Kind;
using crud::param;

// Each template must hold one "{}", the place where fill() puts the model name.
std::string_view description_template(NodeWord word) noexcept {
  switch (word) {
    case NodeWord::Create: return "Insert a single {} row";
    case NodeWord::Read: return "Read a single {} by primary key";
    case NodeWord::Update: return "Update {} rows matching a filter";
    case NodeWord::Delete: return "Delete a {} by primary key";
    case NodeWord::List: return "List {} with filters, ordering, pagination";
    case NodeWord::Upsert: return "Insert or update a {}";
    case NodeWord::Count: return "Count {} rows matching a filter";
    case NodeWord::BulkCreate: return "Bulk insert {} rows";
    case NodeWord::BulkUpdate: return "Bulk update {} rows";
    case NodeWord::BulkDelete: return "Bulk delete {} rows by ID";
    case NodeWord::BulkUpsert: return "Bulk upsert {} rows";
  }
  // Reached only by a value outside the enum. It keeps the placeholder, so fill() still works and
  // gives the bare model name.
  return "{}";
}

// `pattern` must contain "{}", and only the first one is replaced. For "Delete a {} by primary
// key" the placeholder is at 9: the text before it is copied, then the name, then everything from
// 11 on.
std::string fill(std::string_view pattern, std::string_view name) {
  const std::size_t at = pattern.find("{}");
  std::string out(pattern.substr(0, at));
  out += name;
  out += pattern.substr(at + 2);
  return out;
}

// These lists stand apart from the ones the nodes pass to their own base class. The Update entry,
// for one, repeats update_inputs() of the update node, so a change to either must be made in both.
std::vector<core::ParamDef> inputs_of(NodeWord word, const ModelDefinition& model) {
  const core::ParamType key = crud::key_param_type(model);
  const core::ParamType objects = core::ParamType::array(K::Object);
  switch (word) {
    case NodeWord::Create: return crud::write_input_params(model);
    case NodeWord::Read: return {param("id", key, true), param("include_deleted", K::Boolean)};
    case NodeWord::Update: return {param("filter", K::Object), param("fields", K::Object), param("id", K::String)};
    case NodeWord::Delete: return {param("id", key), param("filter", K::Object)};
    case NodeWord::List:
      return {param("filter", K::Object), param("order_by", K::String), param("order_dir", K::String),
              param("limit", K::Integer), param("offset", K::Integer), param("include_deleted", K::Boolean)};
    case NodeWord::Upsert: {
      std::vector<core::ParamDef> out{param("id", key)};
      // The temporary vector lives until the loop ends, so its parameters can be moved out instead
      // of copied.
      for (core::ParamDef& p : crud::write_input_params(model)) out.push_back(std::move(p));
      return out;
    }
    case NodeWord::Count: return {param("filter", K::Object), param("include_deleted", K::Boolean)};
    case NodeWord::BulkCreate:
    case NodeWord::BulkUpdate:
    case NodeWord::BulkUpsert: return {param("items", objects, true)};
    case NodeWord::BulkDelete: return {param("ids", core::ParamType::array(K::Integer)), param("filter", K::Object)};
  }
  return {};
}

// The names must match the keys the nodes put in their result: `updated_count` of Update is the
// key UpdateNode::body inserts, and update_outputs() declares it again.
std::vector<core::ParamDef> outputs_of(NodeWord word, const ModelDefinition& model) {
  const core::ParamType objects = core::ParamType::array(K::Object);
  switch (word) {
    case NodeWord::Create: return {param("record", K::Object), param("id", crud::key_param_type(model))};
    case NodeWord::Read: return {param("record", K::Object), param("found", K::Boolean)};
    case NodeWord::Update: return {param("updated_count", K::Integer)};
    case NodeWord::Delete: return {param("deleted_count", K::Integer), param("soft_deleted", K::Boolean)};
    case NodeWord::List: return {param("records", objects), param("count", K::Integer), param("total", K::Integer)};
    case NodeWord::Upsert: return {param("record", K::Object), param("created", K::Boolean)};
    case NodeWord::Count: return {param("count", K::Integer)};
    case NodeWord::BulkCreate: return {param("created_count", K::Integer), param("records", objects)};
    case NodeWord::BulkUpdate: return {param("updated_count", K::Integer)};
    case NodeWord::BulkDelete: return {param("deleted_count", K::Integer)};
    case NodeWord::BulkUpsert:
      return {param("created_count", K::Integer), param("updated_count", K::Integer), param("records", objects)};
  }
  return {};
}

// Sends each word to the module that implements it. A value outside the enum gives a null node.
std::shared_ptr<const core::Node> make_node(NodeWord word, const crud::CrudTarget& target) {
  switch (word) {
    case NodeWord::Create: return crud::make_crud_node(crud::CrudOperation::Create, target);
    case NodeWord::Read: return crud::make_crud_node(crud::CrudOperation::Read, target);
    case NodeWord::Update: return crud::make_crud_node(crud::CrudOperation::Update, target);
    case NodeWord::Delete: return crud::make_crud_node(crud::CrudOperation::Delete, target);
    case NodeWord::List: return crud::make_crud_node(crud::CrudOperation::List, target);
    case NodeWord::Count: return crud::make_crud_node(crud::CrudOperation::Count, target);
    // Upsert is built by the bulk module although is_bulk() says no, so its metadata carries the
    // tag "crud".
    case NodeWord::Upsert: return bulk::make_bulk_node(bulk::BulkOperation::Upsert, target);
    case NodeWord::BulkCreate: return bulk::make_bulk_node(bulk::BulkOperation::BulkCreate, target);
    case NodeWord::BulkUpdate: return bulk::make_bulk_node(bulk::BulkOperation::BulkUpdate, target);
    case NodeWord::BulkDelete: return bulk::make_bulk_node(bulk::BulkOperation::BulkDelete, target);
    case NodeWord::BulkUpsert: return bulk::make_bulk_node(bulk::BulkOperation::BulkUpsert, target);
  }
  return nullptr;
}

// Holds all that a node type needs between registration and use. Nodes are built from the stored
// target on each create(), while the metadata is handed out by reference and stays valid as long
// as the factory lives.
class GeneratedNodeFactory final : public core::NodeFactory {
 public:
  GeneratedNodeFactory(NodeWord word, crud::CrudTarget target)
      : word_(word), metadata_(generated_node_metadata(word, *target.model)), target_(std::move(target)) {}

  core::NodeResult create(core::ValueMap) const override { return make_node(word_, target_); }
  const core::NodeMetadata& metadata() const override { return metadata_; }

 private:
  NodeWord word_;
  // Must stay declared before target_. Members are initialized in declaration order, and this one
  // reads *target.model from the constructor's parameter, which the initializer of target_ then
  // moves from.
  core::NodeMetadata metadata_;
  crud::CrudTarget target_;
};

}  // namespace

// The word is the front part of the registered type name, so changing a text here renames that
// node type for every model.
std::string_view node_word(NodeWord word) noexcept {
  switch (word) {
    case NodeWord::Create: return "Create";
    case NodeWord::Read: return "Read";
    case NodeWord::Update: return "Update";
    case NodeWord::Delete: return "Delete";
    case NodeWord::List: return "List";
    case NodeWord::Upsert: return "Upsert";
    case NodeWord::Count: return "Count";
    case NodeWord::BulkCreate: return "BulkCreate";
    case NodeWord::BulkUpdate: return "BulkUpdate";
    case NodeWord::BulkDelete: return "BulkDelete";
    case NodeWord::BulkUpsert: return "BulkUpsert";
  }
  return "Create";
}

// Decides only the third tag of the metadata, not which module builds the node.
bool is_bulk(NodeWord word) noexcept {
  return word == NodeWord::BulkCreate || word == NodeWord::BulkUpdate || word == NodeWord::BulkDelete ||
         word == NodeWord::BulkUpsert;
}

// For BulkDelete and a model named User this gives the type "BulkDeleteUser", the description
// "Bulk delete User rows by ID" and the tags zantoria, database and bulk.
core::NodeMetadata generated_node_metadata(NodeWord word, const ModelDefinition& model) {
  core::NodeMetadata meta;
  meta.type_name = std::string(node_word(word)) + model.name;
  meta.description = fill(description_template(word), model.name);
  meta.category = "zantoria";
  meta.inputs = inputs_of(word, model);
  meta.outputs = outputs_of(word, model);
  meta.version = "0.1.0";
  meta.author = "Quorvel Authors";
  meta.tags = {"zantoria", "database", is_bulk(word) ? "bulk" : "crud"};
  return meta;
}

std::unique_ptr<core::NodeFactory> make_generated_factory(NodeWord word, crud::CrudTarget target) {
  return std::make_unique<GeneratedNodeFactory>(word, std::move(target));
}

Result<void, ZantoriaError> register_model_nodes(core::NodeRegistry& registry,
                                                 std::shared_ptr<const ModelDefinition> model,
                                                 std::shared_ptr<Zantoria> db,
                                                 std::shared_ptr<const crud::CallContextSource> calls,
                                                 const DeploymentClassificationPolicy& policy) {
  // Both checks come before any factory is built, since the metadata is derived from the model's
  // fields and key.
  QV_TRY(validate_model_schema(*model));
  QV_TRY(check_classification_policy(*model, policy));
  // `model` is copied, not moved, because `clash` still reads its name below. The target itself is
  // copied into each factory.
  const crud::CrudTarget target{model, std::move(db), std::move(calls)};
  std::vector<std::unique_ptr<core::NodeFactory>> factories;
  factories.reserve(kNodeWords.size());
  for (NodeWord word : kNodeWords) factories.push_back(make_generated_factory(word, target));

  auto clash = [&](const std::string& type_name) {
    return ZantoriaError(ZantoriaError::NodeRegistration{model->name, NodeRegistryError{type_name}});
  };
  // Looks for a clash in two places: the registry, and the factories built before this one. All
  // names here end in the same model name, so two of them can be equal only if kNodeWords repeats
  // a word. Nothing is registered until the loop has passed every name.
  for (std::size_t i = 0; i < factories.size(); ++i) {
    const std::string& name = factories[i]->metadata().type_name;
    if (registry.has_type(name)) return Err(clash(name));
    for (std::size_t j = 0; j < i; ++j) {
      if (factories[j]->metadata().type_name == name) return Err(clash(name));
    }
  }
  for (auto& factory : factories) {
    auto added = registry.register_factory(std::move(factory));
    // A refusal by the registry itself is reported in the same form as a clash found above, with
    // its error as the type name.
    if (!added) return Err(clash(added.error()));
  }
  return {};
}

}  // namespace quorvel::zantoria::generated
