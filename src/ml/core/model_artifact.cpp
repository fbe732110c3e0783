/*
 * Turns a ModelArtifact into its file bytes and back, and moves those bytes to and from disk. A
 * Writer appends fields to one growing buffer, and a Reader walks a cursor over the bytes after
 * the header. Encoding and saving share one function for all but the model bytes, while decoding
 * and loading share the header check and the field decoder. The field order is written out in the
 * encoder and again in the decoder, and the size is summed separately, so a format change has to
 * touch all three together.
 */
#include "ml/core/model_artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/utf8.hpp"
#include "ml/core/durable_file.hpp"

namespace quorvel::ml {
namespace {

static_assert(std::endian::native == std::endian::little, "the artifact codec copies little-endian words as they are");

constexpr unsigned char kMagic[4] = {'Q', 'M', 'L', 'F'};

// Reads errno, so it has to be called straight after the failed system call, before anything else
// can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// --- encoding ----------------------------------------------------------------

class Writer {
 public:
  // Keeps a reference to the caller's vector, which must outlive the writer.
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  // Copies the value's bytes as they lie in memory, so T must be a plain number. Callers spell T
  // out because it fixes the width on disk: a presence flag passed as the int 1 would take four
  // bytes instead of one if T were deduced.
  template <class T>
  void put(T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out_.insert(out_.end(), p, p + sizeof v);
  }
  void put_bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  // The length counts bytes, not characters, and no terminator follows: "ab" takes 8 + 2 = 10
  // bytes, an empty string 8.
  void put_text(const std::string& s) {
    put<std::uint64_t>(s.size());
    put_bytes(s.data(), s.size());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// --- decoding ----------------------------------------------------------------

// Reads the body field by field; every read and every declared length or
// count is checked against what remains before anything is allocated.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Cannot wrap below zero, because each method moves pos_ only after checking that the bytes are
  // there.
  std::size_t remaining() const { return bytes_.size() - pos_; }

  // The field name serves only the error text. A read that fails leaves the position where it was.
  template <class T>
  Result<T, MlError> get(std::string_view field) {
    if (remaining() < sizeof(T)) return Err(ends_early(field, sizeof(T)));
    T v;
    // Fields follow variable-length text and so may sit at any offset; memcpy reads them without
    // needing alignment.
    std::memcpy(&v, bytes_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }

  Result<bool, MlError> presence(std::string_view field) {
    QV_TRY_ASSIGN(const std::uint8_t b, get<std::uint8_t>(field));
    // Any other value means the body is damaged or misread, so it is refused rather than taken as
    // true.
    if (b > 1) {
      return Err(MlError::serialization("invalid presence byte " + std::to_string(b) + " for " + std::string(field) +
                                        " (expected 0 or 1)"));
    }
    return b == 1;
  }

  Result<std::string, MlError> text(std::string_view field) {
    QV_TRY_ASSIGN(const std::uint64_t n, get<std::uint64_t>(field));
    // Compares the full 64-bit length with what is left, before the narrowing cast and without
    // adding it to pos_, where a huge length could wrap round.
    if (n > remaining()) return Err(ends_early(field, n));
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    if (!common::is_valid_utf8(s)) return Err(MlError::serialization(std::string(field) + " is not valid UTF-8"));
    return s;
  }

  // Where a length-prefixed run of bytes starts, and its length; the reader
  // moves past it.
  struct Extent {
    // Counted from the start of the span given to the Reader, which for an artifact is the body,
    // so the 8 header bytes are not included.
    std::size_t offset;
    std::size_t size;
  };
  // Gives a place rather than a copy, so that decode can copy the bytes out of the caller's span
  // and load can shift them within its own buffer.
  Result<Extent, MlError> blob(std::string_view field) {
    QV_TRY_ASSIGN(const std::uint64_t n, get<std::uint64_t>(field));
    if (n > remaining()) return Err(ends_early(field, n));
    const Extent e{pos_, static_cast<std::size_t>(n)};
    pos_ += e.size;
    return e;
  }

  // A count of entries of at least `entry_bytes` each, refused when that
  // many could not fit in what remains.
  Result<std::size_t, MlError> count(std::string_view field, std::size_t entry_bytes) {
    QV_TRY_ASSIGN(const std::uint64_t n, get<std::uint64_t>(field));
    // Divides instead of multiplying, since n * entry_bytes could overflow. With 20 bytes left and
    // 8-byte entries, 20 / 8 = 2, so a count of 2 passes and 3 is refused.
    if (n > remaining() / entry_bytes) {
      return Err(MlError::serialization("model artifact ends early: " + std::string(field) + " declares " +
                                        std::to_string(n) + " entries, " + std::to_string(remaining()) +
                                        " bytes remain"));
    }
    return static_cast<std::size_t>(n);
  }

 private:
  // For text and blobs the remaining count is taken after the 8-byte length has been read, so it
  // tells how much of the content itself is there.
  MlError ends_early(std::string_view field, std::uint64_t needed) const {
    return MlError::serialization("model artifact ends early: " + std::string(field) + " needs " +
                                  std::to_string(needed) + " bytes, " + std::to_string(remaining()) + " remain");
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Decodes every field of the body into `a` but the model bytes, whose place
// in `body` it gives.
Result<Reader::Extent, MlError> decode_fields(std::span<const std::uint8_t> body, ModelArtifact& a) {
  // The calls below follow the file's order exactly, since no field carries a tag. An absent
  // optional is left untouched in `a`, so callers pass a fresh artifact and drop it when an error
  // comes back.
  Reader r(body);
  QV_TRY_ASSIGN(a.algorithm_name, r.text("algorithm_name"));
  QV_TRY_ASSIGN(a.version, r.get<std::uint32_t>("version"));
  TrainingMetadata& m = a.metadata;
  QV_TRY_ASSIGN(m.n_samples, r.get<std::uint64_t>("n_samples"));
  QV_TRY_ASSIGN(m.n_features, r.get<std::uint64_t>("n_features"));
  QV_TRY_ASSIGN(m.fit_time_secs, r.get<double>("fit_time_secs"));
  QV_TRY_ASSIGN(const bool has_iterations, r.presence("n_iterations"));
  if (has_iterations) {
    QV_TRY_ASSIGN(m.n_iterations, r.get<std::uint64_t>("n_iterations"));
  }
  QV_TRY_ASSIGN(const bool has_importances, r.presence("feature_importances"));
  if (has_importances) {
    QV_TRY_ASSIGN(const std::size_t n, r.count("feature_importances", sizeof(double)));
    // The count has been checked by now, so these values take no more memory than the bytes still
    // unread.
    std::vector<double> values(n);
    for (auto& v : values) {
      QV_TRY_ASSIGN(v, r.get<double>("feature_importances"));
    }
    m.feature_importances = std::move(values);
  }
  QV_TRY_ASSIGN(const bool has_names, r.presence("feature_names"));
  if (has_names) {
    // Each name takes at least its 8-byte length.
    QV_TRY_ASSIGN(const std::size_t n, r.count("feature_names", sizeof(std::uint64_t)));
    std::vector<std::string> names;
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      QV_TRY_ASSIGN(std::string name, r.text("feature_names"));
      names.push_back(std::move(name));
    }
    // Set only once every name has been read, so an empty list that was present stays distinct
    // from an absent one.
    m.feature_names = std::move(names);
  }
  return r.blob("model_bytes");
}

// Needs at least 8 bytes in the span; both callers make sure of that first. The magic is compared
// before the version, so a foreign file is reported as such and not as an unsupported version.
Result<void, MlError> check_header(std::span<const std::uint8_t> header) {
  if (std::memcmp(header.data(), kMagic, 4) != 0) {
    return Err(MlError::invalid_input("invalid model artifact: bad magic bytes (expected QMLF)"));
  }
  std::uint32_t format = 0;
  std::memcpy(&format, header.data() + 4, 4);
  if (format > kArtifactFormatVersion) {
    return Err(MlError::invalid_input("unsupported model artifact version " + std::to_string(format) +
                                      " (max supported: " + std::to_string(kArtifactFormatVersion) + ")"));
  }
  return {};
}

MlError too_large(std::uint64_t size) {
  return MlError::invalid_input("model artifact too large: " + std::to_string(size) + " bytes (max " +
                                std::to_string(kMaxArtifactBytes) + ")");
}

MlError too_small() { return MlError::invalid_input("model artifact too small: missing header"); }

// --- files -------------------------------------------------------------------

class Fd {
 public:
  // Takes ownership of the descriptor. A negative one, from a failed open, is accepted and never
  // closed.
  explicit Fd(int fd) : fd_(fd) {}
  // Two copies would close the same number twice, and the second close could hit a file opened in
  // between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    // Forgets the number even when close reports an error, so the destructor does not close it
    // again.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads up to n bytes; fewer only at the end of the file.
Result<std::size_t, MlError> read_up_to(int fd, std::uint8_t* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // One read may return less than was asked for, so the loop asks again for the rest.
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      // A signal interrupted the call before it read anything; that is no failure.
      if (errno == EINTR) continue;
      return Err(MlError::io(last_error()));
    }
    // The end of the file is not an error here; callers compare the count with what they wanted.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace

std::uint64_t ModelArtifact::encoded_size() const noexcept {
  // 8 is the header. 39 is the name's length (8), version (4), three 8-byte metadata fields (24)
  // and three presence bytes (3). The last 8 is the length of the model bytes. With everything
  // empty this gives 55.
  std::uint64_t n = 8 + 39 + algorithm_name.size() + 8 + model_bytes.size();
  if (metadata.n_iterations) n += 8;
  if (metadata.feature_importances) n += 8 + 8 * metadata.feature_importances->size();
  if (metadata.feature_names) {
    n += 8;
    // Two names of 1 and 2 bytes add 8 for the count, then 9 and 10, so 27 in all.
    for (const auto& name : *metadata.feature_names) n += 8 + name.size();
  }
  return n;
}

namespace {

// Every byte of the file but the model bytes themselves (so up to and with
// their length), in one buffer of the exact size; save writes the model
// bytes after it straight from the artifact.
std::vector<std::uint8_t> encode_up_to_model_bytes(const ModelArtifact& a, std::size_t extra_capacity) {
  const TrainingMetadata& m = a.metadata;
  std::vector<std::uint8_t> out;
  // Reserving the exact size avoids regrowth. encode asks for extra room so that appending the
  // model bytes does not reallocate either.
  out.reserve(static_cast<std::size_t>(a.encoded_size() - a.model_bytes.size()) + extra_capacity);
  Writer w(out);
  w.put_bytes(kMagic, 4);
  w.put<std::uint32_t>(kArtifactFormatVersion);
  w.put_text(a.algorithm_name);
  w.put<std::uint32_t>(a.version);
  w.put<std::uint64_t>(m.n_samples);
  w.put<std::uint64_t>(m.n_features);
  w.put<double>(m.fit_time_secs);
  w.put<std::uint8_t>(m.n_iterations ? 1 : 0);
  if (m.n_iterations) w.put<std::uint64_t>(*m.n_iterations);
  w.put<std::uint8_t>(m.feature_importances ? 1 : 0);
  if (const auto& imp = m.feature_importances) {
    w.put<std::uint64_t>(imp->size());
    // The doubles go out as one block, giving the same bytes as putting them one by one.
    w.put_bytes(imp->data(), imp->size() * sizeof(double));
  }
  w.put<std::uint8_t>(m.feature_names ? 1 : 0);
  if (const auto& names = m.feature_names) {
    w.put<std::uint64_t>(names->size());
    for (const auto& name : *names) w.put_text(name);
  }
  w.put<std::uint64_t>(a.model_bytes.size());
  return out;
}

}  // namespace

// Applies neither the UTF-8 check nor the size limit; those belong to write_to and, on reading, to
// decode.
std::vector<std::uint8_t> ModelArtifact::encode() const {
  std::vector<std::uint8_t> out = encode_up_to_model_bytes(*this, model_bytes.size());
  out.insert(out.end(), model_bytes.begin(), model_bytes.end());
  return out;
}

Result<ModelArtifact, MlError> ModelArtifact::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxArtifactBytes) return Err(too_large(bytes.size()));
  // Has to come before first(8), which requires that many bytes to exist.
  if (bytes.size() < 8) return Err(too_small());
  QV_TRY(check_header(bytes.first(8)));
  const auto body = bytes.subspan(8);
  ModelArtifact a;
  QV_TRY_ASSIGN(const auto model, decode_fields(body, a));
  // The span belongs to the caller, so the model bytes are copied; offsets count from the body,
  // hence body.begin().
  a.model_bytes.assign(body.begin() + static_cast<std::ptrdiff_t>(model.offset),
                       body.begin() + static_cast<std::ptrdiff_t>(model.offset + model.size));
  return a;
}

Result<void, MlError> ModelArtifact::save(const std::filesystem::path& path, const SaveOptions& options) const {
  // With keep_existing off the bool carries nothing for the caller, so only the error is passed
  // on.
  QV_TRY(write_to(path, options, false));
  return {};
}

Result<bool, MlError> ModelArtifact::save_new(const std::filesystem::path& path, const SaveOptions& options) const {
  return write_to(path, options, true);
}

Result<bool, MlError> ModelArtifact::write_to(const std::filesystem::path& path, const SaveOptions& options,
                                              bool keep_existing) const {
  // Refuse what load would refuse, rather than write a file that cannot be
  // read back.
  if (!common::is_valid_utf8(algorithm_name)) {
    return Err(MlError::serialization("algorithm_name is not valid UTF-8"));
  }
  if (metadata.feature_names) {
    for (const auto& name : *metadata.feature_names) {
      if (!common::is_valid_utf8(name)) return Err(MlError::serialization("feature_names is not valid UTF-8"));
    }
  }
  const std::uint64_t size = encoded_size();
  // Tested on the computed size, before any of the encoding is built.
  if (size > kMaxArtifactBytes) return Err(too_large(size));
  const std::vector<std::uint8_t> head = encode_up_to_model_bytes(*this, 0);

  const auto as_text = [](const std::uint8_t* p, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(p), n);
  };
  // Views in file order, not copies: head and model_bytes must stay alive and unchanged until the
  // write returns.
  const std::string_view pieces[] = {as_text(head.data(), head.size()),
                                     as_text(model_bytes.data(), model_bytes.size())};
  DurableWriteOptions durable;
  durable.name_after_target = false;
  durable.rename_context = "failed to persist temporary file: ";
  durable.keep_existing = keep_existing;
  durable.before_rename = options.before_rename;
  durable.sync_directory = options.sync_directory;
  durable.sync_with = options.sync_with;
  return write_file_durably(path, pieces, durable);
}

Result<ModelArtifact, MlError> ModelArtifact::load(const std::filesystem::path& path,
                                                   std::optional<std::string_view> expected_algorithm) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Err(MlError::io(last_error()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The buffer below is sized from this number, so the limit also bounds the allocation.
  if (size > kMaxArtifactBytes) return Err(too_large(size));
  if (size < 8) return Err(too_small());

  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Err(MlError::io(last_error()));
  // The header first, so a file that is not an artifact is refused without
  // reading the rest; then the body, never past the limit even when the
  // file grew since its size was taken.
  std::uint8_t header[8];
  QV_TRY_ASSIGN(const std::size_t got, read_up_to(file.get(), header, sizeof header));
  // Still possible after the size test, if the file shrank in between.
  if (got < sizeof header) return Err(too_small());
  QV_TRY(check_header(header));
  // The size is at least 8 here, so the subtraction cannot wrap. A file of exactly 8 bytes gives
  // an empty body, which decode_fields refuses because algorithm_name needs 8 bytes and 0 remain.
  std::vector<std::uint8_t> body(static_cast<std::size_t>(size - 8));
  QV_TRY_ASSIGN(const std::size_t body_got, read_up_to(file.get(), body.data(), body.size()));
  // If the file shrank, this cuts off the zeros the vector was filled with, so they are not
  // decoded as data and the body is seen to end early.
  body.resize(body_got);
  ModelArtifact artifact;
  QV_TRY_ASSIGN(const auto model, decode_fields(body, artifact));
  // The model bytes are most of the file: move them to the front of the
  // buffer they were read into and keep it, rather than copy them out.
  std::memmove(body.data(), body.data() + model.offset, model.size);
  // Shrinking keeps the allocation, so the vector's capacity still covers the whole body.
  body.resize(model.size);
  artifact.model_bytes = std::move(body);
  // The name is known only once the fields are decoded, so a damaged body is reported before a
  // wrong algorithm. Without an expected name any algorithm is accepted.
  if (expected_algorithm && *expected_algorithm != artifact.algorithm_name) {
    return Err(MlError::invalid_input("expected algorithm '" + std::string(*expected_algorithm) + "', got '" +
                                      artifact.algorithm_name + "'"));
  }
  return artifact;
}

}  // namespace quorvel::ml
