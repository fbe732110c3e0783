// features.bin: one float64 matrix in a small binary form. All integers are
// unsigned little-endian:
//
//   offset 0   8 bytes  magic "QMLF_V01"
//   offset 8   8 bytes  rows
//   offset 16  8 bytes  cols
//   offset 24  8 x rows x cols bytes: the values as little-endian binary64,
//              row-major by logical index, whatever the view's strides
//
// The file is exactly that long: no padding, trailer or checksum. Reading
// checks, in this order, each failure a Serialization error:
//   "feature file too short for header"             fewer than 24 bytes
//   "invalid feature file magic bytes"
//   "feature file size mismatch: expected E bytes, got N"
//   "feature file size mismatch: a header of R x C values overflows, got N bytes"
// The length is checked against the header before anything is allocated,
// so a forged header cannot make a reader reserve memory it has no data for.
//
// Pure functions but read_feature_file, which reads one file; reentrant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::engine {

inline constexpr std::string_view kFeatureFileMagic = "QMLF_V01";
inline constexpr std::size_t kFeatureFileHeaderSize = 24;

std::string encode_feature_file(MatrixView features);
// The two parts of that file: the 24-byte header, and the values as they
// already lie in memory when the view is one contiguous row-major run on a
// little-endian host (nullopt otherwise), so a writer need not copy them.
std::string encode_feature_file_header(MatrixView features);
std::optional<std::string_view> feature_file_values_in_place(MatrixView features);
// The (rows, cols) of a file of `file_size` bytes that starts with `head`
// (its first bytes, at least the header's 24 when the file has them).
Result<std::pair<std::uint64_t, std::uint64_t>, MlError> check_feature_file_header(std::string_view head,
                                                                                   std::uint64_t file_size);
Result<Matrix, MlError> decode_feature_file(std::string_view bytes);
// Reads and decodes the file at `path`; Io with the system's message when it
// cannot be opened or read.
Result<Matrix, MlError> read_feature_file(const std::filesystem::path& path);

}  // namespace quorvel::ml::engine
