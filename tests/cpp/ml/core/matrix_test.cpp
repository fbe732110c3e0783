/*
 * Checks that strided views over a flat buffer accept only shapes whose reachable elements lie
 * inside it, and that reads follow the strides. Views come from checked factories whose result is
 * tested before use; element access, transposing and copying out are then compared with
 * hand-computed values. The same bounds rule is tried on vectors, and an owning matrix must
 * receive exactly rows times columns values.
 */
#include "ml/core/matrix.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

namespace quorvel::ml {
namespace {

struct ViewCase {
  const char* what;
  std::size_t offset;
  std::size_t rows;
  std::size_t cols;
  std::ptrdiff_t row_stride;
  std::ptrdiff_t col_stride;
  bool valid;
};

// An element sits at offset + r * row_stride + c * col_stride, and both extremes must fall in
// 0..11. Reversed rows from 8 span 8 - 2 * 4 = 0 to 8 + 3 = 11; starting at 4 they would reach -4.
// Zero strides stay on one value, yet row or element counts that overflow are still refused.
TEST(MatrixView, ViewsAreCheckedAgainstTheirBuffer) {
  const std::vector<double> buffer(12, 1.0);  // as a 3 x 4 row-major block
  constexpr auto kHuge = std::numeric_limits<std::size_t>::max();
  const ViewCase cases[] = {
      {"the whole block row-major", 0, 3, 4, 4, 1, true},
      {"the block transposed", 0, 4, 3, 1, 4, true},
      {"rows read backwards from the last", 8, 3, 4, -4, 1, true},
      {"columns read backwards", 3, 3, 4, 4, -1, true},
      {"one value broadcast", 5, 1000, 1000, 0, 0, true},
      {"no rows reaches nothing", 999, 0, 4, 1000, 1, true},
      {"no columns reaches nothing", 999, 3, 0, 1, 1000, true},
      {"one row too many", 0, 4, 4, 4, 1, false},
      {"last element one past the end", 1, 3, 4, 4, 1, false},
      {"backwards rows from too low a start", 4, 3, 4, -4, 1, false},
      {"offset past the end", 12, 1, 1, 1, 1, false},
      {"a stride that wraps a 64-bit product", 0, 3, 2, std::numeric_limits<std::ptrdiff_t>::max(), 1, false},
      {"rows beyond any stride range", 0, kHuge, 1, 0, 1, false},
      {"element count overflows", 0, kHuge, 2, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = MatrixView::over(buffer, c.offset, c.rows, c.cols, c.row_stride, c.col_stride);
    EXPECT_EQ(v.ok(), c.valid);
    if (!v.ok()) {
      EXPECT_EQ(v.error().kind(), MlError::Kind::InvalidInput);
      EXPECT_NE(v.error().to_string().find("steps outside its buffer of 12 values"), std::string::npos)
          << v.error().to_string();
    }
  }
}

TEST(MatrixView, ElementsFollowTheStrides) {
  std::vector<double> buffer(12);
  std::iota(buffer.begin(), buffer.end(), 0.0);
  auto backwards = MatrixView::over(buffer, 8, 3, 4, -4, 1);
  ASSERT_TRUE(backwards.ok());
  EXPECT_EQ((*backwards)(0, 0), 8.0);
  // Index 8 + 2 * -4 + 3 = 3.
  EXPECT_EQ((*backwards)(2, 3), 3.0);
  EXPECT_FALSE(backwards->is_contiguous_row_major());
  // The copy is in logical order, so the last stored row comes first.
  const Matrix copy = backwards->to_matrix();
  EXPECT_EQ(std::vector<double>(copy.values().begin(), copy.values().end()),
            (std::vector<double>{8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}));

  auto m = MatrixView::row_major(buffer, 3, 4);
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->is_contiguous_row_major());
  const MatrixView t = m->transposed();
  EXPECT_EQ(t.rows(), 4u);
  // t(3, 2) is m(2, 3), stored at 2 * 4 + 3 = 11.
  EXPECT_EQ(t(3, 2), 11.0);
  EXPECT_FALSE(t.is_contiguous_row_major());
  EXPECT_FALSE(MatrixView::row_major(buffer, 4, 4).ok());
}

TEST(VectorView, ViewsAreCheckedAgainstTheirBuffer) {
  const std::vector<double> buffer{0, 1, 2, 3, 4};
  auto every_other = VectorView::over(buffer, 0, 3, 2);
  ASSERT_TRUE(every_other.ok());
  EXPECT_EQ(every_other->to_vector(), (std::vector<double>{0, 2, 4}));
  auto reversed = VectorView::over(buffer, 4, 5, -1);
  ASSERT_TRUE(reversed.ok());
  EXPECT_EQ(reversed->to_vector(), (std::vector<double>{4, 3, 2, 1, 0}));
  // The fourth element would be at index 3 * 2 = 6, past the last index 4.
  EXPECT_FALSE(VectorView::over(buffer, 0, 4, 2).ok());
  // Five steps back from 3 would end at -1.
  EXPECT_FALSE(VectorView::over(buffer, 3, 5, -1).ok());
  // An empty view touches no element, so its offset is not held to the buffer.
  EXPECT_TRUE(VectorView::over(buffer, 100, 0, 7).ok());
}

TEST(Matrix, FromValuesNeedsExactlyTheShape) {
  EXPECT_TRUE(Matrix::from_values(2, 3, std::vector<double>(6)).ok());
  auto short_by_one = Matrix::from_values(2, 3, std::vector<double>(5));
  ASSERT_FALSE(short_by_one.ok());
  EXPECT_EQ(short_by_one.error().to_string(), "invalid input: 5 values do not fill a 2 x 3 matrix");
  // The product 2 * (2^64 - 1) does not fit in 64 bits and must be refused, not wrapped.
  EXPECT_FALSE(Matrix::from_values(std::numeric_limits<std::size_t>::max(), 2, {}).ok());
}

}  // namespace
}  // namespace quorvel::ml
