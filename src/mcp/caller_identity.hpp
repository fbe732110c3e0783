// CallerIdentity: the verified identity of an MCP peer, given by the
// embedder (a transport that authenticated the peer). Plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::mcp {

struct CallerIdentity {
  std::string subject;  // the principal; keys authorization
  std::vector<std::string> scopes;
  std::string issuer;
  std::optional<std::string> tenant_id;
  std::optional<std::string> clearance;
};

}  // namespace quorvel::mcp
