#include "nodes/ai/ai_nodes.hpp"

#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/classification_node.hpp"
#include "nodes/ai/llm_node.hpp"
#include "nodes/ai/sentiment_node.hpp"
#include "nodes/ai/summarization_node.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::ai {

void register_ai_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_llm_node_factory());
  register_placeholder(registry, "EmbeddingNode", kCategory);
  register_step(registry, make_classification_node_factory());
  register_step(registry, make_sentiment_node_factory());
  register_step(registry, make_summarization_node_factory());
  register_placeholders(registry, kCategory, {"VisionNode", "AudioNode", "ImageGenerationNode", "TextToSpeechNode"});
}

}  // namespace quorvel::nodes::ai
