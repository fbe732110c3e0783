// The text of an HTTP status in messages: the code, a blank and the standard
// reason phrase ("503 Service Unavailable"); a code without a registered
// phrase reads "<unknown status code>". Pure; safe from any thread.
#pragma once

#include <string>

namespace quorvel::net {

std::string status_text(int code);

}  // namespace quorvel::net
