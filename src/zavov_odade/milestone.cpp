/*
 * Creates milestone records with an id derived from their own content, and reads stored ones back
 * through the shared record file parser.
 */
#include "zavov_odade/milestone.hpp"

#include "zavov_odade/canonical.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

MilestoneRecord MilestoneRecord::create(std::string version, std::string description,
                                        std::optional<std::string> file_path, std::optional<std::string> file_hash,
                                        UtcDateTime created_at) {
  MilestoneRecord m{{}, std::move(version), std::move(description), std::move(file_path), std::move(file_hash),
                    created_at};
  // The hash is taken before the assignment, while id is still empty; calling content_hash() on
  // the finished record covers the id too and gives another digest.
  m.id = "ms-" + m.content_hash().substr(0, 12);
  return m;
}

std::string MilestoneRecord::content_hash() const {
  return canonical::content_hash_of_text(ovex::records::to_canonical_text(*this));
}

Result<MilestoneRecord, TrustDirectoryError> MilestoneRecord::deserialize(const TrustPath& path) {
  return read_record_file<MilestoneRecord>(path);
}

}  // namespace quorvel::zavov_odade
