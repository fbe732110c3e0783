// A read-only view of a ZIP container (XLSX, XLSB, ODS) whose entries are
// unpacked under one shared byte budget, so a small file that claims or
// yields a huge entry (a zip bomb) fails instead of filling memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"

struct zip;

namespace quorvel::nodes::file::spreadsheet {

class ZipArchive {
 public:
  // Err: the library's text, or the entry-count bound.
  static Result<ZipArchive, std::string> open(const std::string& path, std::uint64_t unpack_budget);

  bool has(const std::string& name) const;
  // The whole entry, counted against the budget whatever its header claims.
  Result<std::string, std::string> read(const std::string& name);

 private:
  struct Closer {
    void operator()(zip* z) const;
  };
  std::unique_ptr<zip, Closer> zip_;
  std::uint64_t budget_ = 0;
};

}  // namespace quorvel::nodes::file::spreadsheet
