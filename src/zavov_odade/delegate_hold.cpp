/*
 * Writes delegates and hold records as files by handing each, with its path, to the shared record
 * file writer and returning its result unchanged.
 */
#include "zavov_odade/delegate.hpp"
#include "zavov_odade/hold.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

Result<void, TrustDirectoryError> write_delegate(const TrustPath& path, const Delegate& delegate) {
  return write_record_file(path, delegate);
}

Result<void, TrustDirectoryError> write_hold_record(const TrustPath& path, const HoldRecord& hold) {
  return write_record_file(path, hold);
}

}  // namespace quorvel::zavov_odade
