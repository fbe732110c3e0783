#include "nodes/edge/platform.hpp"

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "nodes/edge/edge_frame.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::edge {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Facts of the target this library was compiled for, never probed at run
// time: a binary built for one platform reports that platform.
#if defined(__linux__)
constexpr std::string_view kOs = "linux";
constexpr std::string_view kFamily = "unix";
constexpr std::string_view kExeSuffix = "";
constexpr std::string_view kDllSuffix = ".so";
#else
#error "PlatformNode knows the facts of Linux targets only"
#endif
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "PlatformNode knows the x86_64 and aarch64 architectures only"
#endif

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "PlatformNode",
      "Platform and system information detection",
      {"platform", "system", "edge"},
      {
          {"operation", K::String, "Operation: info, os, arch, cpus, env", true},
          {"env_var", K::String, "Environment variable name for env operation"},
      },
      {
          {"os", K::String, "Operating system name"},
          {"arch", K::String, "CPU architecture"},
          {"family", K::String, "OS family (unix, windows)", false, false},
          {"cpus", K::Integer, "Number of available CPUs"},
          {"exe_suffix", K::String, "Executable file suffix", false, false},
          {"dll_suffix", K::String, "Dynamic library suffix", false, false},
          {"value", K::String, "Environment variable value", false, false},
      }};
  return s;
}

std::int64_t available_processors() {
  // The affinity mask, not the machine's processor count: a process pinned
  // to 2 of 16 cores may use 2. The mask is grown until it holds every
  // processor the kernel knows of.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) return 1;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    const int err = errno;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? count : 1;
    if (err != EINVAL) return 1;
  }
  return 1;
}

// The variable's value, or "" when it is unset, not UTF-8 or the name
// cannot name a variable. The value is handed back only as the output: it
// may be a secret, so it never goes to a log line or an error text.
std::string env_value(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) return {};
  return env_text(name.c_str()).value_or(std::string());
}

class PlatformNode final : public EdgeNode {
 public:
  PlatformNode() : EdgeNode(type_spec()) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    auto op = choose_operation(in, {"info", "os", "arch", "cpus", "env"});
    if (!op.ok()) return Err(std::move(op).error());
    switch (*op) {
      case 0:
        return outputs({{"os", Value(kOs)},
                        {"arch", Value(kArch)},
                        {"family", Value(kFamily)},
                        {"cpus", Value(available_processors())},
                        {"exe_suffix", Value(kExeSuffix)},
                        {"dll_suffix", Value(kDllSuffix)}});
      case 1: return outputs({{"os", Value(kOs)}});
      case 2: return outputs({{"arch", Value(kArch)}});
      case 3: return outputs({{"cpus", Value(available_processors())}});
      default: {
        auto name = optional_string_input(in, "env_var");
        if (!name) return Err(NodeError::missing_input("env_var"));
        return outputs({{"value", Value(env_value(*name))}});
      }
    }
  }
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_platform_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<PlatformNode>());
  });
}

}  // namespace quorvel::nodes::edge
