// LlmClient::list_models and the listing entry readers.
#include "tamrix/llm/model_listing.hpp"

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/request_send.hpp"
#include "tamrix/llm/wire_support.hpp"

namespace quorvel::tamrix::llm {

namespace asio = boost::asio;

namespace {

// Providers whose listing has the OpenAI shape. list_models passes over a provider that is neither
// here nor Ollama, so a new one must be added here to be asked.
bool openai_listed(LlmProvider provider) {
  return provider == LlmProvider::OpenAI || provider == LlmProvider::Mistral || provider == LlmProvider::Perplexity ||
         provider == LlmProvider::Docker || provider == LlmProvider::DeepSeek;
}

std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

// One provider's listing: its records, or why it could not be read.
asio::awaitable<Result<std::vector<ModelInfo>, LlmClientError>> list_one(const LlmClient& client, LlmProvider provider,
                                                                        const std::string& key) {
  const bool ollama = provider == LlmProvider::Ollama;
  const std::string url = ollama ? without_trailing_slashes(trim_v1_suffix(client.base_url_for(provider))) + "/api/tags"
                                 : without_trailing_slashes(client.base_url_for(provider)) + "/models";
  const std::string_view name = provider_display_name(provider);
  common::log::debug(kLlmClientTarget, ollama ? "listing Ollama models" : "listing models",
                     {{"provider", std::string(name)}, {"url", masked_text(url)}});
  auto builder = client.governed_get(url);
  // The error goes up unchanged, because list_models decides by its kind whether to stop or to
  // skip the provider.
  if (!builder) co_return Err(std::move(builder).error());
  builder->timeout(client.request_timeout);
  if (!ollama) builder->header("Authorization", "Bearer " + key, true);
  auto response = co_await std::move(*builder).send();
  if (!response) co_return Err(LlmClientError::http(std::move(response).error()));
  // The transport reports an HTTP error status as a response and follows no redirect, so a 302 or
  // a 401 arrives here and is turned into an error before the body is read as a listing.
  if (response->status < 200 || response->status > 299) {
    co_return Err(LlmClientError::api_error(std::string(name), static_cast<std::uint16_t>(response->status),
                                            redacted_error_body(response->body, ollama ? "" : key)));
  }
  auto document = core::json::read(response->body);
  if (!document) co_return Err(LlmClientError::deserialization(document.error().to_string()));
  std::vector<ModelInfo> models;
  const core::ValueMap* root = document->as_object();
  const core::Value* member = root == nullptr ? nullptr : root->get(ollama ? "models" : "data");
  const core::Array* entries = member == nullptr ? nullptr : member->as_array();
  // Valid JSON without the expected array counts as an empty listing, not as an error; only text
  // that is not JSON fails.
  if (entries == nullptr) co_return models;
  models.reserve(entries->size());
  for (const core::Value& entry : *entries) {
    auto info = ollama ? read_ollama_model_entry(entry) : read_openai_model_entry(entry, name);
    if (info) models.push_back(std::move(*info));
  }
  co_return models;
}

}  // namespace

std::optional<ModelInfo> read_openai_model_entry(const core::Value& entry, std::string_view provider) {
  const core::ValueMap* object = entry.as_object();
  const core::SharedText* id = object == nullptr ? nullptr : wire::string_member(*object, "id");
  if (id == nullptr) return std::nullopt;
  ModelInfo info{id->str(), std::string(provider), std::nullopt};
  const core::Value* created = object->get("created");
  // A missing or non-integer "created" leaves the field unset and the entry is still kept; only a
  // missing "id" rejects it.
  if (const std::int64_t* value = created == nullptr ? nullptr : created->as_integer()) info.created = *value;
  return info;
}

std::optional<ModelInfo> read_ollama_model_entry(const core::Value& entry) {
  const core::ValueMap* object = entry.as_object();
  const core::SharedText* name = object == nullptr ? nullptr : wire::string_member(*object, "name");
  if (name == nullptr) return std::nullopt;
  return ModelInfo{name->str(), "Ollama", std::nullopt};
}

// Asks the providers in `api_keys` one after another and joins their models in that order, without
// removing duplicates. Ollama too needs an entry there, although its key is not sent.
asio::awaitable<Result<std::vector<ModelInfo>, LlmClientError>> LlmClient::list_models() const {
  std::vector<ModelInfo> all;
  // Tested before the egress gate, so a client with a mock gets an empty list and contacts nobody.
  if (mock_provider != nullptr) co_return all;
  if (auto gate = check_ungoverned_egress(); !gate) co_return Err(std::move(gate).error());
  for (const auto& [provider, key] : api_keys) {
    if (provider != LlmProvider::Ollama && !openai_listed(provider)) continue;
    auto listed = co_await list_one(*this, provider, key);
    // A refused egress ends the whole listing and discards the models gathered so far. It must be
    // tested before the general branch below, which would log it and carry on as for an
    // unreachable provider.
    if (!listed && listed.error().kind() == LlmClientError::Kind::EgressRefused) co_return Err(std::move(listed).error());
    if (!listed) {
      common::log::warn(kLlmClientTarget, "failed to list models from provider, skipping",
                        {{"provider", std::string(provider_display_name(provider))},
                         {"error", masked_text(listed.error().to_string())}});
      continue;
    }
    for (ModelInfo& info : *listed) all.push_back(std::move(info));
  }
  co_return all;
}

}  // namespace quorvel::tamrix::llm
