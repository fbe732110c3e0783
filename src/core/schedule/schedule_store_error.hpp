// ScheduleStoreError: the error of the scheduler's persistent schedule store.
//
// A plain value type built on common/error_skeleton.hpp: a Kind, the fields
// of that kind, static constructors, to_string() giving the fixed display
// text, and kind_name() giving the variant's name (the debug form). Display
// never fails.
//
// The Database variant holds the database error's already-redacted text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/error_skeleton.hpp"
#include "core/store_api/store_error.hpp"

namespace quorvel::core {

// The persistent schedule store of the scheduler.
struct ScheduleStoreErrorKinds {
  enum class Kind : std::uint8_t { Database, Json, NotFound, Migration, Invariant };
  // Database and Json: "<kDatabaseLayerName> error: ", "<kJsonLibraryName> error: ".
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Database, "Database", "sql error: "},
      {Kind::Json, "Json", "json error: "},
      {Kind::NotFound, "NotFound", "schedule not found: "},
      {Kind::Migration, "Migration", "schema migration failed: "},
      {Kind::Invariant, "Invariant", "schedule store invariant violated: "},
  };
};

class ScheduleStoreError : public common::MessageError<ScheduleStoreErrorKinds> {
 public:

  // `redacted` is the database error's text after redaction.
  static ScheduleStoreError database(std::string redacted) {
    return ScheduleStoreError(Kind::Database, std::move(redacted));
  }
  static ScheduleStoreError json(std::string message) { return ScheduleStoreError(Kind::Json, std::move(message)); }
  static ScheduleStoreError not_found(std::string schedule_id) {
    return ScheduleStoreError(Kind::NotFound, std::move(schedule_id));
  }
  static ScheduleStoreError migration(std::string message) {
    return ScheduleStoreError(Kind::Migration, std::move(message));
  }
  static ScheduleStoreError invariant(std::string message) {
    return ScheduleStoreError(Kind::Invariant, std::move(message));
  }

  // The payload: redacted database text, JSON error text, schedule id, or message.
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

// The Database and Json texts carry the layer names the other errors show.
static_assert(ScheduleStoreError::kTexts[0].before.starts_with(kDatabaseLayerName));
static_assert(ScheduleStoreError::kTexts[1].before.starts_with(kJsonLibraryName));

}  // namespace quorvel::core
