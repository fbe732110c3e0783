/*
 * Builds the two errors that carry a path, converting its bytes first so that invalid UTF-8 cannot
 * reach the message.
 */
#include "tools/align_serving/serving_error.hpp"

#include "common/utf8.hpp"

namespace quorvel::tools::align_serving {

ServingError ServingError::model_not_found(std::string_view path) {
  return {Kind::ModelNotFound, common::lossy_utf8(path)};
}

ServingError ServingError::adapter_not_found(std::string_view path) {
  return {Kind::AdapterNotFound, common::lossy_utf8(path)};
}

}  // namespace quorvel::tools::align_serving
