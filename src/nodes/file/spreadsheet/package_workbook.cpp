/*
 * Links the sheets of a zipped workbook to their worksheet parts and reads a part on request.
 * Names and parts are parallel lists: the position of a sheet's name selects its part, so the
 * parts have to be resolved before a sheet is read, with one id per name in the same order.
 * Decoding the cells is left to read_cells. Date detection for cell formats is a separate step.
 */
#include "nodes/file/spreadsheet/package_workbook.hpp"

#include <map>

namespace quorvel::nodes::file::spreadsheet {

Result<UsedArea, std::string> PackageWorkbook::read_sheet(const std::string& name) {
  std::size_t at = 0;
  while (at < names_.size() && names_[at] != name) ++at;
  if (at == names_.size()) return Err("no sheet named '" + name + "'");
  // An empty path or a part absent from the archive is reported here under the sheet's name.
  if (parts_[at].empty() || !zip_.has(parts_[at])) return Err("worksheet part missing for '" + name + "'");
  auto bytes = zip_.read(parts_[at]);
  if (!bytes) return Err(std::move(bytes).error());
  return read_cells(*bytes);
}

// Appends one part per id to parts_, so it is meant to run once per workbook.
Result<void, std::string> PackageWorkbook::resolve_sheet_parts(const std::vector<std::string>& ids,
                                                               const std::string& rels_part,
                                                               std::string_view extension) {
  std::map<std::string, std::string> targets;
  if (zip_.has(rels_part)) {
    auto walked = walk_xml_part(rels_part, "workbook relationships",
                                [&](XmlStream& x, XmlStream::Event ev) -> Result<void, std::string> {
                                  if (ev != XmlStream::Event::Start || x.local_name() != "Relationship") return {};
                                  std::string target = x.attr("Target").value_or("");
                                  // A leading slash means a path from the package root; other
                                  // targets are relative to xl/. "/xl/a.xml" becomes "xl/a.xml",
                                  // and "worksheets/a.xml" becomes "xl/worksheets/a.xml".
                                  if (!target.empty() && target.front() == '/') {
                                    target.erase(0, 1);
                                  } else {
                                    target = "xl/" + target;
                                  }
                                  targets[x.attr("Id").value_or("")] = std::move(target);
                                  return {};
                                });
    if (!walked) return walked;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // An id without a relationship, or a package without the relationships part, falls back to the
    // conventional name by position: the second sheet becomes xl/worksheets/sheet2 plus the
    // extension.
    auto hit = targets.find(ids[i]);
    parts_.push_back(hit != targets.end() ? hit->second
                                          : "xl/worksheets/sheet" + std::to_string(i + 1) + std::string(extension));
  }
  return {};
}

// The result is indexed like xf_formats. A custom entry overrides the built-in rule, even when it
// says false.
std::vector<bool> PackageWorkbook::date_formats(const std::map<std::uint32_t, bool>& custom,
                                                const std::vector<std::uint32_t>& xf_formats) {
  std::vector<bool> out;
  out.reserve(xf_formats.size());
  for (std::uint32_t id : xf_formats) {
    auto hit = custom.find(id);
    out.push_back(hit != custom.end() ? hit->second : builtin_format_is_date(id));
  }
  return out;
}

}  // namespace quorvel::nodes::file::spreadsheet
