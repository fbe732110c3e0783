/*
 * Moves shadow configurations and records between memory and their files, using the field tables
 * declared in the header.
 */
#include "zavov_odade/shadow_records.hpp"

#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

Result<ShadowConfig, TrustDirectoryError> read_shadow_config(const TrustPath& path) {
  return read_record_file<ShadowConfig>(path);
}

Result<void, TrustDirectoryError> write_shadow_config(const TrustPath& path, const ShadowConfig& config) {
  return write_record_file(path, config);
}

// The whole text is built before the file is touched, so a serialisation failure leaves an
// existing file as it was.
Result<void, TrustDirectoryError> write_shadow_records(const TrustPath& path, const std::vector<ShadowRecord>& records) {
  auto text = ovex::records::to_text(records, ovex::records::TextLayout::Indented);
  if (!text) return Err(writer_error(text.error()));
  return locking::atomic_write(path, *text);
}

}  // namespace quorvel::zavov_odade
