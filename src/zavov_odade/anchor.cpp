/*
 * Reads and writes audit anchors, mints their ids and spells out posture changes. File access goes
 * through the shared record-file functions, driven by the field table in the header. The posture
 * helpers all take their level names from one function, so ids, hashed objects and written members
 * agree.
 */
#include "zavov_odade/anchor.hpp"

#include "zavov_odade/canonical.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

Result<AnchorRecord, TrustDirectoryError> AnchorRecord::deserialize(const TrustPath& path) {
  return read_record_file<AnchorRecord>(path);
}

Result<void, TrustDirectoryError> write_anchor_record(const TrustPath& path, const AnchorRecord& anchor) {
  return write_record_file(path, anchor);
}

std::string anchor_id_for(std::string_view prefix, std::string_view record_hash,
                          const std::optional<std::string>& parent_anchor_id) {
  // Walked straight into canonical text (keys in byte order) rather than
  // through a value tree: every append and every chain check mints one.
  ovex::records::CanonicalTextWriter w;
  // The writer is fed keys in the order they are to appear, so parent_anchor_id must stay before
  // record_hash; swapping them would change every id.
  w.begin_object();
  w.key("parent_anchor_id");
  if (parent_anchor_id) {
    w.string(*parent_anchor_id);
  } else {
    // A first anchor hashes an explicit null, which keeps it distinct from one whose parent is an
    // empty string.
    w.null();
  }
  w.key("record_hash");
  w.string(record_hash);
  w.end();
  std::string id(prefix);
  // With the prefix "anc-posture-" the id has 12 + 12 = 24 characters.
  id += std::string_view(canonical::content_hash_of_text(w.take())).substr(0, 12);
  return id;
}

std::string_view posture_level_name(TrustLevel level) noexcept { return ovex::records::word(level); }

void serialize_posture_level(ovex::records::TextWriter& writer, std::string_view member, TrustLevel level) {
  writer.key(member);
  writer.string(posture_level_name(level));
}

std::string posture_record_id(TrustLevel from, TrustLevel to) {
  std::string id = "posture-";
  id += posture_level_name(from);
  id += "-to-";
  id += posture_level_name(to);
  return id;
}

JsonValue posture_transition_value(TrustLevel from, TrustLevel to, std::string_view reason) {
  JsonValue::Object o;
  o.emplace("from", JsonValue(posture_level_name(from)));
  o.emplace("to", JsonValue(posture_level_name(to)));
  o.emplace("reason", JsonValue(reason));
  return JsonValue(std::move(o));
}

}  // namespace quorvel::zavov_odade
