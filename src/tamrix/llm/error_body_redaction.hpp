// redact_error_body: the masking every provider error text passes before it
// is stored in an error or logged, so a credential a provider echoes back
// (a bearer token, a JSON credential member, a JWT-like dotted token) never
// leaves the client.
//
//   '{"access_token":"abc","x":1}'  -> '{"access_token":"***","x":1}'
//   "Authorization: Bearer tok, x"  -> "Authorization: Bearer ***, x"
//   "<10+ chars>.<10+ chars>.<10+ chars>" -> "***.***.***"
//   '{"access_token": "abc"}'       -> unchanged (a blank after the colon)
//
// Three passes, in order: the token after every "Bearer " (up to a tab,
// line break, form feed, space, quote, comma, backslash, ']' or '}'); the
// string value after `"K":"` for the credential keys access_token,
// accessToken, session_token, sessionToken, id_token, idToken,
// refresh_token, refreshToken, api_key, apiKey, client_secret,
// clientSecret, password, secret (an unclosed value to the end of the
// text); three runs of at least ten [A-Za-z0-9_-] joined by dots. Text
// without a match comes back unchanged. Never fails; pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::tamrix::llm {

std::string redact_error_body(std::string_view text);

}  // namespace quorvel::tamrix::llm
