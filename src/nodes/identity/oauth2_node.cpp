#include "nodes/identity/oauth2_node.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdlib>

#include "common/hash.hpp"
#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/http_status.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::identity {

namespace oauth2_detail {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "OAuth2Node";
// The authorization server may never answer; a run must not wait forever.
constexpr std::chrono::seconds kExchangeTimeout{30};

std::vector<ParamRow> input_rows() {
  return {
      {"mode", ParamType::Kind::String, "'authorize' (default) or 'exchange'"},
      {"client_id", ParamType::Kind::String, "OAuth2 client ID", true},
      {"auth_url", ParamType::Kind::String, "Authorization endpoint URL"},
      {"redirect_uri", ParamType::Kind::String, "Redirect URI", true},
      {"scopes", ParamType::array(ParamType::Kind::String), "Requested scopes"},
      {"state", ParamType::Kind::String, "State parameter (auto-generated if not provided)"},
      {"code", ParamType::Kind::String, "Authorization code (exchange mode)"},
      {"code_verifier", ParamType::Kind::String, "PKCE code verifier (exchange mode)"},
      {"token_url", ParamType::Kind::String, "Token endpoint URL (exchange mode)"},
      {"client_secret", ParamType::Kind::String, "Client secret (exchange mode)"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"auth_url", ParamType::Kind::String, "Complete authorization URL to redirect to"},
      {"code_verifier", ParamType::Kind::String, "PKCE code verifier to store for exchange step"},
      {"state", ParamType::Kind::String, "State parameter to verify on callback"},
      {"access_token", ParamType::Kind::String, "Access token (exchange mode)"},
      {"refresh_token", ParamType::Kind::String, "Refresh token if provided (exchange mode)"},
      {"expires_in", ParamType::Kind::Integer, "Token expiry in seconds (exchange mode)"},
      {"token_type", ParamType::Kind::String, "Token type, usually 'Bearer' (exchange mode)"},
  };
}

// `n` random bytes in unpadded base64url; the raw bytes are wiped.
std::string random_base64url(std::size_t n) {
  unsigned char buf[32];
  if (n > sizeof buf || RAND_bytes(buf, static_cast<int>(n)) != 1) {
    // Without entropy no verifier or state may be made; this cannot be answered.
    std::abort();
  }
  std::string out = common::base64url_encode(std::string_view(reinterpret_cast<const char*>(buf), n));
  OPENSSL_cleanse(buf, sizeof buf);
  return out;
}

const core::SharedText* text_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  return v != nullptr ? v->as_string() : nullptr;
}

ValueMap token_outputs(const Value& answer) {
  ValueMap out;
  const ValueMap* obj = answer.as_object();
  if (obj == nullptr) return out;
  for (const char* name : {"access_token", "refresh_token", "token_type"}) {
    if (const Value* v = obj->get(name); v != nullptr && v->as_string() != nullptr) out.insert(name, *v);
  }
  if (const Value* v = obj->get("expires_in"); v != nullptr && v->as_integer() != nullptr) {
    out.insert("expires_in", *v);
  }
  return out;
}

