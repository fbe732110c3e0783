#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"

#include <array>
#include <cstdint>

#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"
#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/deployment/auth/gcp_token_sources.hpp"
#include "tamrix/llm/deployment/auth/gcp_workload_identity.hpp"
#include "tamrix/llm/deployment/auth/token_request.hpp"

namespace quorvel::tamrix::deployment {

namespace json = core::json;

namespace {

using Status = Result<void, json::Error>;

// One object of optional members: null counts as absent, so read_member is
// not called for it. Objects only: an array in a record's place is
// invalid, since a credential file names its members.
template <std::size_t N, class ReadMember>
Status read_members(json::Reader& r, std::string_view record, const std::array<std::string_view, N>& names,
                    ReadMember&& read_member) {
  if (r.peek() != json::Reader::Token::ObjectStart) return Err(r.invalid_type("struct " + std::string(record)));
  json::RecordForm form;
  form.optional_in_object = json::fields_from(0);
  return json::read_record(
      r, record, names,
      [&](std::size_t i) -> Status {
        if (r.peek() == json::Reader::Token::Null) return r.skip_value();
        return read_member(i);
      },
      form);
}

// Reads a whole text as one record; false when it is invalid.
template <class Read>
bool read_whole(std::string_view text, Read&& read) {
  json::Reader r(text);
  return read(r) && r.finish();
}

Status read_text(json::Reader& r, std::optional<std::string>& out) {
  QV_TRY_ASSIGN(std::string value, r.read_string());
  out = std::move(value);
  return {};
}

Status read_secret(json::Reader& r, std::optional<common::SecretText>& out) {
  QV_TRY_ASSIGN(std::string value, r.read_string());
  out.emplace(std::move(value));
  return {};
}

struct TypePeek {
  std::optional<std::string> type;
};

struct RawKey {
  std::optional<std::string> client_email;
  std::optional<common::SecretText> private_key;
  std::optional<std::string> private_key_id;
  std::optional<std::string> token_uri;
};

struct RawAuthorizedUser {
  std::optional<std::string> client_id;
  std::optional<common::SecretText> client_secret;
  std::optional<common::SecretText> refresh_token;
  std::optional<std::string> token_uri;
};

struct RawFormat {
  std::optional<std::string> type;
  std::optional<std::string> subject_token_field_name;
};

struct RawCredSource {
  std::optional<std::string> file;
  std::optional<std::string> url;
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<RawFormat> format;
  bool executable = false;
};

struct RawExternal {
  std::optional<std::string> audience;
  std::optional<std::string> subject_token_type;
  std::optional<std::string> token_url;
  std::optional<std::string> service_account_impersonation_url;
  std::optional<RawCredSource> credential_source;
};

Status read_type_peek(json::Reader& r, TypePeek& out) {
  static constexpr std::array<std::string_view, 1> kNames = {"type"};
  return read_members(r, "TypePeek", kNames, [&](std::size_t) { return read_text(r, out.type); });
}

Status read_raw_key(json::Reader& r, RawKey& out) {
  static constexpr std::array<std::string_view, 4> kNames = {"client_email", "private_key", "private_key_id",
                                                             "token_uri"};
  return read_members(r, "RawKey", kNames, [&](std::size_t i) -> Status {
    switch (i) {
      case 0:
        return read_text(r, out.client_email);
      case 1:
        return read_secret(r, out.private_key);
      case 2:
        return read_text(r, out.private_key_id);
      default:
        return read_text(r, out.token_uri);
    }
  });
}

Status read_raw_authorized_user(json::Reader& r, RawAuthorizedUser& out) {
  static constexpr std::array<std::string_view, 4> kNames = {"client_id", "client_secret", "refresh_token",
                                                             "token_uri"};
  return read_members(r, "RawAuthorizedUser", kNames, [&](std::size_t i) -> Status {
    switch (i) {
      case 0:
        return read_text(r, out.client_id);
      case 1:
        return read_secret(r, out.client_secret);
      case 2:
        return read_secret(r, out.refresh_token);
      default:
        return read_text(r, out.token_uri);
    }
  });
}

Status read_raw_format(json::Reader& r, RawFormat& out) {
  static constexpr std::array<std::string_view, 2> kNames = {"type", "subject_token_field_name"};
  return read_members(r, "RawFormat", kNames, [&](std::size_t i) {
    return read_text(r, i == 0 ? out.type : out.subject_token_field_name);
  });
}

// Every member of the headers object is a text; the names are free.
Status read_headers(json::Reader& r, std::vector<std::pair<std::string, std::string>>& out) {
  if (r.peek() != json::Reader::Token::ObjectStart) return Err(r.invalid_type("a map of texts"));
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> name, r.next_key());
    if (!name) return {};
    QV_TRY_ASSIGN(std::string value, r.read_string());
    out.emplace_back(std::move(*name), std::move(value));
  }
}

