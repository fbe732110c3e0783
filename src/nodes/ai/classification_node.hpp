// ClassificationNode: assigns one or several labels from a label list to a
// text by asking a model once (zero-shot, or few-shot with configured
// examples) for a JSON answer through call_classification_llm. The model
// does all the classifying: the node neither scores nor validates labels.
//
// Configuration (read once): `ungoverned`, `labels` (the string elements),
// `examples` (objects with string `text` and `label`), `multi_label`
// (boolean, default false), `temperature` (a float; none sends 0.0),
// `timeout_ms` (default 120000; negative fails construction).
//
// Thread safety: one node serves concurrent executions; it holds only its
// settings.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/node.hpp"
#include "nodes/ai/ai_frame.hpp"

namespace quorvel::nodes::ai {

struct ClassificationExample {
  std::string text;
  std::string label;
  friend bool operator==(const ClassificationExample&, const ClassificationExample&) = default;
};

// The system turn (the labels, the one- or multi-label sentence, the
// answer format and any examples) and the user turn; everything inserted
// verbatim.
std::vector<ChatMessage> build_classification_messages(std::string_view text, const std::vector<std::string>& labels,
                                                       const std::vector<ClassificationExample>& examples,
                                                       bool multi_label);

std::unique_ptr<core::NodeFactory> make_classification_node_factory();

}  // namespace quorvel::nodes::ai
