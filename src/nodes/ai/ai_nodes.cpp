/*
 * Builds the factory of each AI node type and hands it to the registry through register_step.
 * Nothing is kept here between calls: the factories are made anew each time, and the registry
 * passed in receives them.
 */
#include "nodes/ai/ai_nodes.hpp"

#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/audio_node.hpp"
#include "nodes/ai/classification_node.hpp"
#include "nodes/ai/embedding_node.hpp"
#include "nodes/ai/image_generation_node.hpp"
#include "nodes/ai/llm_node.hpp"
#include "nodes/ai/sentiment_node.hpp"
#include "nodes/ai/summarization_node.hpp"
#include "nodes/ai/text_to_speech_node.hpp"
#include "nodes/ai/vision_node.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::ai {

void register_ai_nodes(core::NodeRegistry& registry) {
  // A new node type needs its header included above and its own line in this list; without that
  // line, this function does not register it.
  register_step(registry, make_llm_node_factory());
  register_step(registry, make_embedding_node_factory());
  register_step(registry, make_classification_node_factory());
  register_step(registry, make_sentiment_node_factory());
  register_step(registry, make_summarization_node_factory());
  register_step(registry, make_vision_node_factory());
  register_step(registry, make_audio_node_factory());
  register_step(registry, make_image_generation_node_factory());
  register_step(registry, make_text_to_speech_node_factory());
}

}  // namespace quorvel::nodes::ai
