// The kinds of telemetry exporter.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::core {

// Telemetry exporter kind; Otlp is the default.
enum class ExporterType : std::uint8_t { Otlp, Jaeger, Stdout };
std::string_view to_string(ExporterType type) noexcept;  // "otlp", "jaeger", "stdout"

}  // namespace quorvel::core
