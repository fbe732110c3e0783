/*
 * Builds the authorization request of an OAuth2 sign-in from a small table of provider endpoints,
 * without contacting the provider. An execution checks the required texts, picks a preset by
 * provider name, settles state and scope, derives a PKCE challenge from a new verifier and joins
 * the parts into one URL. The node stores neither the state nor the verifier, so the caller must
 * keep both from the outputs until the callback arrives.
 */
#include "nodes/identity/sso_node.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "net/url.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/identity/oauth2_node.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::identity {

namespace sso_detail {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "SSONode";

// token_generation_node.cpp has functions of the same names, also with external linkage; the
// enclosing detail namespaces keep them apart at link time.
std::vector<ParamRow> input_rows() {
  return {
      {"provider", ParamType::Kind::String, "SSO provider: 'github', 'google', 'azure_ad'", true},
      {"client_id", ParamType::Kind::String, "OAuth2 client ID", true},
      {"client_secret", ParamType::Kind::String, "OAuth2 client secret"},
      {"redirect_uri", ParamType::Kind::String, "Redirect URI for callback", true},
      {"scopes", ParamType::array(ParamType::Kind::String), "Requested scopes (defaults per provider)"},
      {"state", ParamType::Kind::String, "State parameter (auto-generated if not provided)"},
      {"tenant", ParamType::Kind::String, "Azure AD tenant ID (default: 'common')"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"auth_url", ParamType::Kind::String, "Complete authorization URL"},
      {"state", ParamType::Kind::String, "State parameter for callback verification"},
      {"token_url", ParamType::Kind::String, "Token endpoint URL"},
      {"userinfo_url", ParamType::Kind::String, "User info endpoint URL"},
      {"provider", ParamType::Kind::String, "Provider name"},
      {"code_verifier", ParamType::Kind::String, "PKCE code verifier for token exchange"},
  };
}

// The registration record declares fewer parameters than the node.
std::vector<ParamRow> metadata_input_rows() {
  return {
      {"provider", ParamType::Kind::String, "", true},
      {"client_id", ParamType::Kind::String, "", true},
      {"redirect_uri", ParamType::Kind::String, "", true},
  };
}

std::vector<ParamRow> metadata_output_rows() {
  return {
      {"auth_url", ParamType::Kind::String, ""},
      {"state", ParamType::Kind::String, ""},
      {"token_url", ParamType::Kind::String, ""},
  };
}

struct Preset {
  std::string auth_url;
  std::string token_url;
  std::string userinfo_url;
  // Views of string literals, which outlive any preset. A scope built at run time would need owned
  // strings here.
  std::vector<std::string_view> scopes;
};

// The match is exact, so "GitHub" gives nullopt, which the caller turns into an invalid-input
// error. `tenant` affects the azure_ad endpoints and is ignored for the other two.
std::optional<Preset> preset_of(std::string_view provider, std::string_view tenant) {
  if (provider == "azure_ad") {
    // Encoding happens before the tenant is joined in, so a tenant "a/b" stays one path segment
    // instead of adding a level. Both endpoints share this base and therefore address the same
    // tenant.
    const std::string base = "https://login.microsoftonline.com/" + net::encode_path_segment(tenant);
    return Preset{base + "/oauth2/v2.0/authorize", base + "/oauth2/v2.0/token", "https://graph.microsoft.com/v1.0/me",
                  {"openid", "profile", "email"}};
  }
  if (provider == "google") {
    return Preset{"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
                  "https://www.googleapis.com/oauth2/v3/userinfo", {"openid", "profile", "email"}};
  }
  if (provider == "github") {
    return Preset{"https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
                  "https://api.github.com/user", {"read:user", "user:email"}};
  }
  return std::nullopt;
}

// Null when the input is absent or is not a string, so a number given as `provider` is reported as
// missing. The pointer borrows from `inputs`, which must stay unmoved while it is used.
const core::SharedText* text_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  return v != nullptr ? v->as_string() : nullptr;
}