Status read_raw_cred_source(json::Reader& r, RawCredSource& out) {
  static constexpr std::array<std::string_view, 5> kNames = {"file", "url", "headers", "format", "executable"};
  return read_members(r, "RawCredSource", kNames, [&](std::size_t i) -> Status {
    switch (i) {
      case 0:
        return read_text(r, out.file);
      case 1:
        return read_text(r, out.url);
      case 2:
        return read_headers(r, out.headers.emplace());
      case 3:
        return read_raw_format(r, out.format.emplace());
      default:
        out.executable = true;  // any value but null
        return r.skip_value();
    }
  });
}

Status read_raw_external(json::Reader& r, RawExternal& out) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "audience", "subject_token_type", "token_url", "service_account_impersonation_url", "credential_source"};
  return read_members(r, "RawExternal", kNames, [&](std::size_t i) -> Status {
    switch (i) {
      case 0:
        return read_text(r, out.audience);
      case 1:
        return read_text(r, out.subject_token_type);
      case 2:
        return read_text(r, out.token_url);
      case 3:
        return read_text(r, out.service_account_impersonation_url);
      default:
        return read_raw_cred_source(r, out.credential_source.emplace());
    }
  });
}

std::vector<std::string> cloud_platform_scopes() { return {std::string(kCloudPlatformScope)}; }

// A type text safe to show as it is, else its fingerprint form.
std::string shown_type(std::string_view type) {
  bool canonical = !type.empty() && type.size() <= 64;
  for (const char c : type) canonical = canonical && ((c >= 'a' && c <= 'z') || c == '_');
  if (canonical) return std::string(type);
  return "<non-canonical:" + value_fingerprint(type) + ">";
}

}  // namespace

Result<ServiceAccountKey, AuthError> ServiceAccountKey::from_json(std::string_view text) {
  RawKey raw;
  if (!read_whole(text, [&](json::Reader& r) { return bool(read_raw_key(r, raw)); }) || !raw.client_email ||
      !raw.private_key) {
    return Err(AuthError::no_credential("gcp_oauth"));
  }
  ServiceAccountKey key;
  key.client_email = std::move(*raw.client_email);
  key.token_uri = raw.token_uri ? std::move(*raw.token_uri) : std::string(kGoogleTokenUri);
  key.private_key_id = std::move(raw.private_key_id);
  key.private_key = std::move(*raw.private_key);
  return key;
}

Result<std::shared_ptr<const GcpAuthorizedUserSource>, AuthError> gcp_authorized_user_from_json(
    std::string_view text, common::async::Clock& clock) {
  RawAuthorizedUser raw;
  if (!read_whole(text, [&](json::Reader& r) { return bool(read_raw_authorized_user(r, raw)); }) ||
      !raw.client_id || !raw.client_secret || !raw.refresh_token) {
    return Err(AuthError::no_credential("gcp_authorized_user"));
  }
  AuthorizedUser user;
  user.client_id = std::move(*raw.client_id);
  user.client_secret = std::move(*raw.client_secret);
  user.refresh_token = std::move(*raw.refresh_token);
  user.token_uri = raw.token_uri ? std::move(*raw.token_uri) : std::string(kGoogleTokenUri);
  return std::make_shared<const GcpAuthorizedUserSource>(std::move(user), clock);
}

