// The trust root and its pin, the operational key's sources and checks,
// binding a signer, and appending anchors.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "common/log.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/canonical.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;

// Sixty-four lowercase hex characters, so 32 bytes. The tests cut it to 63 characters for an odd
// digit count and to 62 for a well-formed 31 bytes. Lowercase matters because seed_hex() is
// compared with this text directly.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Sets the mode with chmod after writing, so the process umask cannot change what a case asks for.
// A second call with the same name reuses the path, which the message scan at the end of this file
// relies on. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value.
fs::path key_file(const testing::TempDir& tmp, const std::string& name, const std::string& content,
                  unsigned mode = 0600) {
  const fs::path path = tmp.file(name);
  write_text(path, content);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// Refusals quote resolved paths, so expected texts are built from the canonical form. They still
// match when the temporary folder itself is reached through a symlink.
std::string canonical_text(const fs::path& p) { return fs::canonical(p).string(); }

// Sets a variable for one scope; the names are this file's own.
struct ScopedVariable {
  std::string name;
  ScopedVariable(std::string n, const std::string& value) : name(std::move(n)) { ::setenv(name.c_str(), value.c_str(), 1); }
  // Removes the variable instead of restoring an earlier value, so it suits only names that
  // nothing else sets. A declaration in a block or loop body ends with that pass, and the next
  // case starts from an unset variable.
  ~ScopedVariable() { ::unsetenv(name.c_str()); }
};

// The first name is the variable for the key's hex text, the second the one for a key file's path.
// With neither set this source yields no key, and several tests use it for that purpose.
KeySource test_environment() {
  return KeySource{KeySource::Environment{"QUORVEL_TEST_OPKEY_HEX", "QUORVEL_TEST_OPKEY_FILE"}};
}

// With containment the root and anything below it are admitted; without it only the root itself
// is. The comparison is made on canonical paths: a link outside the root that leads to p/sub is
// accepted, while p2 is refused although its text begins with the text of p.
TEST(TrustRoot, ResolutionAdmitsExactlyTheScopeAndPinsTheRoot) {
  testing::TempDir tmp;
  const fs::path p = tmp.file("p");
  fs::create_directories(p / "sub");
  fs::create_directory(tmp.file("p2"));
  fs::create_symlink(p / "sub", tmp.file("into-root"));
  const std::string canonical_root = canonical_text(p);
  struct Case {
    fs::path requested;
    bool containment;
    std::string outcome;  // the canonical path, or the start of the refusal
  } cases[] = {
      {p, true, canonical_root},
      {p / "sub", true, canonical_text(p / "sub")},
      {tmp.file("into-root"), true, canonical_text(p / "sub")},
      {p / "sub" / "..", true, canonical_root},
      {tmp.file("p2"), true, "constraint violation: the requested trust directory " + canonical_text(tmp.file("p2")) +
                                 " resolves outside the configured trust root " + canonical_root + " and is REFUSED"},
      {tmp.path(), true, "constraint violation: the requested trust directory " + canonical_text(tmp.path()) +
                             " resolves outside the configured trust root"},
      {p, false, canonical_root},
      {p / "sub", false, "constraint violation: the requested trust directory " + canonical_text(p / "sub") +
                             " is not the configured trust project " + canonical_root + " and is REFUSED for signing"},
      {tmp.file("absent"), true, "constraint violation: the requested trust directory " + tmp.file("absent") +
                                     " cannot be resolved: No such file or directory (os error 2). Refusing"},
      {std::string("a\0b", 3), true, "constraint violation: the requested trust directory a"},
  };
  // One root object serves the whole table. Its first case resolves p successfully, and that sets
  // the pin checked after the loop.
  const TrustRoot root(p.string());
  for (const auto& c : cases) {
    auto resolved = resolve_trust_dir(c.requested, root, c.containment);
    // The outcome column needs no success flag. A path wrongly refused gives a message that does
    // not start with the canonical path, and a path wrongly admitted gives a path that does not
    // equal the refusal text.
    if (resolved) {
      EXPECT_EQ(resolved->string(), c.outcome) << c.requested;
    } else {
      EXPECT_TRUE(resolved.error().message().starts_with(c.outcome)) << resolved.error().message();
      // Refusals about scope must also tell the operator which variable to set. The search text
      // leaves out the first letter so that it matches both "Set" and "set". Messages about an
      // unresolvable path are exempt.
      if (resolved.error().message().find("cannot be resolved") == std::string::npos) {
        EXPECT_NE(resolved.error().message().find("et ZAVOV_ODADE_TRUST_DIR to"), std::string::npos);
      }
    }
  }
  const auto pin = root.pin();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->path.string(), canonical_root);
  // The pin identifies the folder by device and inode as well as by path, so the expected
  // description is built from an independent stat of the same folder.
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(pin->describe(), canonical_root + " (device " + std::to_string(st.st_dev) + ", inode " +
                                 std::to_string(st.st_ino) + ")");

  // The root replaced by another folder at the same path.
  fs::rename(p, tmp.file("p-old"));
  // The old folder still exists under p-old, so its inode stays in use and the new folder must get
  // a different one. Deleting p instead could let the filesystem hand out the same number again,
  // and the replacement would go unnoticed.
  fs::create_directory(p);
  // The requested path is the configured root itself, which passed before the swap. Only the
  // changed identity can cause this refusal.
  const std::string refusal = error_of(resolve_trust_dir(p, root, true));
  EXPECT_TRUE(refusal.starts_with("constraint violation: the configured trust root " + p.string() +
                                  " no longer resolves to the object this process pinned at its first successful "
                                  "resolution: pinned " + pin->describe() + ", now "))
      << refusal;
  // A copy shares the pin; a new root pins afresh.
  TrustRoot copy = root;
  EXPECT_FALSE(resolve_trust_dir(p, copy, true));
  EXPECT_TRUE(resolve_trust_dir(p, TrustRoot(p.string()), true));
}

