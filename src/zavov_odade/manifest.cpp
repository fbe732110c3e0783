/*
 * Builds the manifest value of a new project and hands reading and writing to the shared record
 * file helpers.
 */
#include "zavov_odade/manifest.hpp"

#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

ProjectManifest ProjectManifest::create(std::string project_name, std::string author, UtcDateTime now) {
  ProjectManifest m;
  m.project_name = std::move(project_name);
  m.author = std::move(author);
  // Both times come from the one argument, so a fresh manifest has equal times.
  m.created_at = now;
  m.updated_at = now;
  m.version = "0.1.0";
  return m;
}

Result<ProjectManifest, TrustDirectoryError> read_manifest(const TrustPath& path) {
  return read_record_file<ProjectManifest>(path);
}

Result<void, TrustDirectoryError> write_manifest(const TrustPath& path, const ProjectManifest& manifest) {
  return write_record_file(path, manifest);
}

}  // namespace quorvel::zavov_odade
