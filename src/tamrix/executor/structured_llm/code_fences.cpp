#include "tamrix/executor/structured_llm/code_fences.hpp"

#include <optional>

#include "common/white_space.hpp"

namespace quorvel::tamrix::executor {

namespace {

constexpr std::string_view kFence = "```";

// The body after an opener: up to a fence that ends `rest`, else up to the
// last fence in it; nothing when `rest` holds no fence. The fence is ASCII,
// so every cut falls on a character boundary.
std::optional<std::string_view> fenced_body(std::string_view rest) {
  if (rest.size() >= kFence.size() && rest.ends_with(kFence)) return rest.substr(0, rest.size() - kFence.size());
  const std::size_t last = rest.rfind(kFence);
  if (last == std::string_view::npos) return std::nullopt;
  return rest.substr(0, last);
}

}  // namespace

std::string strip_code_fences(std::string_view reply) {
  const std::string_view text = common::trim_white_space(reply);
  constexpr std::string_view kJsonOpener = "```json";
  if (text.size() > kJsonOpener.size() - 1 && text.starts_with(kJsonOpener)) {
    if (auto body = fenced_body(text.substr(kJsonOpener.size()))) return std::string(common::trim_white_space(*body));
  }
  if (text.size() >= kFence.size() && text.starts_with(kFence)) {
    if (auto body = fenced_body(text.substr(kFence.size()))) return std::string(common::trim_white_space(*body));
  }
  return std::string(text);
}

}  // namespace quorvel::tamrix::executor