// Each of these roots resolves to /, which contains every absolute path, so a containment check
// alone would admit the requested folder. The refusal quotes the root as configured, so a link is
// named by its own path and not by its target.
TEST(TrustRoot, RootsThatCannotBoundAnythingAreRefused) {
  testing::TempDir tmp;
  fs::create_symlink("/", tmp.file("to-root"));
  for (const std::string& configured : {std::string("/"), tmp.file("to-root"), std::string("//")}) {
    const std::string message = error_of(resolve_trust_dir(tmp.path(), TrustRoot(configured), true));
    EXPECT_TRUE(message.starts_with("constraint violation: the configured trust root " + configured +
                                    " resolves to the filesystem root /, which bounds nothing"))
        << message;
  }
  // The requested folder exists here; only the root is missing. An unresolvable boundary refuses
  // the request instead of counting as no boundary.
  const std::string missing = error_of(resolve_trust_dir(tmp.path(), TrustRoot(tmp.file("gone")), true));
  EXPECT_EQ(missing, "constraint violation: the configured trust root " + tmp.file("gone") +
                         " cannot be resolved: No such file or directory (os error 2). Refusing to operate on any "
                         "trust directory while the boundary is unresolvable (ZAVOV_ODADE_TRUST_DIR)");
}

// The process root is read once: each case runs in a child of its own.
TEST(TrustRootDeathTest, TheEnvironmentIsReadOncePerProcess) {
  // In the threadsafe style the child starts the test binary afresh and runs this test again up to
  // its own EXPECT_EXIT. A root already read by the parent process therefore cannot leak into a
  // case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir tmp;
  const std::string dir = tmp.path();
  // Blanks around the value are trimmed. The second setenv has no effect because the first call
  // fixed the root: both calls return the same object, and a host trying to pin its own root
  // afterwards gets false. The child deletes its folder itself because std::_Exit runs no
  // destructors.
  EXPECT_EXIT(
      {
        ::setenv("ZAVOV_ODADE_TRUST_DIR", ("  " + dir + "\t").c_str(), 1);
        const auto& first = configured_trust_root();
        ::setenv("ZAVOV_ODADE_TRUST_DIR", "/elsewhere", 1);
        const auto& second = configured_trust_root();
        const bool ok = first && first->path() == dir && !first->multi_project() && &first == &second &&
                        second->path() == dir && !pin_host_trust_root(TrustRoot("/other", true));
        fs::remove_all(dir);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A value made only of blanks counts as no root at all, not as a root with an empty path.
  EXPECT_EXIT(
      {
        ::setenv("ZAVOV_ODADE_TRUST_DIR", "   ", 1);
        const bool none = !configured_trust_root();
        fs::remove_all(dir);
        std::_Exit(none ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Pinning by the host works when it comes before the first read. The stored root keeps the
  // multi-project flag, which the root taken from the environment in the first case does not have.
  EXPECT_EXIT(
      {
        ::unsetenv("ZAVOV_ODADE_TRUST_DIR");
        const bool took = pin_host_trust_root(TrustRoot(dir, true));
        const auto& root = configured_trust_root();
        const bool ok = took && root && root->multi_project() && root->path() == dir;
        fs::remove_all(dir);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OperationalKey, KeyTextIsParsedWithoutEchoingIt) {
  // Shared by the malformed inputs. It names the label given by the caller and the expected
  // format, but no part of the input.
  const std::string bad = "operational signing key from LABEL is not valid hex (expected 64 hex characters = 32 "
                          "bytes). The offending value is not echoed — it is key material.";
  // Hex decoding comes before the length check, and the two failures have different texts. 63
  // characters fail as hex because the digit count is odd; 62 decode to 31 bytes and 66 to 33, so
  // those fail on length. Empty text decodes to 0 bytes and is also a length error. A blank inside
  // the digits is refused as bad hex.
  struct Case {
    std::string text;
    std::string message;  // empty: parses
  } cases[] = {
      {kSeed, ""},
      {"\t" + kSeed.substr(0, 10) + " " + kSeed.substr(10), "key not found: " + bad},
      {"9D61B19DEFFD5A60BA844AF492EC2CC44449C5697B326919703BAC031CAE7F60", ""},
      {kSeed.substr(0, 63), "key not found: " + bad},
      {kSeed.substr(0, 62),
       "key not found: operational signing key from LABEL has the wrong length: expected 32 bytes (64 hex "
       "characters), got 31"},
      {kSeed + "00", "key not found: operational signing key from LABEL has the wrong length: expected 32 bytes (64 "
                     "hex characters), got 33"},
      {"g" + kSeed.substr(1), "key not found: " + bad},
      {"", "key not found: operational signing key from LABEL has the wrong length: expected 32 bytes (64 hex "
           "characters), got 0"},
  };
  for (const auto& c : cases) {
    auto key = parse_operational_key_hex(c.text, "LABEL");
    if (c.message.empty()) {
      ASSERT_TRUE(key) << key.error().message();
      // For the uppercase row this shows that case is accepted on input and normalised to
      // lowercase on output.
      EXPECT_EQ((*key)->seed_hex(), kSeed);
    } else {
      EXPECT_EQ(error_of(key), c.message) << c.text;
    }
  }
}

// Each file is meant to trip one check, and the exact message shows which one fired. The label for
// a parse error is the file's canonical path, so the operator learns which file to look at.
TEST(OperationalKey, KeyFilesAreCheckedInOrderBeforeTheyAreRead) {
  testing::TempDir tmp;
  // The trailing newline that editors and echo add must not break a key file.
  const auto good = key_file(tmp, "good.key", kSeed + "\n");
  const auto open = key_file(tmp, "open.key", kSeed, 0640);
  // 5000 characters exceed the limit of 4096. They are all valid hex digits, so the size is
  // reported here and not the content.
  const auto big = key_file(tmp, "big.key", std::string(5000, 'a'));
  const auto short_key = key_file(tmp, "short.key", kSeed.substr(0, 62));
  const auto odd = key_file(tmp, "odd.key", kSeed.substr(0, 63));
  // 0xe9 opens a three-byte UTF-8 sequence, but the ASCII digit after it cannot continue one, so
  // the text is not valid UTF-8.
  const auto latin1 = key_file(tmp, "latin1.key", "\xe9" + kSeed);
  // A link to an acceptable file is followed and accepted; the checks apply to its target.
  fs::create_symlink(good, tmp.file("link.key"));
  fs::create_directory(tmp.file("dir.key"));
  const std::string g = canonical_text(good);
  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      {good, ""},
      {tmp.file("link.key"), ""},
      {open, "key not found: operational key file " + canonical_text(open) +
                 " is group/world-accessible (mode 0640); refusing to read private key material. Run: chmod 600 " +
                 canonical_text(open)},
      {big, "key not found: operational key file " + canonical_text(big) +
                " exceeds 4096 bytes; a key file holds 64 hex characters. Refusing to read it as private key material."},
      {short_key, "key not found: operational signing key from " + canonical_text(short_key) +
                      " has the wrong length: expected 32 bytes (64 hex characters), got 31"},
      {odd, "key not found: operational signing key from " + canonical_text(odd) +
                " is not valid hex (expected 64 hex characters = 32 bytes). The offending value is not echoed — it is "
                "key material."},
      {latin1, "key not found: operational key file " + canonical_text(latin1) +
                   " cannot be read: stream did not contain valid UTF-8"},
      {tmp.file("dir.key"), "key not found: operational key file " + canonical_text(tmp.file("dir.key")) +
                                " is not a regular file; refusing to read private key material"},
      {tmp.file("absent.key"), "key not found: operational key file " + tmp.file("absent.key") +
                                   " cannot be opened: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto key = read_operational_key_file(c.path);
    if (c.message.empty()) {
      ASSERT_TRUE(key) << key.error().message();
      EXPECT_EQ((*key)->seed_hex(), kSeed);
    } else {
      EXPECT_EQ(error_of(key), c.message);
    }
  }
  // Only root may give a file to another user, so this part is skipped for other accounts. Root
  // can also open a 0600 file it does not own, which lets the read get as far as the ownership
  // check.
  if (::geteuid() == 0) {
    // World-readable and another user's: the permission problem is named first.
    const auto theirs = key_file(tmp, "theirs.key", kSeed);
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    // Mode 0600 passes the permission check, so the owner is the only thing left to refuse.
    EXPECT_EQ(error_of(read_operational_key_file(theirs)),
              "key not found: operational key file " + canonical_text(theirs) +
                  " is owned by uid 4242 but this process runs as uid 0; refusing to read private key material owned "
                  "by another user");
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    EXPECT_NE(error_of(read_operational_key_file(theirs)).find("(mode 0644)"), std::string::npos);
  }
}

// A plain open for reading on a FIFO waits until some process opens it for writing, so a key path
// naming one could hang the caller. Mode 0600 keeps the permission check out of the way, and the
// refusal has to come from the file type.
TEST(OperationalKey, AFifoIsRefusedWithoutWaitingForAWriter) {
  testing::TempDir tmp;
  const fs::path fifo = tmp.file("key.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on its own thread so that a blocked open shows up as a timeout and not as a hung test
  // run.
  auto read = std::async(std::launch::async, [&] { return read_operational_key_file(fifo); });
  // Release must happen before the future is read or destroyed, because both wait for the reader
  // to finish. Opening the FIFO for writing is what lets a blocked open return.
  if (read.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    // Release the reader so the test ends, then fail.
    std::ofstream(fifo) << "x";
    ADD_FAILURE() << "reading a FIFO key file blocked";
  }
  EXPECT_EQ(error_of(read.get()), "key not found: operational key file " + canonical_text(fifo) +
                                      " is not a regular file; refusing to read private key material");
}

TEST(OperationalKey, TheHexVariableWinsAndABlankOneFallsBackToTheFile) {
  testing::TempDir tmp;
  common::ed25519::Seed other_seed{};
  // Any 32 bytes make a usable seed; this one only has to differ from kSeed, so that the seed
  // returned tells which source was used.
  other_seed.fill(3);
  const std::string other_hex = (*OperationalKey::from_seed(other_seed))->seed_hex();
  const auto file = key_file(tmp, "op.key", other_hex);
  {
    // With neither variable set the call succeeds and holds no key. Callers must test both the
    // result and the value inside it.
    auto none = OperationalKey::from_source(test_environment());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  {
    // The file variable points to a missing file, so success also shows that the file is not
    // consulted once the hex variable has a value. The blanks around the hex text are trimmed.
    ScopedVariable hex("QUORVEL_TEST_OPKEY_HEX", " " + kSeed + " ");
    ScopedVariable path("QUORVEL_TEST_OPKEY_FILE", tmp.file("absent.key"));
    auto key = OperationalKey::from_source(test_environment());
    ASSERT_TRUE(key && *key) << (key ? "" : key.error().message());
    EXPECT_EQ((**key)->seed_hex(), kSeed);
  }
  {
    // A blank hex variable is treated as unset. The file path is trimmed too; otherwise the
    // leading blank would become part of the name.
    ScopedVariable hex("QUORVEL_TEST_OPKEY_HEX", "  \t ");
    ScopedVariable path("QUORVEL_TEST_OPKEY_FILE", " " + file.string() + " ");
    auto key = OperationalKey::from_source(test_environment());
    ASSERT_TRUE(key && *key) << (key ? "" : key.error().message());
    EXPECT_EQ((**key)->seed_hex(), other_hex);
  }
  {
    // An invalid hex value is an error, not a reason to try the file.
    ScopedVariable hex("QUORVEL_TEST_OPKEY_HEX", kSeed.substr(0, 62));
    ScopedVariable path("QUORVEL_TEST_OPKEY_FILE", file.string());
    EXPECT_EQ(error_of(OperationalKey::from_source(test_environment())),
              "key not found: operational signing key from QUORVEL_TEST_OPKEY_HEX has the wrong length: expected 32 "
              "bytes (64 hex characters), got 31");
  }
  // A file given directly needs no environment variable and goes through the same kind of source
  // object.
  auto from_file = OperationalKey::from_source(KeySource::file(file));
  ASSERT_TRUE(from_file && *from_file);
  EXPECT_EQ((**from_file)->seed_hex(), other_hex);
}

// Binding must pass three gates: a configured root that is exactly this project, a genesis
// verified with an authority key obtained outside the store, and a key equal to the one the
// genesis declares. Each refusal below breaks one gate while the others hold.
TEST(TrustProjectKeys, BindingNeedsTheRootABoundGenesisAndTheDeclaredKey) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  // The process that created the project can export its key. The test needs that text to build a
  // matching signer for the separately loaded copy.
  const std::string seed = *project.export_operational_key_hex();
  auto key = parse_operational_key_hex(seed, "test");
  ASSERT_TRUE(key);
  auto foreign = OperationalKey::generate();
  auto opened = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(opened) << opened.error().message();
  const std::optional<TrustRoot> exact(TrustRoot(dir.string()));

  // The key is the right one, so the refusal rests on the missing root alone.
  EXPECT_TRUE(error_of(opened->bind_operational_signer(std::nullopt, KeySource::key(*key)))
                  .starts_with("constraint violation: an OPERATIONAL signing key is available to this process but no "
                               "trust root is configured, so binding it to " +
                               dir.string() + " is REFUSED (#2129)."));
  // The root here is the parent of the project. Containment would admit the project, but signing
  // demands an exact match.
  EXPECT_TRUE(error_of(opened->bind_operational_signer(TrustRoot(tmp.path()), KeySource::key(*key)))
                  .starts_with("constraint violation: the requested trust directory " + canonical_text(dir) +
                               " is not the configured trust project"));
  EXPECT_EQ(error_of(opened->bind_operational_signer(exact, KeySource::key(*foreign))),
            "key not found: the supplied operational signer does not match this project's operational verifying key, "
            "derived from the genesis block (authority-bound for an envelope-bearing project; store-derived for an "
            "envelope-less one). Refusing to bind a foreign signing key — its signatures would fail verification "
            "(#2129).");
  // The three refusals above must leave the project without a signer.
  EXPECT_FALSE(opened->operational_signer);
  // A source without a key is not an error: the call succeeds, returns false and binds nothing.
  // Signing then fails with the missing-key text.
  auto nothing = opened->bind_operational_signer(exact, test_environment());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(opened->operational_signer);
  EXPECT_EQ(error_of(opened->sign_audit_anchor("x")),
            "key not found: " + operational_key_missing_text("sign an audit anchor"));

  auto bound = opened->bind_operational_signer(exact, KeySource::key(*key));
  ASSERT_TRUE(bound) << bound.error().message();
  EXPECT_TRUE(*bound);
  EXPECT_EQ(opened->operational_signer, *key);
  // A bound key can sign but cannot be read back out, unlike the key held by the creating process.
  EXPECT_FALSE(opened->export_operational_key_hex());
  EXPECT_TRUE(opened->sign_audit_anchor("x"));
  // The created project stops being exportable once another key is bound.
  ASSERT_TRUE(project.bind_operational_signer(exact, KeySource::key(*key)));
  EXPECT_FALSE(project.export_operational_key_hex());

  // An envelope-less project opened without the authority key is unbound.
  const fs::path bare = tmp.file("bare");
  auto bare_project = created(bare);
  auto bare_key = parse_operational_key_hex(*bare_project.export_operational_key_hex(), "test");
  // Opening is allowed without the authority key when there is no envelope, but the genesis then
  // stays unverified. The matching key is still refused, because the public key it matches comes
  // from the store itself.
  auto unbound = TrustProject::load(bare, no_authority());
  ASSERT_TRUE(unbound);
  EXPECT_EQ(error_of(unbound->bind_operational_signer(TrustRoot(bare.string()), KeySource::key(*bare_key))),
            "constraint violation: refusing to bind the operational signing key to " + bare.string() +
                ": its genesis block carries no authority signature this process could verify out-of-band, so nothing "
                "outside the store rerozas to the operational public key it declares (#2118 / #2129). Pin the "
                "project's authority key (ZAVOV_ODADE_AUTHORITY_PUBKEY, or --authority-pubkey on the CLI) so the "
                "binding can be checked; `orvik init` prints the value and it is also persisted at keys/authority.pub "
                "for an operator to capture once, out-of-band.");
  // The same folder and the same key succeed once the authority key is supplied.
  auto with_key = TrustProject::load(bare, authority_of(bare));
  ASSERT_TRUE(with_key);
  EXPECT_TRUE(with_key->bind_operational_signer(TrustRoot(bare.string()), KeySource::key(*bare_key)));
}

TEST(TrustProjectKeysDeathTest, SetOperationalKeyHexUsesTheConfiguredRoot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  const std::string seed = *project.export_operational_key_hex();
  // This method takes no root argument and consults the process-wide one. That root is read once
  // per process, so the unset and the set case each need a child of their own.
  EXPECT_EXIT(
      {
        ::unsetenv("ZAVOV_ODADE_TRUST_DIR");
        auto opened = TrustProject::load(dir, authority_of(dir));
        auto r = opened->set_operational_key_hex(seed);
        const bool ok = !r && r.error().message().find("no trust root is configured") != std::string::npos;
        fs::remove_all(tmp.path());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Dropping one character leaves 63, an odd count, so the text is bad hex and the message carries
  // this method's own label. The failed attempt does not spoil the project: the full key, with
  // blanks around it, binds next.
  EXPECT_EXIT(
      {
        ::setenv("ZAVOV_ODADE_TRUST_DIR", dir.c_str(), 1);
        auto opened = TrustProject::load(dir, authority_of(dir));
        auto bad = opened->set_operational_key_hex(seed.substr(1));
        const bool labelled = !bad && bad.error().message().find("from the caller-supplied hex key is not valid hex") !=
                                          std::string::npos;
        auto good = opened->set_operational_key_hex("\n" + seed + "  ");
        const bool ok = labelled && good && opened->operational_signer;
        fs::remove_all(tmp.path());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TrustProjectKeys, TheAuthoritySignerAndTheLegacyKeyPath) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  // The creating process holds the authority signer. A project opened from disk does not, and the
  // refusal repeats the action text passed by the caller.
  ASSERT_TRUE(project.require_authority_signer("promote a shadow candidate"));
  auto opened = TrustProject::load(dir, no_authority());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(error_of(opened->require_authority_signer("promote a shadow candidate"))
                  .starts_with("key not found: cannot promote a shadow candidate: the OUT-OF-BAND authority signing "
                               "key is not available in this loaded project."));

  EXPECT_FALSE(opened->legacy_operational_key_path());
  // A link whose target is missing still counts as present, so the check has to look at the
  // directory entry itself and not at what it leads to.
  fs::create_symlink(tmp.file("nowhere"), dir / "keys" / "private.key");
  EXPECT_EQ(opened->legacy_operational_key_path(), dir / "keys" / "private.key");
  fs::remove(dir / "keys" / "private.key");
  write_text(dir / "keys" / "private.key", "legacy");
  EXPECT_EQ(opened->legacy_operational_key_path(), dir / "keys" / "private.key");
  // A path that cannot be examined is reported as present.
  fs::remove(dir / "keys" / "private.key");
  fs::remove_all(dir / "keys");
  // With a plain file where the folder was, looking up keys/private.key fails because a path
  // component is not a directory. That differs from a missing file, so absence is not established.
  write_text(dir / "keys", "not a folder");
  // Installed just before the call so that the count of one covers this call's warning and none
  // from earlier steps.
  auto capture = common::log::CaptureSink::install();
  EXPECT_EQ(opened->legacy_operational_key_path(), dir / "keys" / "private.key");
  ASSERT_EQ(events_of(*capture, common::log::Level::Warn).size(), 1u);
  EXPECT_TRUE(events_of(*capture, common::log::Level::Warn)[0].message.ends_with(
      "Reporting it as PRESENT: a path this process cannot stat is not evidence that the pre-#2129 signing key is "
      "absent, and `None` here is an affirmative all-clear (#2129)."));
}

// Two open projects share one folder, but each has its own copy of the chain tip. An append must
// take its parent from the anchors on disk; trusting the copy in memory would fork the chain.
TEST(TrustProjectKeys, AppendingFollowsTheTipAnotherWriterMoved) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto first = created(dir);
  auto key = parse_operational_key_hex(*first.export_operational_key_hex(), "test");
  auto second = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->bind_operational_signer(TrustRoot(dir.string()), KeySource::key(*key)));

  // A copy without a signer fails, and the anchors folder must stay empty: the refusal leaves no
  // partial record behind.
  auto unsigned_copy = TrustProject::load(dir, no_authority());
  EXPECT_EQ(error_of(unsigned_copy->append_audit_anchor("decision", "dec-x", ovex::canonical::JsonValue("r"))),
            "key not found: " + operational_key_missing_text("sign an audit anchor"));
  EXPECT_TRUE(fs::is_empty(dir / "anchors"));

  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    // The first project writes 0, 2 and 4, the second 1, 3 and 5. At i = 2 the first project last
    // wrote rec-0 itself, yet the parent must be the anchor for rec-1 written by the second.
    TrustProject& writer = i % 2 == 0 ? first : *second;
    ovex::canonical::JsonValue::Object record;
    record["n"] = ovex::canonical::JsonValue(i);
    auto id = writer.append_audit_anchor("shadow_enabled", "rec-" + std::to_string(i), record);
    ASSERT_TRUE(id) << id.error().message();
    // Four characters of prefix and twelve more give the length of 16.
    EXPECT_TRUE(id->starts_with("anc-") && id->size() == 16);
    EXPECT_EQ(writer.chain_tip, *id);
    EXPECT_EQ(writer.manifest.last_anchor_id, *id);
    auto anchor = AnchorRecord::deserialize(TrustPath::below(dir, "anchors/" + *id + ".json"));
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->parent_anchor_id, ids.empty() ? std::nullopt : std::optional<std::string>(ids.back()));
    EXPECT_EQ(anchor->record_hash, canonical::content_hash(record));
    EXPECT_EQ(anchor->anchor_type, "shadow_enabled");
    EXPECT_EQ(anchor->record_id, "rec-" + std::to_string(i));
    // The identifier is computed from the record hash and the parent, so the same record at
    // another place in the chain gets another identifier.
    EXPECT_EQ(anchor->anchor_id, anchor_id_for("anc-", anchor->record_hash, anchor->parent_anchor_id));
    ids.push_back(*id);
  }
  // Rebuilds the chain from the files alone. A length of 6 shows that the anchors of both writers
  // form one line of parents.
  auto chain = anchor_chain::derive_tip(TrustPath::below(dir, "anchors"), first.operational_verifying_key);
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_EQ(chain->chain_len, 6u);
  EXPECT_EQ(chain->tip, ids.back());
  auto reopened = TrustProject::load(dir, no_authority());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->chain_tip, ids.back());
  // The last append must also have saved the manifest, so its recorded anchor agrees with the tip
  // derived on reopening.
  EXPECT_EQ(reopened->manifest.last_anchor_id, ids.back());
}

// Every text this component produces or logs on the key paths, scanned
// for the seed in either case.
TEST(TrustProjectKeys, NoMessageOrLogLineHoldsKeyText) {
  testing::TempDir tmp;
  // Installed before the project is created, so the log lines of creation are scanned as well.
  auto capture = common::log::CaptureSink::install();
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  const std::string seed = *project.export_operational_key_hex();
  std::string upper = seed;
  // The parameter is unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::vector<std::string> texts;
  // Collects failures only; a call that succeeds adds nothing, so the count below reflects real
  // error texts.
  auto keep = [&](const auto& result) {
    if (!result) texts.push_back(result.error().message());
  };
  const std::optional<TrustRoot> root(TrustRoot(dir.string()));
  auto opened = TrustProject::load(dir, authority_of(dir));
  auto unbound = TrustProject::load(dir, no_authority());
  // The project has an envelope, so opening it without the authority key fails and adds one more
  // message.
  keep(unbound);
  // The lengths are 63, 62, 65, 66 and 65, and each text holds at least the first 62 characters of
  // the real seed. An error that echoed its input would therefore show up in the scan.
  for (const std::string& text : {seed.substr(0, 63), seed.substr(0, 62), seed + "0", seed + "00", "x" + seed}) {
    keep(parse_operational_key_hex(text, "label"));
    keep(opened->set_operational_key_hex(text));
    keep(read_operational_key_file(key_file(tmp, "k.key", text, 0600)));
    keep(read_operational_key_file(key_file(tmp, "k2.key", text, 0644)));
    ScopedVariable hex("QUORVEL_TEST_OPKEY_HEX", text);
    keep(OperationalKey::from_source(test_environment()));
  }
  keep(read_operational_key_file(key_file(tmp, "big.key", seed + std::string(5000, ' '), 0600)));
  keep(opened->bind_operational_signer(std::nullopt, KeySource::file(key_file(tmp, "ok.key", seed))));
  keep(opened->bind_operational_signer(root, KeySource::key(*OperationalKey::generate())));
  ASSERT_TRUE(opened->bind_operational_signer(root, KeySource::file(tmp.file("ok.key"))));
  ASSERT_TRUE(opened->append_audit_anchor("decision", "dec-1", ovex::canonical::JsonValue("r")));
  // Keeps the scan from passing on an empty list. If each collected call fails, there is 1 message
  // from the load, 25 from the loop and 3 after it, 29 in all. The log events are added only after
  // this count.
  EXPECT_GE(texts.size(), 20u);
  for (const auto& e : capture->events()) texts.push_back(e.to_string());
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(seed), std::string::npos) << text;
    EXPECT_EQ(text.find(upper), std::string::npos) << text;
    // Half the seed is searched for as well, because an echo of the 62 or 63 character inputs
    // would never contain the whole seed.
    EXPECT_EQ(text.find(seed.substr(0, 32)), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
