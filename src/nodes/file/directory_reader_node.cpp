// DirectoryReaderNode: every item below a directory down to a depth, filtered
// by extension and file-name pattern, one record each, sorted by name.
//
// The walk runs on the blocking pool with an explicit stack of directory
// listings (one directory open at a time, whatever the depth), in the order
// each directory lists its items, depth first; links are listed, never
// entered. An item that is gone (or no longer a directory) by the time the
// walk looks at it was removed meanwhile: it is left out with a warning
// rather than failing the listing of everything else.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/log.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/file/file_format.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/file_support.hpp"
#include "common/glob_pattern.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::file {

namespace {

using common::GlobPattern;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "DirectoryReaderNode";
constexpr std::string_view kLogTarget = "quorvel_nodes::file::directory_reader";

std::vector<ParamRow> input_rows() {
  return {{"path", ParamType::Kind::String, "Path to the directory to scan", true, true}};
}

// `count` is the length of `entries`, directories included. `total_size_bytes` adds up their
// `size_bytes`, where a directory counts as 0.
std::vector<ParamRow> output_rows() {
  return {{"entries", ParamType::array(ParamType::Kind::Object), "Array of entry objects with metadata", false, true},
          {"count", ParamType::Kind::Integer, "Number of entries", false, true},
          {"total_size_bytes", ParamType::Kind::Integer, "Total size of all files in bytes", false, true}};
}

// `max_depth` of 0 means no limit, and it is ignored when `recursive` is false. Extensions are
// compared without the dot: "txt" matches a.txt, ".txt" matches nothing, and an empty string
// matches files without an extension. A file must pass both filters when both are set, and one
// matching pattern is enough.
struct ScanConfig {
  bool recursive = true;
  std::uint64_t max_depth = 0;
  std::vector<std::string> extensions;
  std::vector<std::string> glob_patterns;
};

// Text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The sequence length follows from the lead byte: 110xxxxx starts two bytes, 1110xxxx three,
    // 11110xxx four. A continuation byte cannot start a sequence and gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n != 0 && i + n <= s.size() && is_valid_utf8(s.substr(i, n))) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so that good text after a broken lead byte survives: the bytes
      // 61 C3 28 62 become a, U+FFFD, an opening parenthesis and b.
      ++i;
    }
  }
  return out;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // Keeps a root such as "/" or "data/" from giving a doubled slash in the paths.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

struct Item {
  std::string name;
  unsigned char type;  // d_type; DT_UNKNOWN filled in from lstat
};

// One level of the walk. `next` marks where to go on once a subdirectory's listing pushed on top
// of this one has been worked off and popped.
struct Listing {
  std::string dir;
  std::uint64_t depth;  // of the items listed
  std::vector<Item> items;
  std::size_t next = 0;
};

// The items of `dir` in the order the directory gives them. Err: errno.
Result<std::vector<Item>, int> list_directory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Err(errno);
  std::vector<Item> items;
  // `readdir` returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before the first call and again after each stored item, as the allocation in between
  // may set it.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    items.push_back(Item{std::string(name), e->d_type});
    errno = 0;
  }
  // Saved before `closedir`, which may change errno. After a read error the items gathered so far
  // are dropped, so a caller never takes a partial list for a full one.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Err(err);
  return items;
}

// The item was removed (or replaced) after its directory was listed.
bool vanished(int err) { return err == ENOENT || err == ENOTDIR; }

void warn_vanished(const std::string& path, int err) {
  common::log::warn(kLogTarget, "entry vanished while the directory was read; skipped",
                    {{"path", lossy_utf8(path)}, {"error", os_error_text(err)}});
}

NodeError scan_error(const std::string& dir, int err) {
  return failed_with("error scanning directory: ", "IO error for operation on " + dir + ": " + os_error_text(err));
}

