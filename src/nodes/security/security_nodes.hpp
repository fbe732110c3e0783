// The security node family: `register_security_nodes` registers its twelve
// types, in their fixed order, with category "security". The security
// `TokenGenerationNode` comes seventh; in a registry filled by
// `register_all` the identity family has taken that name first, so this
// offer is refused and only its factory (below) makes one.
//
// Every factory ignores its configuration except those of
// ThreatDetectionNode (`rate_threshold`) and BehaviorAnalysisNode
// (`anomaly_threshold`); no create fails. Nodes are immutable; executions
// may run at once. Secrets, keys and plaintexts never reach logs or errors.
//
// Deliberate behaviour: a caller-given AES-GCM nonce is used as given (reuse
// under one key is not detected); masks count bytes, not characters; the
// phone pattern has no leading word boundary (it matches the last ten
// digits of a longer run); the compliance check looks only at field names
// (and digit runs for PCI); the alphanumeric token is a 32-bit draw mod 62.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::nodes::security {

void register_security_nodes(core::NodeRegistry& registry);

std::unique_ptr<core::NodeFactory> make_encryption_node_factory();
std::unique_ptr<core::NodeFactory> make_hashing_node_factory();
std::unique_ptr<core::NodeFactory> make_certificate_node_factory();
std::unique_ptr<core::NodeFactory> make_input_sanitization_node_factory();
std::unique_ptr<core::NodeFactory> make_output_encoding_node_factory();
std::unique_ptr<core::NodeFactory> make_secret_rotation_node_factory();
std::unique_ptr<core::NodeFactory> make_token_generation_node_factory();
std::unique_ptr<core::NodeFactory> make_signature_verification_node_factory();
std::unique_ptr<core::NodeFactory> make_data_masking_node_factory();
std::unique_ptr<core::NodeFactory> make_compliance_check_node_factory();
std::unique_ptr<core::NodeFactory> make_threat_detection_node_factory();
std::unique_ptr<core::NodeFactory> make_behavior_analysis_node_factory();

// The process-wide request-rate log of ThreatDetectionNode, for tests:
// records one request from `ip` at `now_ms` (milliseconds since the epoch)
// and gives the count in the 60 s window; and the number of addresses kept.
std::uint64_t threat_rate_log_record(const std::string& ip, std::uint64_t now_ms);
std::size_t threat_rate_log_addresses();

}  // namespace quorvel::nodes::security