class OAuth2Node final : public core::nodes::ParamListNode {
 public:
  OAuth2Node() : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::SharedText* mode_in = text_input(inputs, "mode");
    const std::string_view mode = mode_in != nullptr ? mode_in->view() : std::string_view("authorize");
    const core::SharedText* client_id = text_input(inputs, "client_id");
    if (client_id == nullptr) co_return Err(NodeError::missing_input("client_id"));
    const core::SharedText* redirect_uri = text_input(inputs, "redirect_uri");
    if (redirect_uri == nullptr) co_return Err(NodeError::missing_input("redirect_uri"));
    if (mode == "authorize") co_return authorize(inputs, client_id->view(), redirect_uri->view());
    if (mode != "exchange") {
      co_return Err(NodeError::invalid_input("mode", "'authorize' or 'exchange'", std::string(mode)));
    }
    // Named copies: no temporary lives across the exchange's suspension.
    std::string client = client_id->str();
    std::string redirect = redirect_uri->str();
    auto exchanged = co_await exchange(inputs, std::move(client), std::move(redirect));
    co_return exchanged;
  }

 private:
  static Result<ValueMap, NodeError> authorize(const ValueMap& inputs, std::string_view client_id,
                                               std::string_view redirect_uri) {
    const core::SharedText* auth_url = text_input(inputs, "auth_url");
    if (auth_url == nullptr) return Err(NodeError::missing_input("auth_url"));
    std::string state = oauth_state(inputs.get("state"));
    std::string verifier = pkce_code_verifier();
    const std::string challenge = pkce_code_challenge(verifier);
    const std::optional<std::string> scope = join_scope_strings(inputs.get("scopes"));
    std::vector<std::pair<std::string_view, std::string_view>> pairs{
        {"response_type", "code"}, {"client_id", client_id},         {"redirect_uri", redirect_uri},
        {"state", state},          {"code_challenge", challenge}, {"code_challenge_method", "S256"},
    };
    if (scope) pairs.emplace_back("scope", *scope);
    auto url = append_query_pairs(auth_url->view(), pairs);
    if (!url) return Err(NodeError::invalid_input("auth_url", "valid URL", url.error().to_string()));
    ValueMap out;
    out.insert("auth_url", Value(std::move(*url)));
    out.insert("code_verifier", Value(std::move(verifier)));
    out.insert("state", Value(std::move(state)));
    return out;
  }

  static asio::awaitable<Result<ValueMap, NodeError>> exchange(const ValueMap& inputs, std::string client_id,
                                                               std::string redirect_uri) {
    const core::SharedText* code = text_input(inputs, "code");
    if (code == nullptr) co_return Err(NodeError::missing_input("code"));
    const core::SharedText* verifier = text_input(inputs, "code_verifier");
    if (verifier == nullptr) co_return Err(NodeError::missing_input("code_verifier"));
    const core::SharedText* token_url = text_input(inputs, "token_url");
    if (token_url == nullptr) co_return Err(NodeError::missing_input("token_url"));
    const core::SharedText* secret = text_input(inputs, "client_secret");

    asio::io_context* io = io_context_of(co_await asio::this_coro::executor);
    if (io == nullptr) {
      co_return Err(NodeError::execution_failed("token exchange request failed: the execution runs on no io_context"));
    }
    net::HttpClient client(*io);
    net::Request request;
    request.method = "POST";
    request.url = token_url->str();
    request.timeout = kExchangeTimeout;
    request.max_redirects = 0;
    request.body = net::FormBody{{
        {"grant_type", "authorization_code"},
        {"code", code->str()},
        {"redirect_uri", std::move(redirect_uri)},
        {"client_id", std::move(client_id)},
        {"client_secret", secret != nullptr ? secret->str() : std::string()},
        {"code_verifier", verifier->str()},
    }};
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
      // The client's texts mask URL credentials and never quote the body.
      const std::string why = sent.error().to_string();
      co_return Err(failed_with_source("token exchange request failed: " + why, why));
    }
    const net::Response& response = *sent;
    if (response.status < 200 || response.status > 299) {
      auto body = response.text();
      co_return Err(NodeError::execution_failed("token exchange failed with status " + status_text(response.status) +
                                                ": " + std::string(body ? *body : std::string_view())));
    }
    auto body = response.text();
    if (!body) {
      const std::string why = body.error().to_string();
      co_return Err(failed_with_source("failed to parse token response: " + why, why));
    }
    auto answer = core::json::read(*body);
    if (!answer) {
      const std::string why = answer.error().to_string();
      co_return Err(failed_with_source("failed to parse token response: " + why, why));
    }
    co_return token_outputs(*answer);
  }
};

}  // namespace oauth2_detail

using namespace oauth2_detail;

std::string pkce_code_verifier() { return random_base64url(32); }

std::string pkce_code_challenge(std::string_view verifier) {
  const auto digest = common::sha256(verifier);
  return common::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string oauth_state(const core::Value* state) {
  if (state != nullptr && state->as_string() != nullptr) return state->as_string()->str();
  return random_base64url(16);
}

std::optional<std::string> join_scope_strings(const core::Value* scopes) {
  if (scopes == nullptr || scopes->as_array() == nullptr) return std::nullopt;
  std::optional<std::string> joined;
  for (const Value& v : *scopes->as_array()) {
    const core::SharedText* s = v.as_string();
    if (s == nullptr) continue;
    if (joined) {
      *joined += ' ';
      *joined += s->view();
    } else {
      joined = s->str();
    }
  }
  return joined;
}

Result<std::string, net::NetError> append_query_pairs(
    std::string_view url, const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  auto parsed = net::parse_url(url);
  if (!parsed) return Err(std::move(parsed).error());
  std::string query = parsed->query.value_or(std::string());
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    query += net::form_urlencode_component(name);
    query += '=';
    query += net::form_urlencode_component(value);
  }
  parsed->query = std::move(query);
  return parsed->serialize();
}

std::unique_ptr<core::NodeFactory> make_oauth2_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "OAuth2 authorization code flow with PKCE (RFC 7636)",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"auth", "oauth2", "pkce", "security"}),
      [](ValueMap) -> core::NodeResult { return std::shared_ptr<const core::Node>(std::make_shared<OAuth2Node>()); });
}

}  // namespace quorvel::nodes::identity
