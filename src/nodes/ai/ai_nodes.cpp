#include "nodes/ai/ai_nodes.hpp"

#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/llm_node.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::ai {

void register_ai_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_llm_node_factory());
  register_placeholders(registry, kCategory,
                        {"EmbeddingNode", "ClassificationNode", "SentimentNode", "SummarizationNode", "VisionNode",
                         "AudioNode", "ImageGenerationNode", "TextToSpeechNode"});
}

}  // namespace quorvel::nodes::ai
