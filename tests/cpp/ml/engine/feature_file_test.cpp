/*
 * Checks the binary feature file, which is a 24-byte header of magic, rows and columns followed by
 * the values as 8-byte doubles in row order. Matrices are encoded and decoded again, in memory and
 * through a real file, and must come back bit for bit with their shape. Damaged input must give a
 * typed error with an exact text. The helper header() builds the first 24 bytes independently of
 * the encoder, so tests can verify its output and forge headers that no real matrix could have.
 */
#include "ml/engine/feature_store/feature_file.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "support/temp_dir.hpp"

namespace quorvel::ml::engine {
namespace {

std::string header(std::uint64_t rows, std::uint64_t cols, std::string_view magic = kFeatureFileMagic) {
  std::string out(magic);
  for (std::uint64_t v : {rows, cols}) {
    // Writes the lowest byte first whatever the byte order of the machine: 2 becomes one byte of 2
    // and seven of 0.
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
  }
  return out;
}

std::string error_text(const auto& result) { return result ? std::string("<ok>") : result.error().to_string(); }

TEST(FeatureFile, WritesTheHeaderThenTheRowsInOrder) {
  const Matrix m = *Matrix::from_values(2, 3, {1, 2, 3, 4, 5, 6});
  const std::string bytes = encode_feature_file(m);
  ASSERT_EQ(bytes.size(), 72u);
  EXPECT_EQ(bytes.substr(0, 24), header(2, 3));
  double second_row_first = 0;
  // Skips the header and the three values of the first row. Copying the bytes avoids reading a
  // double through a char pointer that may not be aligned for it.
  std::memcpy(&second_row_first, bytes.data() + 24 + 3 * 8, 8);
  EXPECT_EQ(second_row_first, 4.0);
  EXPECT_EQ(*decode_feature_file(bytes), m);
  // A strided view is written by logical index: the transpose's rows.
  const std::string transposed = encode_feature_file(m.view().transposed());
  EXPECT_EQ(*decode_feature_file(transposed), *Matrix::from_values(3, 2, {1, 4, 2, 5, 3, 6}));
}

// A writer may send the header and the matrix's own memory instead of the
// encoded file: only when that gives the same bytes.
TEST(FeatureFile, ValuesInPlaceOnlyForOneRowMajorRun) {
  const Matrix m = *Matrix::from_values(2, 3, {1, -0.0, 3, 4, 5, 6});
  const auto in_place = feature_file_values_in_place(m);
  // Equal bytes are not enough: the pointer check below shows that the result refers to the
  // matrix's own memory, so the matrix must outlive it.
  ASSERT_TRUE(in_place.has_value());
  EXPECT_EQ(encode_feature_file_header(m) + std::string(*in_place), encode_feature_file(m));
  EXPECT_EQ(in_place->data(), reinterpret_cast<const char*>(m.values().data()));
  EXPECT_FALSE(feature_file_values_in_place(m.view().transposed()).has_value());
  const Matrix empty(0, 4);
  const auto none = feature_file_values_in_place(empty);
  // A matrix without values still qualifies, with zero bytes to send; that differs from the
  // missing result for the transposed view.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(encode_feature_file_header(empty) + std::string(*none), encode_feature_file(empty));
}

TEST(FeatureFile, KeepsEveryBitAndEmptyShapes) {
  const double nan = std::bit_cast<double>(std::uint64_t{0x7FF8DEADBEEF0001});
  const Matrix odd = *Matrix::from_values(1, 4, {-0.0, nan, std::numeric_limits<double>::infinity(), 5e-324});
  const Matrix back = *decode_feature_file(encode_feature_file(odd));
  for (std::size_t j = 0; j < 4; ++j) {
    // Compared as bits, because == calls -0.0 equal to 0.0 and a NaN unequal to itself, and would
    // not notice a changed NaN payload.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back(0, j)), std::bit_cast<std::uint64_t>(odd(0, j)));
  }
  // These shapes have no values, so their files differ only in the header, and the decoder must
  // take the shape from there.
  for (auto [rows, cols] : {std::pair<std::size_t, std::size_t>{0, 5}, {4, 0}, {0, 0}}) {
    const std::string bytes = encode_feature_file(Matrix(rows, cols));
    EXPECT_EQ(bytes.size(), 24u);
    const Matrix empty = *decode_feature_file(bytes);
    EXPECT_EQ(empty.rows(), rows);
    EXPECT_EQ(empty.cols(), cols);
  }
}

TEST(FeatureFile, RefusesMalformedFilesWithTypedErrors) {
  constexpr std::uint64_t k62 = std::uint64_t{1} << 62;
  struct Case {
    std::string bytes;
    std::string want;
  };
  const std::string prefix = "serialization error: ";
  // The size has to match exactly, so missing and surplus bytes are both refused. The last two
  // headers overflow 64 bits: 2^62 * 2^62 wraps to 0, as does 2^62 * 8, and without an overflow
  // check both would expect just the 24 bytes that are present.
  for (const Case& c : {
           Case{"", prefix + "feature file too short for header"},
           Case{std::string(10, 'x'), prefix + "feature file too short for header"},
           Case{header(0, 0).substr(0, 23), prefix + "feature file too short for header"},
           Case{header(0, 0, "QMLF_V02"), prefix + "invalid feature file magic bytes"},
           Case{header(2, 2) + std::string(16, '\0'), prefix + "feature file size mismatch: expected 56 bytes, got 40"},
           Case{header(1, 1) + std::string(16, '\0'), prefix + "feature file size mismatch: expected 32 bytes, got 40"},
           Case{header(k62, k62),
                prefix + "feature file size mismatch: a header of 4611686018427387904 x 4611686018427387904 "
                         "values overflows, got 24 bytes"},
           Case{header(k62, 1), prefix + "feature file size mismatch: a header of 4611686018427387904 x 1 "
                                         "values overflows, got 24 bytes"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(error_text(decode_feature_file(c.bytes)), c.want);
  }
}

TEST(FeatureFile, ReadsFromDiskCheckingTheSizeFirst) {
  testing::TempDir dir;
  const std::filesystem::path path = std::filesystem::path(dir.path()) / "features.bin";
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the next read; opening it again replaces the earlier content.
  const auto write = [&](const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  const Matrix m = *Matrix::from_values(2, 2, {1.5, -2.5, 3.25, 4});
  write(encode_feature_file(m));
  EXPECT_EQ(*read_feature_file(path), m);
  // 2^62 x 2^62 must be refused from the header alone, never allocated.
  write(header(std::uint64_t{1} << 62, std::uint64_t{1} << 62) + std::string(8, '\0'));
  const auto forged = read_feature_file(path);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().kind(), MlError::Kind::Serialization);
  // This product does not overflow: 10^12 values of 8 bytes plus 24 are compared with the real
  // size, so the size check has to refuse it.
  write(header(1000000, 1000000));
  EXPECT_EQ(error_text(read_feature_file(path)),
            "serialization error: feature file size mismatch: expected 8000000000024 bytes, got 24");
  write(std::string(10, 'x'));
  EXPECT_EQ(error_text(read_feature_file(path)), "serialization error: feature file too short for header");
  const auto missing = read_feature_file(std::filesystem::path(dir.path()) / "absent.bin");
  ASSERT_FALSE(missing);
  // A file that cannot be opened is an Io error, which lets callers tell it from a malformed one.
  EXPECT_EQ(missing.error().kind(), MlError::Kind::Io);
}

}  // namespace
}  // namespace quorvel::ml::engine
