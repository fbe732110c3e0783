/*
 * Checks which model paths a load policy lets through, using a real folder tree built afresh by
 * the tests that need a disk. A policy comes from unrestricted(), which hands paths back as given,
 * or from with_roots(), whose result has to be tested before use because one bad root fails the
 * call. check_load_path then yields the canonical path or an error whose full text is compared.
 * The later tests fix the order of the checks (deny-all, then file type, then containment) and the
 * component rule behind containment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "support/temp_dir.hpp"
#include "tools/align_serving/path_policy.hpp"

namespace quorvel::tools::align_serving {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the file is complete on return. A
// failed open is not reported, so the parent folder has to exist first.
void touch(const std::string& path) { std::ofstream(path) << "weights"; }

// A tree under a temporary folder: models/ (a root), models2/ beside it,
// data/ (a second root), a linked directory into models/, and the files.
struct Tree {
  testing::TempDir dir;
  std::string root, sibling, data;
  Tree() {
    // The temporary folder may itself lie behind a link. Taking its canonical form here lets the
    // tests compare admitted paths with plain strings built on root and data.
    root = fs::canonical(dir.path()).string() + "/models";
    // Has the whole text of root as a prefix, so a plain string-prefix check would take
    // models2/x.bin for a file inside models.
    sibling = root + "2";
    data = fs::canonical(dir.path()).string() + "/data";
    fs::create_directories(root + "/sub");
    fs::create_directories(sibling);
    fs::create_directories(data);
    touch(root + "/a.gguf");
    touch(sibling + "/x.bin");
    touch(data + "/x.bin");
    // The target lies inside the root, so a refusal of this path can only be about the link
    // itself, not about where it leads.
    fs::create_symlink(root + "/a.gguf", root + "/link.gguf");
    fs::create_directory_symlink(root, dir.path() + "/via");
    ::mkfifo((root + "/pipe").c_str(), 0600);
  }
};

TEST(PathPolicy, UnrestrictedAdmitsEveryPathUnchanged) {
  const PathPolicy policy = PathPolicy::unrestricted();
  EXPECT_TRUE(policy.is_unrestricted());
  // A missing file, a path with dot-dot and an empty string come back byte for byte, so this mode
  // neither canonicalises nor requires existence.
  for (const char* path : {"/no/such/file.gguf", "relative/../x", ""}) {
    auto admitted = policy.check_load_path(path);
    ASSERT_TRUE(admitted.ok()) << path;
    EXPECT_EQ(*admitted, path);
  }
}

TEST(PathPolicy, WithRootsRefusesTheFirstBadRootWhole) {
  Tree t;
  auto empty = PathPolicy::with_roots({});
  ASSERT_TRUE(empty.ok());
  // An empty root list is a valid policy but not an open one: it admits nothing, as the deny-all
  // test below shows.
  EXPECT_FALSE(empty->is_unrestricted());
  EXPECT_TRUE(empty->roots().empty());

  // The first root is good, yet the call as a whole fails; no policy with the remaining roots is
  // returned.
  auto missing = PathPolicy::with_roots({t.root, t.dir.path() + "/../nope-qv"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "path not allowed: allowed root could not be canonicalised: " +
                                             t.dir.path() + "/../nope-qv (No such file or directory)");

  auto file_root = PathPolicy::with_roots({t.dir.path() + "/via/a.gguf"});
  ASSERT_FALSE(file_root.ok());
  // The message names the resolved path under models/, not the via/ path passed in, so the
  // directory check runs on the canonical form.
  EXPECT_EQ(file_root.error().to_string(), "path not allowed: allowed root is not a directory: " + t.root + "/a.gguf");

  auto via_link = PathPolicy::with_roots({t.dir.path() + "/via", t.data});
  ASSERT_TRUE(via_link.ok());
  // Roots are kept in canonical form and in the order given: via/ is stored as models/.
  EXPECT_EQ(via_link->roots(), (std::vector<std::string>{t.root, t.data}));
}

// The link check looks at the last component only: via/a.gguf passes through a linked folder and
// is admitted, while link.gguf is refused. /dev/null lies outside both roots but gets the device
// message, which shows that type is judged before containment. The last path has an embedded NUL,
// so its length of 14 is passed explicitly; otherwise the string would end at "/etc/host".
TEST(PathPolicy, RestrictedChecksTypeThenContainment) {
  Tree t;
  const PathPolicy policy = *PathPolicy::with_roots({t.root, t.data});
  const std::string p = "path not allowed: ";
  const struct {
    std::string path;
    std::string admitted;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {t.root + "/a.gguf", t.root + "/a.gguf", ""},
      {t.data + "/x.bin", t.data + "/x.bin", ""},
      {t.root + "/sub/../a.gguf", t.root + "/a.gguf", ""},
      {t.dir.path() + "/via/a.gguf", t.root + "/a.gguf", ""},
      {t.root + "/link.gguf", "", p + "symlinks are rejected on the load path"},
      {t.root + "/sub", "", p + "only regular files are accepted on the load path"},
      {t.root + "/pipe", "", p + "device, fifo, and socket files are rejected on the load path"},
      {"/dev/null", "", p + "device, fifo, and socket files are rejected on the load path"},
      {t.root + "/missing.gguf", "", p + "path metadata unavailable (symlink check): No such file or directory"},
      {t.sibling + "/x.bin", "", p + "canonical path is not contained in any allowed root"},
      {std::string("/etc/host\0name", 14), "", p + "path metadata unavailable (symlink check): Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto admitted = policy.check_load_path(c.path);
    if (c.admitted.empty()) {
      ASSERT_FALSE(admitted.ok());
      EXPECT_EQ(admitted.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(admitted.ok()) << admitted.error().to_string();
      EXPECT_EQ(*admitted, c.admitted);
    }
  }
}

TEST(PathPolicy, DenyAllRefusesBeforeTheDiskAndOnlyContainmentWarns) {
  Tree t;
  auto sink = common::log::CaptureSink::install();
  const PathPolicy none = *PathPolicy::with_roots({});
  auto refused = none.check_load_path(t.root + "/a.gguf");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "path not allowed: no allowed roots configured; this policy is deny-all (configure "
            "PathPolicy::with_roots to permit loads)");
  const PathPolicy policy = *PathPolicy::with_roots({t.root});
  EXPECT_FALSE(policy.check_load_path(t.root + "/link.gguf").ok());
  // Neither the deny-all refusal nor the link refusal logs this message, so the single warning
  // counted below must come from the containment failure.
  EXPECT_TRUE(sink->find("load path rejected — canonical path not under any allowed root").empty());

  EXPECT_FALSE(policy.check_load_path(t.sibling + "/x.bin").ok());
  const auto warns = sink->find("load path rejected — canonical path not under any allowed root");
  ASSERT_EQ(warns.size(), 1U);
  EXPECT_EQ(warns[0].level, common::log::Level::Warn);
  EXPECT_EQ(warns[0].target, "quorvel.align.path_policy");
  ASSERT_EQ(warns[0].fields.size(), 1U);
  EXPECT_EQ(warns[0].fields[0].key, "event");
  EXPECT_EQ(warns[0].fields[0].value, "path.rejected");
  // The refused file's name must stay out of the log line.
  EXPECT_EQ(warns[0].to_string().find("x.bin"), std::string::npos);
}

// The match has to end at a component boundary: models2 and modelsa fail against models, while the
// root itself counts as inside. The root "/" already ends in a separator, so it needs to work
// without a second one being expected after it.
TEST(PathPolicy, ContainmentComparesWholeComponents) {
  const struct {
    const char* path;
    const char* root;
    bool inside;
  } cases[] = {
      {"/srv/models/a.gguf", "/srv/models", true},
      {"/srv/models2/a.gguf", "/srv/models", false},
      {"/srv/models", "/srv/models", true},
      {"/srv/modelsa", "/srv/models", false},
      {"/anything", "/", true},
      {"/srv", "/srv/models", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within_root(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

}  // namespace
}  // namespace quorvel::tools::align_serving