// Joins scopes with single spaces, the separator OAuth2 prescribes. A caller's array replaces the
// preset's scopes rather than extending them, and items that are not strings are skipped:
// ["openid", 5, "email"] gives "openid email".
std::string scope_value(const Value* scopes, const Preset& preset) {
  std::string joined;
  bool first = true;
  auto add = [&](std::string_view s) {
    if (!first) joined += ' ';
    joined += s;
    first = false;
  };
  // The kind of the input decides, not its content: an empty array yields an empty scope, while an
  // absent or non-array input takes the defaults.
  if (scopes != nullptr && scopes->as_array() != nullptr) {
    for (const Value& v : *scopes->as_array()) {
      if (const core::SharedText* s = v.as_string()) add(s->view());
    }
  } else {
    for (const std::string_view s : preset.scopes) add(s);
  }
  return joined;
}

class SsoNode final : public core::nodes::SyncParamListNode {
 public:
  SsoNode() : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  // Checks run in a fixed order, so with several inputs missing the error names the first of
  // provider, client_id and redirect_uri. They precede the making of state and verifier, so a
  // rejected call generates nothing.
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::SharedText* provider = text_input(inputs, "provider");
    if (provider == nullptr) return Err(NodeError::missing_input("provider"));
    const core::SharedText* client_id = text_input(inputs, "client_id");
    if (client_id == nullptr) return Err(NodeError::missing_input("client_id"));
    const core::SharedText* redirect_uri = text_input(inputs, "redirect_uri");
    if (redirect_uri == nullptr) return Err(NodeError::missing_input("redirect_uri"));
    const core::SharedText* tenant = text_input(inputs, "tenant");
    const std::optional<Preset> preset =
        preset_of(provider->view(), tenant != nullptr ? tenant->view() : std::string_view("common"));
    if (!preset) {
      return Err(NodeError::invalid_input("provider", "'github', 'google', or 'azure_ad'", provider->str()));
    }
    std::string state = oauth_state(inputs.get("state"));
    const std::string scope = scope_value(inputs.get("scopes"), *preset);
    // The challenge goes into the URL and the verifier into the outputs. They must come from the
    // same run, because the token endpoint hashes the presented verifier and compares it with the
    // challenge sent here.
    std::string verifier = pkce_code_verifier();
    const std::string challenge = pkce_code_challenge(verifier);
    // The pairs refer to `state`, `scope` and `challenge` without owning them, so those strings
    // must stay intact until this call returns; the moves into `out` come afterwards.
    auto url = append_query_pairs(preset->auth_url, {{"response_type", "code"},
                                                     {"client_id", client_id->view()},
                                                     {"redirect_uri", redirect_uri->view()},
                                                     {"state", state},
                                                     {"scope", scope},
                                                     {"code_challenge", challenge},
                                                     {"code_challenge_method", "S256"}});
    if (!url) return Err(NodeError::execution_failed("failed to parse auth URL: " + url.error().to_string()));
    ValueMap out;
    out.insert("auth_url", Value(std::move(*url)));
    out.insert("state", Value(std::move(state)));
    // The preset is const, so its endpoints are copied, unlike the URL, state and verifier.
    out.insert("token_url", Value(preset->token_url));
    out.insert("userinfo_url", Value(preset->userinfo_url));
    out.insert("provider", Value(provider->str()));
    out.insert("code_verifier", Value(std::move(verifier)));
    return out;
  }
};

}  // namespace sso_detail

using namespace sso_detail;

// The configuration map is ignored: whatever it holds, the factory builds an identical node, and
// all choices are made from the inputs of an execution.
std::unique_ptr<core::NodeFactory> make_sso_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "SSO provider configuration for GitHub, Google, and Azure AD",
                       metadata_params(metadata_input_rows()), metadata_params(metadata_output_rows()),
                       {"auth", "sso", "oauth2", "github", "google", "azure"}),
      [](ValueMap) -> core::NodeResult { return std::shared_ptr<const core::Node>(std::make_shared<SsoNode>()); });
}

}  // namespace quorvel::nodes::identity
