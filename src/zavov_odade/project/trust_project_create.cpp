// TrustProject::create: the tree built in a staging folder and committed
// with one rename, under an exclusive lock of the parent folder.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/utf8.hpp"
#include "zavov_odade/genesis.hpp"
#include "zavov_odade/project/trust_project.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using Error = TrustDirectoryError;

// Relative to the staging folder and made in this order by fill_staging. "mirror" stands before
// its three subfolders because a folder's parent has to exist by the time the folder itself is
// made.
constexpr const char* kRecordFolders[] = {"decisions", "milestones", "anchors",   "chains",
                                          "delegates", "holds",      "mirror",    "mirror/execution",
                                          "mirror/escalation", "mirror/intervention", "keys"};

Error ovex_error(std::string text) { return Error(Error::Ovex{std::move(text)}); }

// For message text only; system calls get the path's own bytes, since the lossy conversion may not
// name the same file.
std::string shown(const fs::path& p) { return common::lossy_utf8(p.native()); }

// An open descriptor, closed when it goes.
class Fd {
 public:
  // Takes ownership of whatever open() returned, -1 included, so the caller can build the object
  // first and test get() afterwards.
  explicit Fd(int fd) noexcept : fd_(fd) {}
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    // A failed open leaves -1 here, which is nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Where the target goes: its parent folder and its last component.
struct Placement {
  fs::path parent;  // "" for a bare name: the working directory
  fs::path name;
  // Sits beside the target in the same parent, so the commit is a rename within one folder.
  std::string staging_name;
};

// Splits the path without touching the disk. For "a/b/" the parent is "a", the name "b" and the
// staging name ".b.creating"; a bare "b" gives an empty parent.
Result<Placement, Error> place(const fs::path& trust_dir) {
  fs::path target = trust_dir;
  // "a/b/" names b, as "a/b" does.
  while (target.has_relative_path() && !target.has_filename()) target = target.parent_path();
  // An empty path and "/" both end here: neither has a last component that a staging folder could
  // be renamed to.
  if (!target.has_relative_path()) return Err(Error::io("trust directory has no parent for staging"));
  Placement out{target.parent_path(), target.filename(), {}};
  const std::string& name = out.name.native();
  // The names "." and ".." and names that are not UTF-8 fall back to "trust", which gives
  // ".trust.creating". The target name itself is kept as it was.
  const bool normal = name != "." && name != "..";
  out.staging_name = "." + (normal && common::is_valid_utf8(name) ? name : std::string("trust")) + ".creating";
  return out;
}

// Follows links, and reads any stat failure as absent. A dangling link at the target therefore
// passes this test, and it is the no-replace rename in create that refuses it.
bool exists_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

Error already_exists(const fs::path& trust_dir) {
  return Error::io("trust directory already exists: " + shown(trust_dir));
}

// A leftover staging folder is this user's plain folder from an earlier,
// interrupted creation: its content is not carried into a new project.
// Anything else there (a link, a file, another user's folder) is refused
// rather than removed or entered.
Result<void, Error> clear_staging(int parent_fd, const fs::path& parent, const std::string& staging_name) {
  struct stat st {};
  // Looks at the entry itself through the locked parent's descriptor; following a link here would
  // judge the link's target instead of the link.
  if (::fstatat(parent_fd, staging_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing left over is the usual case and counts as success. Any other error stops the
    // creation, as the state of the name is unknown.
    if (errno == ENOENT) return {};
    return Err(Error::os(errno));
  }
  const fs::path staging = parent / staging_name;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Err(Error::io("staging folder " + shown(staging) +
                         " is not a plain folder of this user; refusing to reuse or remove it"));
  }
  // The removal reports nothing back, so the second fstatat decides whether it worked. An entry
  // that is still there ends the creation with a clear message instead of a bare EEXIST from
  // mkdirat.
  remove_path_best_effort(TrustPath::below(parent, staging_name));
  if (::fstatat(parent_fd, staging_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return Err(Error::io("staging folder " + shown(staging) + " left by an earlier creation cannot be removed"));
  }
  return {};
}

// Steps 6 to 15 into the staging folder.
Result<ovex::chain::TulmChain, Error> fill_staging(const fs::path& staging, const OperationalKey& operational,
                                                   const ovex::KeyPair& authority, const std::string& project_name,
                                                   const std::string& author, const GenesisBlock& genesis,
                                                   const std::optional<ConstraintEnvelope>& envelope,
                                                   ProjectManifest& manifest) {
  for (const char* folder : kRecordFolders) QV_TRY(locking::create_dir(TrustPath::below(staging, folder)));
  // Best effort: the keys folder never holds a private key.
  (void)::chmod((staging / "keys").c_str(), 0700);
  // Only the public halves of both key pairs go to disk. The private halves stay in memory, in the
  // signers that create puts into the returned project.
  QV_TRY(locking::atomic_write(TrustPath::below(staging, "keys/public.key"),
                               operational.key_pair().public_key_hex()));
  QV_TRY(locking::atomic_write(TrustPath::below(staging, "keys/authority.pub"), authority.public_key_hex()));
  // Files are already in the staging folder at this point; the Discard guard in create removes
  // them when this error is returned.
  if (project_name.empty()) return Err(ovex_error("organization ID must not be empty"));

  ovex::chain::TulmChain chain(operational.key_pair());
  chain.set_genesis(genesis);
  // The chain signs the genesis with the operational key it was built from, so set_genesis has to
  // come first. This is separate from the authority's signature, which is written to
  // genesis-authority.sig below.
  if (auto signed_chain = chain.sign_genesis(); !signed_chain) return Err(ovex_error(signed_chain.error().message()));

  QV_TRY(write_genesis(TrustPath::below(staging, "genesis.json"), genesis));
  // load checks this signature against an authority key obtained from outside the folder when it
  // opens a project with an envelope.
  QV_TRY_ASSIGN(std::string genesis_signature, sign_genesis_block(authority, genesis));
  QV_TRY(locking::atomic_write(TrustPath::below(staging, "genesis-authority.sig"), genesis_signature));
  // Without an envelope neither of its two files is written, and load takes that absence as an
  // envelope-less project.
  if (envelope) {
    QV_TRY(write_constraint_envelope(TrustPath::below(staging, "constraint-envelope.json"), *envelope));
    QV_TRY_ASSIGN(std::string envelope_signature, sign_envelope(authority, *envelope));
    QV_TRY(locking::atomic_write(TrustPath::below(staging, "constraint-envelope.sig"), envelope_signature));
  }
  // Filled through the reference so that the returned project holds the same manifest that was
  // written to disk.
  manifest = ProjectManifest::create(project_name, author);
  QV_TRY(write_manifest(TrustPath::below(staging, "manifest.json"), manifest));
  return chain;
}

// Called once per creation, because created_at is the current time: the block that is signed, the
// one written and the one returned must be the same object.
GenesisBlock new_genesis(const std::string& project_name, const OperationalKey& operational) {
  GenesisBlock genesis;
  genesis.org_id = project_name;
  genesis.public_key_hex = operational.key_pair().public_key_hex();
  genesis.created_at = UtcDateTime::from_system(std::chrono::system_clock::now());
  genesis.constraints.max_context_tokens = 16384;
  genesis.constraints.allow_network = true;
  genesis.constraints.allow_filesystem = false;
  genesis.constraints.allow_code_execution = false;
  genesis.constraints.allow_state_mutation = true;
  genesis.constraints.allow_delegation = false;
  genesis.constraints.reasoning_required = false;
  return genesis;
}

}  // namespace

// Takes the lock, builds under the staging name and renames at the end, so another process sees
// either no project at the target or a complete one. An existing target is an error and is left
// untouched.
Result<TrustProject, Error> TrustProject::create(const fs::path& trust_dir, std::string project_name,
                                                 std::string author, std::optional<ConstraintEnvelope> envelope) {
  QV_TRY_ASSIGN(Placement placement, place(trust_dir));
  // An early answer, given before folders are made, keys generated or the lock waited for. It is
  // repeated under the lock, where the result can be relied on against other creators.
  if (exists_following(trust_dir)) return Err(already_exists(trust_dir));

  // The parent must exist to be locked; its missing ancestors are made
  // here rather than with the staging folder.
  const fs::path parent = placement.parent.empty() ? fs::path(".") : placement.parent;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Err(Error::os(ec.value()));
  // The lock belongs to this open folder and ends when parent_fd closes. parent_fd is declared
  // before the Discard guard and so destroyed after it, which keeps the cleanup of a failed
  // creation under the lock.
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0) return Err(Error::os(errno));
  // flock waits as long as another creator holds the folder. A signal can interrupt that wait with
  // EINTR, which is no failure, so the call is made again.
  while (::flock(parent_fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Err(Error::os(errno));
  }
  // Under the lock: a creator that finished meanwhile is met here.
  if (exists_following(trust_dir)) return Err(already_exists(trust_dir));

  QV_TRY_ASSIGN(SharedOperationalKey operational, OperationalKey::generate());
  auto authority_pair = ovex::KeyPair::generate();
  if (!authority_pair) return Err(ovex_error(authority_pair.error().message()));
  auto authority = std::make_shared<const ovex::KeyPair>(std::move(authority_pair).value());

  QV_TRY(clear_staging(parent_fd.get(), placement.parent, placement.staging_name));
  // Fails with EEXIST if something took the name after clear_staging, so the tree is never built
  // in a folder this call did not make.
  if (::mkdirat(parent_fd.get(), placement.staging_name.c_str(), 0777) != 0) return Err(Error::os(errno));
  const fs::path staging = placement.parent / placement.staging_name;
  // Removes the staging folder on every early return up to the rename. It holds references into
  // placement, which must therefore outlive it.
  struct Discard {
    const fs::path& parent;
    const std::string& name;
    bool armed = true;
    ~Discard() {
      if (armed) remove_path_best_effort(TrustPath::below(parent, name));
    }
  } discard{placement.parent, placement.staging_name};

  const GenesisBlock genesis = new_genesis(project_name, *operational);
  ProjectManifest manifest;
  QV_TRY_ASSIGN(ovex::chain::TulmChain chain,
                fill_staging(staging, *operational, *authority, project_name, author, genesis, envelope, manifest));

  if (::fsync(parent_fd.get()) != 0) return Err(Error::os(errno));
  // Both names are resolved against the locked descriptor, not the path. RENAME_NOREPLACE makes
  // the kernel refuse an existing target, even one put there by a process that ignores the lock.
  if (::renameat2(parent_fd.get(), placement.staging_name.c_str(), parent_fd.get(), placement.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    // Saved at once, because later calls may overwrite errno.
    const int e = errno;
    if (e == EEXIST || e == ENOTEMPTY) return Err(already_exists(trust_dir));
    return Err(Error::os(e));
  }
  // The staging name is gone after the rename, so there is nothing left to discard. Errors after
  // this point leave the committed project in place, and a second create then reports that it
  // already exists.
  discard.armed = false;
  // The rename is the commit; its folder entry must reach the disk before
  // the project is handed out.
  if (::fsync(parent_fd.get()) != 0) return Err(Error::os(errno));

  auto verifying = ovex::VerifyingKey::from_bytes(operational->public_key());
  if (!verifying) return Err(ovex_error(verifying.error()));
  std::shared_ptr<StrictEnforcer> enforcer;
  // Built before the envelope is moved into the project below. Without an envelope the enforcer
  // stays null.
  if (envelope) {
    QV_TRY_ASSIGN(enforcer, StrictEnforcer::create(*envelope));
  }

  // Unlike a loaded project, this one holds both signers and the signed chain. The operational key
  // is exportable because it was generated here and its private half is in no file, and
  // genesis_bound is true because this call signed the genesis with the authority key.
  return TrustProject{
      .trust_dir = trust_dir,
      .manifest = std::move(manifest),
      .genesis = genesis,
      .operational_verifying_key = std::move(verifying).value(),
      .envelope = std::move(envelope),
      .enforcer = std::move(enforcer),
      .shadow = std::nullopt,
      .chain_tip = std::nullopt,
      .trust_chain = std::move(chain),
      .posture_store = std::make_shared<ovex::posture::InMemoryPostureStore>(),
      .write_mutex = std::make_shared<std::mutex>(),
      .operational_signer = std::move(operational),
      .authority_signer = std::move(authority),
      .operational_key_exportable = true,
      .genesis_bound = true,
  };
}

}  // namespace quorvel::zavov_odade
