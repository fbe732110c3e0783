// The environment reading rule of the deployment layer: a variable counts
// as set only when it is present, its value is valid UTF-8 and not empty.
// An empty or non-UTF-8 value behaves exactly as an absent one; values are
// never trimmed.
//
//   env_text("GROQ_API_KEY")  -> the key, or nothing when unset, "" or bytes like 0xFF
//
// Reads the process environment (getenv) without a lock, as the callers'
// contracts say: a thread that changes the environment meanwhile is the
// caller's concern. The copy returned is the caller's; callers holding a
// secret move it into a common::SecretText.
#pragma once

#include <optional>
#include <string>

namespace quorvel::tamrix::deployment {

std::optional<std::string> env_text(const char* name);
inline std::optional<std::string> env_text(const std::string& name) { return env_text(name.c_str()); }

// Whether the variable is present with a valid UTF-8 value, empty or not:
// the one place a caller tells an empty variable from an absent one (the
// legacy Google key of LlmClient::from_env).
bool env_present_as_text(const char* name) noexcept;

}  // namespace quorvel::tamrix::deployment
