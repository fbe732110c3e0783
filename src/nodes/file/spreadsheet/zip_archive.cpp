/*
 * Opens a ZIP file through libzip and unpacks entries whole into strings. open() sets a byte
 * budget that successive read() calls draw down, so the limit covers the archive as a whole and
 * not one entry.
 */
#include "nodes/file/spreadsheet/zip_archive.hpp"

#include <zip.h>

#include "nodes/file/spreadsheet/workbook.hpp"

namespace quorvel::nodes::file::spreadsheet {

// Closes the archive without writing anything back.
void ZipArchive::Closer::operator()(zip* z) const { zip_discard(z); }

Result<ZipArchive, std::string> ZipArchive::open(const std::string& path, std::uint64_t unpack_budget) {
  int err = 0;
  zip* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return Err("not a zip archive: " + text);
  }
  ZipArchive a;
  // Ownership is taken before the entry count is checked, so that early return also closes the
  // archive.
  a.zip_.reset(z);
  a.budget_ = unpack_budget;
  if (zip_get_num_entries(z, 0) > static_cast<zip_int64_t>(kMaxZipEntries)) {
    return Err("archive holds more than " + std::to_string(kMaxZipEntries) + " entries");
  }
  return a;
}

bool ZipArchive::has(const std::string& name) const { return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0; }

Result<std::string, std::string> ZipArchive::read(const std::string& name) {
  zip_file_t* f = zip_fopen(zip_.get(), name.c_str(), 0);
  if (f == nullptr) return Err("cannot open archive entry '" + name + "': " + zip_strerror(zip_.get()));
  std::string out;
  zip_stat_t st;
  // The stated size serves only as a reservation hint, and only when it fits the budget; the loop
  // counts the bytes really unpacked.
  if (zip_stat(zip_.get(), name.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size <= budget_) {
    out.reserve(static_cast<std::size_t>(st.size));
  }
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      // The message belongs to the open entry, so it is copied before closing.
      std::string text = zip_file_strerror(f);
      zip_fclose(f);
      return Err("cannot read archive entry '" + name + "': " + text);
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > budget_) {
      zip_fclose(f);
      return Err("archive unpacks to more than the allowed size");
    }
    // Spent bytes are not given back: reading a 10-byte entry twice costs 20.
    budget_ -= static_cast<std::uint64_t>(n);
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return out;
}

}  // namespace quorvel::nodes::file::spreadsheet