// Works through a stack of listings and sorts the records at the end. An item that vanished is
// skipped with a warning; any other error on an item ends the scan, and the records gathered so
// far are not returned.
Result<Value, NodeError> scan_directory(const std::string& root, const ScanConfig& cfg) {
  std::vector<GlobPattern> patterns;
  for (const std::string& p : cfg.glob_patterns) {
    auto g = GlobPattern::compile(p);
    if (!g) {
      // A pattern that does not compile is left out with a warning. If none compiles, `patterns`
      // is empty and names are not filtered at all.
      common::log::warn(kLogTarget, "invalid glob pattern '" + p + "': " + g.error());
      continue;
    }
    patterns.push_back(std::move(g).value());
  }
  std::vector<std::string> extensions;
  // Both sides of the comparison are lower-cased, this one just once before the walk, so "TXT" in
  // the configuration finds a.txt.
  for (const std::string& e : cfg.extensions) extensions.push_back(unicode_lower(e));
  // Items directly in the root have depth 1. So a non-recursive scan is a limit of 1, and a
  // `max_depth` of 2 lists the root's items and those of its direct subdirectories.
  const std::uint64_t limit = !cfg.recursive ? 1 : cfg.max_depth != 0 ? cfg.max_depth : UINT64_MAX;

  std::vector<Value> records;
  std::vector<Listing> stack;
  auto top = list_directory(root);
  // The root gets no allowance for having vanished: if it cannot be listed there is nothing to
  // report, and the scan fails.
  if (!top) return Err(scan_error(root, top.error()));
  if (limit >= 1) stack.push_back(Listing{root, 1, std::move(top).value()});
  while (!stack.empty()) {
    // `cur` refers into `stack`, and a push may move the listings elsewhere. That is why a new
    // listing waits in `below` and is pushed as the last step of the loop.
    Listing& cur = stack.back();
    if (cur.next == cur.items.size()) {
      stack.pop_back();
      continue;
    }
    Item& item = cur.items[cur.next++];
    const std::string path = join(cur.dir, item.name);
    const std::uint64_t depth = cur.depth;
    struct stat st {};
    bool have_stat = false;
    // Some file systems leave the type out of their directory entries. `lstat` fills it in without
    // following a link, and `have_stat` spares a second call further down.
    if (item.type == DT_UNKNOWN) {
      if (::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (!vanished(err)) return Err(scan_error(path, err));
        warn_vanished(path, err);
        continue;
      }
      have_stat = true;
      // Anything that is neither a directory nor a link, a socket for instance, is put down as a
      // regular file; the walk only needs to know whether it is a directory.
      item.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    const bool is_dir = item.type == DT_DIR;
    // Descend before filtering: a directory's contents are walked whether
    // or not the directory itself would be listed.
    std::optional<Listing> below;
    // A link has the type DT_LNK even when it points to a directory, so it is not entered and a
    // loop of links cannot trap the walk. At the limit a directory is still recorded but not
    // opened.
    if (is_dir && depth < limit) {
      auto listed = list_directory(path);
      if (listed) {
        below = Listing{path, depth + 1, std::move(listed).value()};
      } else if (vanished(listed.error())) {
        warn_vanished(path, listed.error());
        // A directory that vanished before it could be opened gets no record of its own either.
        continue;
      } else {
        return Err(scan_error(path, listed.error()));
      }
    }
    // A name that is not UTF-8 becomes empty, here and in the record, while the record's path
    // keeps a readable form with replacement characters. Patterns are matched against this empty
    // name, and such items sort first.
    const std::string name = is_valid_utf8(item.name) ? item.name : std::string();
    std::string_view ext = file_name_extension(item.name);
    if (!is_valid_utf8(ext)) ext = {};
    bool keep = true;
    // Both filters apply to everything but directories, so a scan for "txt" still lists the
    // directories it passes.
    if (!extensions.empty() && !is_dir) {
      const std::string lower = unicode_lower(ext);
      keep = std::find(extensions.begin(), extensions.end(), lower) != extensions.end();
    }
    if (keep && !patterns.empty() && !is_dir) {
      keep = std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& g) { return g.matches(name); });
    }
    if (keep) {
      if (!have_stat && ::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (!vanished(err)) {
          return Err(failed_with("failed to read metadata for '" + lossy_utf8(path) + "': ", os_error_text(err)));
        }
        warn_vanished(path, err);
        continue;
      }
      // Taken from `lstat` and not from the listing, so that the type, size and time in one record
      // describe the same moment even if the item was replaced meanwhile.
      const bool meta_dir = S_ISDIR(st.st_mode);
      const std::int64_t secs = st.st_mtim.tv_sec;
      ValueMap rec;
      rec.insert("path", Value(lossy_utf8(path)));
      rec.insert("name", Value(name));
      rec.insert("extension", Value(ext));
      rec.insert("size_bytes", Value(meta_dir ? std::int64_t{0} : static_cast<std::int64_t>(st.st_size)));
      rec.insert("is_dir", Value(meta_dir));
      // Whole seconds since 1970 as decimal text; earlier times are given as "0".
      rec.insert("modified", Value(std::to_string(secs > 0 ? secs : 0)));
      records.push_back(Value(std::move(rec)));
    }
    // Pushed on top, so the subdirectory's items come next, ahead of the rest of the current
    // listing.
    if (below) stack.push_back(std::move(*below));
  }
  // Names compare byte by byte, so "B" comes before "a". The sort is stable: a/x.txt and b/x.txt
  // share a name and stay in the order the walk met them.
  std::stable_sort(records.begin(), records.end(), [](const Value& a, const Value& b) {
    return a.as_object()->get("name")->as_string()->view() < b.as_object()->get("name")->as_string()->view();
  });
  return Value(core::Array(std::move(records)));
}

