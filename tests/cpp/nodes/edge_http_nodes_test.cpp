// The edge family's HTTP-calling types as the registry records them, and
// the whole library's registration: 18 core types, 119 library names from
// 120 steps (the security family's TokenGenerationNode refused), then the
// permission evaluator, which is still a placeholder.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/node/node_registry.hpp"
#include "core/nodes/builtin_nodes.hpp"
#include "enterprise/abac/abac_node.hpp"
#include "nodes/edge/cloud.hpp"
#include "nodes/edge/docker.hpp"
#include "nodes/edge/edge_warming.hpp"
#include "nodes/edge/kubernetes.hpp"
#include "nodes/register_all.hpp"
#include "edge_test_util.hpp"

namespace {

using quorvel::nodes::testing::joined_tags;
using quorvel::nodes::testing::port_names;

namespace core = quorvel::core;
namespace edge = quorvel::nodes::edge;

TEST(EdgeHttpRecords, RecordsAndInstancesDeclareTheirOwnPorts) {
  using Factory = std::unique_ptr<core::NodeFactory> (*)();
  const struct {
    Factory make;
    const char* type;
    const char* description;
    const char* tags;
    const char* record_inputs;
    const char* record_outputs;
    const char* instance_inputs;
    const char* instance_outputs;
  } cases[] = {
      {edge::make_kubernetes_factory, "KubernetesNode", "Kubernetes API operations via HTTP",
       "kubernetes k8s edge container", "operation namespace name replicas manifest container",
       "result status message", "operation namespace name replicas manifest container", "result status message"},
      {edge::make_docker_factory, "DockerNode", "Docker Engine API operations via HTTP", "docker container edge",
       "operation container_id image", "result status message", "operation container_id image env ports all",
       "result status message"},
      {edge::make_cloud_factory, "CloudNode", "Cloud provider operations via configurable HTTP endpoints",
       "cloud aws gcp azure edge", "operation instance_id region", "result status message",
       "operation instance_id region instance_type config", "result status message provider"},
      {edge::make_edge_warming_factory, "EdgeWarmingNode", "Pre-warm services via concurrent HTTP requests",
       "warming cache edge", "operation url urls", "results success_count", "operation url urls requests",
       "results total_time_ms success_count failure_count message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto factory = c.make();
    const core::NodeMetadata& m = factory->metadata();
    EXPECT_EQ(m.type_name, c.type);
    EXPECT_EQ(m.description, c.description);
    EXPECT_EQ(m.category, "edge");
    EXPECT_EQ(joined_tags(m.tags), c.tags);
    EXPECT_EQ(port_names(m.inputs, false), c.record_inputs);
    EXPECT_EQ(port_names(m.outputs, false), c.record_outputs);
    auto node = factory->create({});
    ASSERT_TRUE(node.ok()) << node.error().to_string();
    EXPECT_EQ((*node)->type_name(), c.type);
    EXPECT_TRUE((*node)->suspends());
    EXPECT_EQ(port_names((*node)->input_params(), true), c.instance_inputs);
    EXPECT_EQ(port_names((*node)->output_params(), true), c.instance_outputs);
  }
}

TEST(NodeLibraryRegistration, EveryLibraryTypeIsBuiltAndRecordedAlike) {
  core::NodeRegistry registry;
  ASSERT_TRUE(core::nodes::register_builtin_nodes(registry).ok());
  const std::size_t core_types = registry.size();
  EXPECT_EQ(core_types, 18u);
  const auto before = registry.list_types();
  const std::set<std::string> core_names(before.begin(), before.end());
  quorvel::nodes::register_all(registry);
  quorvel::enterprise::register_abac_node(registry);
  ASSERT_EQ(registry.size(), 138u);

  for (const std::string& type : registry.list_types()) {
    if (core_names.count(type) != 0) continue;
    SCOPED_TRACE(type);
    const core::NodeMetadata* m = registry.get_metadata(type);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type_name, type);
    EXPECT_EQ(m->version, "0.1.0");
    EXPECT_EQ(m->author, "Quorvel Authors");
    auto node = registry.create(type, {});
    // A type may refuse an empty configuration for reasons of its own,
    // never for not being built; one it builds reports its own name.
    if (node.ok()) {
      EXPECT_EQ((*node)->type_name(), type);
    } else {
      EXPECT_EQ(node.error().to_string().find("not built yet"), std::string::npos) << node.error().to_string();
    }
  }
  EXPECT_EQ(registry.get_metadata("TokenGenerationNode")->category, "auth");
}

}  // namespace
