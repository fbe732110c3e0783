// CapabilityMatcher: the capability entries of the agents that can be
// reused, in the order given, and the lookup of an agent offering one
// capability by exact name. The agent designer asks it before designing a
// new agent.
//
//   CapabilityMatcher m({{"x", "", {"search", "summarise"}}, {"y", "", {"summarise"}}});
//   m.find_exact_match("summarise")->name   // "x"
//   m.find_exact_match("Summarise")         // none: no case folding
//
// Read-only after construction: any number of threads may look up at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tamrix::planning {

struct AgentCapability {
  std::string name;
  std::string description;
  std::vector<std::string> capabilities;
  friend bool operator==(const AgentCapability&, const AgentCapability&) = default;
};

struct CapabilityMatch {
  std::string name;
  std::vector<std::string> capabilities;  // the entry's whole list
  friend bool operator==(const CapabilityMatch&, const CapabilityMatch&) = default;
};

class CapabilityMatcher {
 public:
  CapabilityMatcher() = default;
  explicit CapabilityMatcher(std::vector<AgentCapability> entries) : entries_(std::move(entries)) {}

  // The first entry, in list order, holding a capability equal to
  // `capability` byte for byte (no trimming or case folding); none else.
  std::optional<CapabilityMatch> find_exact_match(std::string_view capability) const;

  const std::vector<AgentCapability>& entries() const noexcept { return entries_; }

 private:
  std::vector<AgentCapability> entries_;
};

}  // namespace quorvel::tamrix::planning
