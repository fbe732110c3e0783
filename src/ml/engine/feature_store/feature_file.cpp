/*
 * Converts a feature matrix to and from its binary file form and reads such files from disk.
 * Encoding walks the matrix by logical index, or hands out the memory itself when that already has
 * the file's layout. Both ways of decoding pass through check_feature_file_header before a matrix
 * is allocated, so the shape used for the allocation has been matched against the real byte count.
 * Values are copied in raw and then put into the host's byte order, a step that does nothing on
 * little-endian hosts.
 */
#include "ml/engine/feature_store/feature_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace quorvel::ml::engine {

namespace {

// Shifts rather than copies memory, so the lowest byte comes first on every host: 258 is stored as
// 02 01 followed by six zero bytes. The string must already reach at + 8.
void put_u64(std::string& out, std::size_t at, std::uint64_t v) {
  for (int b = 0; b < 8; ++b) out[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
}

// Starts at the highest byte and shifts it up as the lower ones follow, undoing put_u64. The cast
// to unsigned char matters: where char is signed, a byte such as 0xFF would otherwise widen to all
// ones and overwrite the bits above it.
std::uint64_t get_u64(std::string_view in, std::size_t at) {
  std::uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(in[at + b]);
  return v;
}

// The stored values are little-endian; on a big-endian host each one is
// turned round after the bytes were copied in.
void values_to_native(double* values, std::size_t count) {
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < count; ++i) {
      values[i] = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(values[i])));
    }
  }
}

// Reads errno, so call it straight after the failed system call, before anything else can change
// the value.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns one descriptor and closes it on every return path, including the early ones inside the
// QV_TRY macros. Copying is deleted because two owners would close the same number twice, and by
// then it might belong to another file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Reads exactly `size` bytes, or fewer only at the end of the file.
Result<std::size_t, MlError> read_fully(int fd, char* into, std::size_t size) {
  // A single read may deliver less than was asked for, so the loop continues from where the last
  // one stopped. An interrupted call is repeated; end of file is not an error here, so callers
  // must compare the returned count with what they need.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, into + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(MlError::io(last_error()));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

std::string encode_feature_file_header(MatrixView features) {
  std::string out(kFeatureFileHeaderSize, '\0');
  std::memcpy(out.data(), kFeatureFileMagic.data(), kFeatureFileMagic.size());
  put_u64(out, 8, features.rows());
  put_u64(out, 16, features.cols());
  return out;
}

std::optional<std::string_view> feature_file_values_in_place(MatrixView features) {
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;
  // An empty matrix yields a present but empty view, meaning there is nothing to write after the
  // header. nullopt instead tells the caller to encode the values one by one.
  if (features.empty()) return std::string_view();
  if (!features.is_contiguous_row_major()) return std::nullopt;
  // The view borrows the matrix's storage and is valid only as long as that storage is.
  return std::string_view(reinterpret_cast<const char*>(features.data()), 8 * features.size());
}

std::string encode_feature_file(MatrixView features) {
  const std::size_t count = features.rows() * features.cols();
  std::string out = encode_feature_file_header(features);
  out.resize(kFeatureFileHeaderSize + 8 * count, '\0');
  std::size_t at = kFeatureFileHeaderSize;
  // Going through features(i, j) gives row-major output even for a strided or transposed view. In
  // a 2 x 3 matrix, element (1, 0) is the fourth value and lands at 24 + 3 * 8 = 48.
  for (std::size_t i = 0; i < features.rows(); ++i) {
    for (std::size_t j = 0; j < features.cols(); ++j, at += 8) {
      put_u64(out, at, std::bit_cast<std::uint64_t>(features(i, j)));
    }
  }
  return out;
}

Result<std::pair<std::uint64_t, std::uint64_t>, MlError> check_feature_file_header(std::string_view head,
                                                                                   std::uint64_t file_size) {
  if (file_size < kFeatureFileHeaderSize || head.size() < kFeatureFileHeaderSize) {
    return Err(MlError::serialization("feature file too short for header"));
  }
  if (head.substr(0, kFeatureFileMagic.size()) != kFeatureFileMagic) {
    return Err(MlError::serialization("invalid feature file magic bytes"));
  }
  const std::uint64_t rows = get_u64(head, 8);
  const std::uint64_t cols = get_u64(head, 16);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Tests by division so that the test itself cannot wrap: with rows = 2^63 and cols = 2, kMax / 2
  // is 2^63 - 1 and rows exceeds it. The second half runs only when the product fits, and leaves
  // room for the factor 8 and the header. With cols = 0 the division is skipped.
  const bool overflows = (cols != 0 && rows > kMax / cols) || (rows * cols > (kMax - kFeatureFileHeaderSize) / 8);
  if (overflows) {
    return Err(MlError::serialization("feature file size mismatch: a header of " + std::to_string(rows) + " x " +
                                      std::to_string(cols) + " values overflows, got " + std::to_string(file_size) +
                                      " bytes"));
  }
  // Cannot wrap after the test above; 2 x 3 values expect 24 + 48 = 72 bytes.
  const std::uint64_t expected = kFeatureFileHeaderSize + 8 * rows * cols;
  if (expected != file_size) {
    return Err(MlError::serialization("feature file size mismatch: expected " + std::to_string(expected) +
                                      " bytes, got " + std::to_string(file_size)));
  }
  return std::pair{rows, cols};
}

Result<Matrix, MlError> decode_feature_file(std::string_view bytes) {
  QV_TRY_ASSIGN(auto shape, check_feature_file_header(bytes, bytes.size()));
  Matrix out(shape.first, shape.second);
  // An empty matrix has no storage to copy into (its data() may be null).
  if (out.size() != 0) {
    std::memcpy(out.values().data(), bytes.data() + kFeatureFileHeaderSize, out.size() * sizeof(double));
  }
  values_to_native(out.values().data(), out.size());
  return out;
}

Result<Matrix, MlError> read_feature_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Err(MlError::io(last_error()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(MlError::io(last_error()));
  // Opening a directory read-only succeeds, so it has to be turned away here to get a fitting
  // message.
  if (S_ISDIR(st.st_mode)) return Err(MlError::io(std::make_error_code(std::errc::is_a_directory)));
  char head[kFeatureFileHeaderSize] = {};
  QV_TRY_ASSIGN(std::size_t head_size, read_fully(fd.get(), head, sizeof head));
  // The size comes from fstat and the shape from the header, so a mismatch is found before the
  // body is read.
  QV_TRY_ASSIGN(auto shape,
                check_feature_file_header(std::string_view(head, head_size), static_cast<std::uint64_t>(st.st_size)));
  Matrix out(shape.first, shape.second);
  const std::size_t body = out.size() * sizeof(double);
  // Continues at byte 24, where reading the header left the file position, and fills the matrix
  // directly without a buffer in between.
  QV_TRY_ASSIGN(std::size_t got, read_fully(fd.get(), reinterpret_cast<char*>(out.values().data()), body));
  // The file shrank between the size check and the read.
  if (got != body) {
    return Err(MlError::serialization("feature file size mismatch: expected " +
                                      std::to_string(kFeatureFileHeaderSize + body) + " bytes, got " +
                                      std::to_string(kFeatureFileHeaderSize + got)));
  }
  values_to_native(out.values().data(), out.size());
  return out;
}

}  // namespace quorvel::ml::engine
