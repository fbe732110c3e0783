// The data fabric's write guard: the check every writing operation passes
// before any SQL is built. A closed fabric refuses every write, deletes
// included; otherwise a write that carries no body is refused unless its
// operation is one of the four that need none ("delete", "delete_opt",
// "bulk_delete", "delete_by_filter", compared exactly).
//
//   fabric::IntegrityState integrity;
//   auto ok = fabric::check_writable(integrity, "create", "User", record.size());
//   // 0 entries: Config "fabric integrity: create on User received empty
//   // body; refusing to write", null_body_on_write 1, WARN
//   // "fabric_integrity.null_body_on_write" on the middleware target
//
// Each refusal counts first and logs after (operation and model only, never
// a value of the body), so a counter is right whether or not the event is
// delivered. Thread-safe: the counters are atomic and the closed flag is
// read without a lock, so a write racing a close may pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria::fabric {

inline constexpr const char* kMiddlewareTarget = "quorvel_zantoria::fabric_middleware";

struct IntegrityState {
  std::atomic<bool> closed{false};
  std::atomic<std::uint64_t> null_body_on_write{0};
  std::atomic<std::uint64_t> write_after_close{0};
};

// `body` is the number of entries the write carries; none or 0 is a missing
// body. Config "fabric is closed; cannot perform <op> on <model>" once
// closed (ERROR "fabric_integrity.write_after_close"), the empty-body
// refusal above, or success.
Result<void, ZantoriaError> check_writable(IntegrityState& integrity, std::string_view operation,
                                           std::string_view model, std::optional<std::size_t> body);

}  // namespace quorvel::zantoria::fabric
