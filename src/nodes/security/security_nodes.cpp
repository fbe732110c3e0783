/*
 * Offers the factories of the security family to a registry one after another; it holds no state,
 * and each call makes fresh factories.
 */
#include "nodes/security/security_nodes.hpp"

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::security {

// The order matters when two factories claim one name, because the earlier offer keeps it. A new
// type needs its factory declared in the header and a line here, or the registry will not learn of
// it from this function.
void register_security_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_encryption_node_factory());
  register_step(registry, make_hashing_node_factory());
  register_step(registry, make_certificate_node_factory());
  register_step(registry, make_input_sanitization_node_factory());
  register_step(registry, make_output_encoding_node_factory());
  register_step(registry, make_secret_rotation_node_factory());
  // Refused in a registry built by register_all: the identity family
  // registered the name first.
  register_step(registry, make_token_generation_node_factory());
  register_step(registry, make_signature_verification_node_factory());
  register_step(registry, make_data_masking_node_factory());
  register_step(registry, make_compliance_check_node_factory());
  register_step(registry, make_threat_detection_node_factory());
  register_step(registry, make_behavior_analysis_node_factory());
}

}  // namespace quorvel::nodes::security
