/*
 * Maps each exporter kind to its fixed lowercase name; a value outside the enumerators gives an
 * empty view.
 */
#include "core/exporter_type.hpp"

namespace quorvel::core {

std::string_view to_string(ExporterType type) noexcept {
  switch (type) {
    case ExporterType::Otlp: return "otlp";
    case ExporterType::Jaeger: return "jaeger";
    case ExporterType::Stdout: return "stdout";
  }
  return {};
}

}  // namespace quorvel::core