class DirectoryReaderNode final : public core::nodes::ParamListNode {
 public:
  explicit DirectoryReaderNode(ScanConfig cfg)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())), cfg_(std::move(cfg)) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    const Value* p = inputs.get("path");
    if (p == nullptr || p->as_string() == nullptr) co_return Err(NodeError::missing_input("path"));
    std::string path = p->as_string()->str();
    // A named task: GCC 12 may destroy a temporary in a co_await
    // expression twice.
    auto task = [path, cfg = cfg_]() -> Result<Value, NodeError> {
      struct stat st {};
      // `stat` follows links, unlike the `lstat` used during the walk, so the path given may
      // itself be a link to a directory.
      if (::stat(path.c_str(), &st) != 0) {
        return Err(failed_with("cannot access directory '" + path + "': ", os_error_text(errno)));
      }
      if (!S_ISDIR(st.st_mode)) return Err(NodeError::invalid_input("path", "directory", "file"));
      return scan_directory(path, cfg);
    };
    auto entries = co_await run_file_task(std::move(task), "directory scan");
    if (!entries) co_return Err(std::move(entries).error());
    Value list = std::move(entries).value();
    std::int64_t total = 0;
    // The pointers are used unchecked because `scan_directory` puts an Integer `size_bytes` into
    // each record it makes.
    for (const Value& r : *list.as_array()) total += *r.as_object()->get("size_bytes")->as_integer();
    ValueMap out;
    out.insert("count", Value(static_cast<std::int64_t>(list.as_array()->size())));
    out.insert("total_size_bytes", Value(total));
    // Inserted last, since the move empties `list` and the count is read from it above.
    out.insert("entries", std::move(list));
    co_return out;
  }

 private:
  ScanConfig cfg_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_directory_reader_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Recursive directory scanning with extension filtering and glob patterns",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"file", "directory", "io", "scan"}),
      [](ValueMap config) -> core::NodeResult {
        ScanConfig cfg;
        if (const Value* r = config.get("recursive"); r != nullptr && r->as_bool() != nullptr) cfg.recursive = *r->as_bool();
        if (const Value* d = config.get("max_depth"); d != nullptr && d->as_integer() != nullptr) {
          // The cast wraps a negative number round to a huge one: -1 becomes UINT64_MAX, which is
          // the same as no limit.
          cfg.max_depth = static_cast<std::uint64_t>(*d->as_integer());
        }
        if (const Value* e = config.get("extensions")) cfg.extensions = string_elements(*e);
        if (const Value* g = config.get("glob_patterns")) cfg.glob_patterns = string_elements(*g);
        return std::shared_ptr<const core::Node>(std::make_shared<DirectoryReaderNode>(std::move(cfg)));
      });
}

}  // namespace quorvel::nodes::file