Result<std::shared_ptr<const GcpWorkloadIdentitySource>, AuthError> gcp_external_account_from_json(
    std::string_view text, common::async::Clock& clock) {
  constexpr std::string_view kKind = "gcp_workload_identity";
  RawExternal raw;
  if (!read_whole(text, [&](json::Reader& r) { return bool(read_raw_external(r, raw)); }) || !raw.audience ||
      !raw.subject_token_type || !raw.token_url || !raw.credential_source) {
    return Err(AuthError::no_credential(kKind));
  }
  RawCredSource& source = *raw.credential_source;
  if (source.executable) {
    return Err(AuthError::unsupported_configuration(kKind, "executable credential source not supported"));
  }
  ExternalAccount account;
  if (source.format && source.format->type == "json") {
    account.format = SubjectTokenJson{source.format->subject_token_field_name.value_or("access_token")};
  } else {
    account.format = SubjectTokenText{};
  }
  if (source.file) {
    account.source = SubjectTokenFile{std::move(*source.file)};
  } else if (source.url) {
    account.source = SubjectTokenUrl{std::move(*source.url), source.headers ? std::move(*source.headers)
                                                                             : decltype(SubjectTokenUrl::headers){}};
  } else {
    return Err(AuthError::no_credential(kKind));
  }
  account.audience = std::move(*raw.audience);
  account.subject_token_type = std::move(*raw.subject_token_type);
  account.token_url = std::move(*raw.token_url);
  account.service_account_impersonation_url = std::move(raw.service_account_impersonation_url);
  return std::make_shared<const GcpWorkloadIdentitySource>(std::move(account), cloud_platform_scopes(), clock);
}

Result<std::shared_ptr<const AuthStrategy>, AuthError> gcp_token_source_from_json(std::string_view text,
                                                                                   common::async::Clock& clock) {
  TypePeek peek;
  if (!read_whole(text, [&](json::Reader& r) { return bool(read_type_peek(r, peek)); }) || !peek.type) {
    return Err(AuthError::no_credential("gcp_adc"));
  }
  const std::string& type = *peek.type;
  if (type == "service_account") {
    QV_TRY_ASSIGN(ServiceAccountKey key, ServiceAccountKey::from_json(text));
    return std::shared_ptr<const AuthStrategy>(std::make_shared<const GcpOauthSource>(
        std::make_shared<const ServiceAccountKey>(std::move(key)), cloud_platform_scopes(), clock));
  }
  if (type == "authorized_user") {
    QV_TRY_ASSIGN(auto source, gcp_authorized_user_from_json(text, clock));
    return std::shared_ptr<const AuthStrategy>(std::move(source));
  }
  if (type == "external_account") {
    QV_TRY_ASSIGN(auto source, gcp_external_account_from_json(text, clock));
    return std::shared_ptr<const AuthStrategy>(std::move(source));
  }
  return Err(AuthError::unsupported_credential_type(shown_type(type), "gcp_adc"));
}

Result<std::shared_ptr<const AuthStrategy>, AuthError> gcp_adc_token_source(common::async::Clock& clock) {
  const auto path = env_text("GOOGLE_APPLICATION_CREDENTIALS");
  if (!path) return std::shared_ptr<const AuthStrategy>(std::make_shared<const GcpMetadataSource>(clock));
  const auto text = read_utf8_file(*path);
  if (!text) return Err(AuthError::no_credential("gcp_adc"));
  return gcp_token_source_from_json(text->get(), clock);
}

}  // namespace quorvel::tamrix::deployment
