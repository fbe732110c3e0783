// The AI node family's registration: LLMNode, EmbeddingNode,
// ClassificationNode, SentimentNode, SummarizationNode, VisionNode,
// AudioNode, ImageGenerationNode, TextToSpeechNode, in that order, category
// "ai". A type already registered keeps its first factory; the rest still
// register.
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::ai {

void register_ai_nodes(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::ai
