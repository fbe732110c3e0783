// What the XLSX and XLSB readers share: a zip package whose workbook part
// lists the sheets by relationship id, the relationships part that maps
// those ids to worksheet parts, and reading one sheet from its part. Each
// format supplies how its workbook, strings, styles and cells are encoded.
//
// Used by one thread at a time, like every Workbook.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "nodes/file/spreadsheet/workbook.hpp"
#include "nodes/file/spreadsheet/xml_stream.hpp"
#include "nodes/file/spreadsheet/zip_archive.hpp"

namespace quorvel::nodes::file::spreadsheet {

class PackageWorkbook : public Workbook {
 public:
  const std::vector<std::string>& sheet_names() const final { return names_; }
  Result<UsedArea, std::string> read_sheet(const std::string& name) final;

  // Opens the zip at `path` under the unpacked-size bound of `size_limit`,
  // refuses it with `missing` unless it holds `workbook_part`, then makes a
  // W over it and loads it.
  template <class W>
  static Result<std::unique_ptr<Workbook>, std::string> open_package(const std::string& path,
                                                                    std::uint64_t size_limit,
                                                                    const std::string& workbook_part,
                                                                    std::string_view missing) {
    auto z = ZipArchive::open(path, unpack_budget(size_limit));
    if (!z) return Err(std::move(z).error());
    if (!z->has(workbook_part)) return Err(std::string(missing));
    std::unique_ptr<PackageWorkbook> wb = std::make_unique<W>(std::move(z).value());
    if (auto r = wb->load(); !r) return Err(std::move(r).error());
    return std::unique_ptr<Workbook>(std::move(wb));
  }

 protected:
  explicit PackageWorkbook(ZipArchive zip) : zip_(std::move(zip)) {}

  // Fills parts_ for the sheets of `ids` (one per name in names_) from the
  // relationships part `rels_part` when there is one: an absolute target
  // loses its "/", a relative one is taken below "xl/". A sheet without a
  // relationship falls back to xl/worksheets/sheet<n><extension>.
  Result<void, std::string> resolve_sheet_parts(const std::vector<std::string>& ids, const std::string& rels_part,
                                                std::string_view extension);

  // Reads the XML part `part` and hands each event to
  // `on_event(XmlStream&, XmlStream::Event) -> Result<void, std::string>`
  // until the part ends or a call fails; a reading error is prefixed with
  // `label`.
  template <class OnEvent>
  Result<void, std::string> walk_xml_part(const std::string& part, const std::string& label, OnEvent&& on_event) {
    auto bytes = zip_.read(part);
    if (!bytes) return Err(std::move(bytes).error());
    auto xs = XmlStream::over(*bytes);
    if (!xs) return Err(std::move(xs).error());
    XmlStream& x = *xs;
    for (;;) {
      auto ev = x.next();
      if (!ev) return Err(label + ": " + ev.error());
      if (*ev == XmlStream::Event::Done) return {};
      if (auto r = on_event(x, *ev); !r) return r;
    }
  }

  // Whether each cell format (by its number format id, in cellXfs order)
  // shows a date: the workbook's own formats by `custom`, the rest by the
  // built-in table.
  static std::vector<bool> date_formats(const std::map<std::uint32_t, bool>& custom,
                                        const std::vector<std::uint32_t>& xf_formats);

  ZipArchive zip_;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;

 private:
  static std::uint64_t unpack_budget(std::uint64_t size_limit) noexcept {
    return size_limit > UINT64_MAX / kUnpackFactor ? UINT64_MAX : size_limit * kUnpackFactor;
  }

  // Reads the workbook's sheet list and whatever the cells need.
  virtual Result<void, std::string> load() = 0;
  // The used area of one worksheet part's bytes.
  virtual Result<UsedArea, std::string> read_cells(const std::string& bytes) = 0;
};

}  // namespace quorvel::nodes::file::spreadsheet
