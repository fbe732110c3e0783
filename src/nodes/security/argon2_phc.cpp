/*
 * Reads and writes password hashes in the PHC string format and computes them with libargon2. Text
 * goes through parse, which checks the syntax and splits it into fields; verify then interprets
 * those fields, bounds the costs, recomputes the output and compares. hash goes the other way with
 * fixed costs and writes a complete string. Both end in run, whose block memory comes from a
 * per-thread buffer through the allocate and free callbacks.
 */
#include "nodes/security/argon2_phc.hpp"

#include <argon2.h>
#include <openssl/crypto.h>

#include <charconv>
#include <cstdlib>
#include <vector>

namespace quorvel::nodes::security::argon2_phc {

namespace {

// A character's position is its 6-bit value: 'A' is 0, 'a' 26, '0' 52, '/' 63. Decoding and
// encoding both rely on this order.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_value_char(char c) { return is_b64_char(c) || c == '.' || c == '-'; }

// Gives at least one piece, even for empty text, and keeps empty pieces: "a$$b" becomes "a", ""
// and "b". The pieces are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<std::uint32_t> decimal(std::string_view text) {
  // Ten digits are enough for 4294967295, the largest value accepted. A longer text is refused
  // even if it only has leading zeros.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end pointer test refuses trailing characters such as "19x", which from_chars would
  // otherwise read as 19.
  if (ec != std::errc() || p != text.data() + text.size() || v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

struct Costs {
  std::uint32_t m = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
};

// Reads a list such as "m=19456,t=2,p=1" in any order. The upper limits are enforced here, before
// memory is requested; values that are too low are left for argon2_ctx to refuse.
Result<Costs, std::string> read_costs(std::string_view params) {
  Costs c;
  bool have_m = false, have_t = false, have_p = false;
  if (!params.empty()) {
    for (const std::string_view pair : split(params, ',')) {
      // Without '=', eq is npos and eq + 1 wraps to 0, so name and value are both the whole pair;
      // a bare "m" then fails as not decimal.
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      const auto value = decimal(pair.substr(eq + 1));
      // Comes before the value test so that a non-numeric value under another name does not fail
      // the string.
      if (name != "m" && name != "t" && name != "p") continue;  // keyid, data: not used here
      if (!value) return Err("parameter " + std::string(name) + " is not a decimal number");
      if (name == "m") c.m = *value, have_m = true;
      if (name == "t") c.t = *value, have_t = true;
      if (name == "p") c.p = *value, have_p = true;
    }
  }
  if (!have_m || !have_t || !have_p) return Err(std::string("parameters m, t and p are required"));
  if (c.m > kMaxMemoryKib) return Err("memory cost " + std::to_string(c.m) + " KiB is above the limit of 262144");
  if (c.t > kMaxPasses) return Err("time cost " + std::to_string(c.t) + " is above the limit of 10");
  if (c.p > kMaxLanes) return Err("parallelism " + std::to_string(c.p) + " is above the limit of 16");
  return c;
}

// Argon2's block memory, kept per thread up to kCachedBytes: a fresh 19 MiB
// mapping for every hash costs thousands of page faults, which the reuse
// saves. libargon2 wipes the blocks before handing them back, so nothing of
// a password stays in the kept buffer.
constexpr std::size_t kCachedBytes = std::size_t{32} << 20;

// lent is true while libargon2 holds data. size is 0 whenever data is null, and the destructor
// frees the buffer when the thread ends.
struct BlockCache {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool lent = false;
  ~BlockCache() { std::free(data); }
};
thread_local BlockCache block_cache;

int allocate_blocks(std::uint8_t** memory, std::size_t bytes) {
  BlockCache& c = block_cache;
  // A request that is too large, or that arrives while the buffer is lent, gets its own malloc
  // below.
  if (bytes <= kCachedBytes && !c.lent) {
    // Grows the buffer by free and malloc, as the old contents need not be carried over. If malloc
    // fails, the state falls back to empty and the plain allocation below is tried.
    if (c.size < bytes) {
      std::free(c.data);
      c.data = static_cast<std::uint8_t*>(std::malloc(bytes));
      c.size = c.data != nullptr ? bytes : 0;
    }
    if (c.data != nullptr) {
      c.lent = true;
      *memory = c.data;
      return ARGON2_OK;
    }
  }
  *memory = static_cast<std::uint8_t*>(std::malloc(bytes));
  return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void free_blocks(std::uint8_t* memory, std::size_t) {
  BlockCache& c = block_cache;
  // The address tells a lent buffer from a plain allocation, so this must run on the thread that
  // allocated. A lent buffer is kept for the next hash rather than freed.
  if (memory != nullptr && memory == c.data) {
    c.lent = false;
    return;
  }
  std::free(memory);
}

// Computes outlen raw bytes, or returns libargon2's message for the error.
Result<std::string, std::string> run(argon2_type type, std::uint32_t version, const Costs& c,
                                     std::string_view password, const std::string& salt, std::size_t outlen) {
  std::string out(outlen, '\0');
  // The context wants a writable pointer, so the password is copied; the copy is wiped below.
  std::string pwd(password);
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(out.data());
  ctx.outlen = static_cast<uint32_t>(outlen);
  ctx.pwd = reinterpret_cast<uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = c.t;
  ctx.m_cost = c.m;
  ctx.lanes = c.p;
  // The thread count affects speed alone, while the lane count is part of the result.
  ctx.threads = c.p;
  ctx.version = version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ctx.allocate_cbk = &allocate_blocks;
  ctx.free_cbk = &free_blocks;
  const int rc = argon2_ctx(&ctx, type);
  // Runs before the result is tested, so the copy is wiped on failure too.
  OPENSSL_cleanse(pwd.data(), pwd.size());
  if (rc != ARGON2_OK) return Err(std::string(argon2_error_message(rc)));
  return out;
}

}  // namespace

std::optional<std::string> b64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character carries 6 bits, too few for a byte, so no encoding has this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    if (!is_b64_char(c)) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    bits += 6;
    // "TWFu" yields 24 bits and the bytes "Man"; "TWE" yields 18 bits, of which 16 become "Ma" and
    // the last 2 are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string b64_encode(std::string_view bytes) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : bytes) {
    // The cast stops bytes from 0x80 up being sign-extended over the bits already collected where
    // char is signed.
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // Fills the last group with zero bits and adds no padding: "Ma" leaves 0001, which becomes
  // 000100, or 'E', giving "TWE".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

// Checks the text as written, not the decoded bytes. '.' and '-' pass here though b64_decode
// refuses them, so a salt accepted by parse can still be refused by verify.
Result<void, std::string> check_salt_field(std::string_view salt) {
  if (salt.size() < 4) return Err(std::string("salt is too short (at least 4 characters)"));
  if (salt.size() > 64) return Err(std::string("salt is too long (at most 64 characters)"));
  for (const char c : salt) {
    if (!is_value_char(c)) return Err(std::string("salt holds a character outside [A-Za-z0-9/+.-]"));
  }
  return {};
}

// Checks syntax only; whether the algorithm, version and costs are usable is up to verify. After
// the identifier, i moves past each optional field that is present, in the order version,
// parameters, salt, output.
Result<PhcString, std::string> parse(std::string_view text) {
  if (text.empty() || text.front() != '$') return Err(std::string("a PHC string begins with '$'"));
  const auto fields = split(text.substr(1), '$');
  PhcString out;
  std::size_t i = 0;
  const std::string_view id = fields[i++];
  if (id.empty() || id.size() > 32) return Err(std::string("the identifier must have 1 to 32 characters"));
  for (const char c : id) {
    if (!is_id_char(c)) return Err(std::string("the identifier holds a character outside [a-z0-9-]"));
  }
  out.id = std::string(id);
  // Must be tested before the parameters, because "v=19" also contains '=' and would be taken for
  // one.
  if (i < fields.size() && fields[i].starts_with("v=")) {
    const std::string_view v = fields[i++].substr(2);
    if (!decimal(v)) return Err(std::string("the version is not a decimal number"));
    out.version = std::string(v);
  }
  // '=' is what tells parameters from a salt, which may not contain it.
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    const std::string_view params = fields[i++];
    for (const std::string_view pair : split(params, ',')) {
      const std::size_t eq = pair.find('=');
      // Also refuses a trailing comma: "m=1," splits into "m=1" and an empty pair.
      if (eq == std::string_view::npos || eq == 0) return Err(std::string("a parameter is not name=value"));
      for (const char c : pair.substr(0, eq)) {
        if (!is_id_char(c)) return Err(std::string("a parameter name holds a character outside [a-z0-9-]"));
      }
      for (const char c : pair.substr(eq + 1)) {
        if (!is_value_char(c)) return Err(std::string("a parameter value holds an invalid character"));
      }
    }
    out.params = std::string(params);
  }
  if (i < fields.size()) {
    auto ok = check_salt_field(fields[i]);
    if (!ok) return Err(std::move(ok).error());
    out.salt = std::string(fields[i++]);
  }
  if (i < fields.size()) {
    const std::string_view h = fields[i++];
    // The decoded bytes are discarded and the text is stored. verify relies on this check, as it
    // decodes the text again without testing the result.
    if (!b64_decode(h)) return Err(std::string("the output is not valid Base64"));
    out.hash = std::string(h);
  }
  if (i < fields.size()) return Err(std::string("too many fields"));
  return out;
}

Result<std::string, std::string> hash(std::string_view password, std::string_view salt_field) {
  const auto salt = b64_decode(salt_field);
  if (!salt) return Err(std::string("salt is not valid unpadded Base64"));
  // Counts decoded bytes: 11 characters carry 66 bits and give the 8 bytes needed, while 10 give
  // only 7.
  if (salt->size() < ARGON2_MIN_SALT_LENGTH) {
    return Err("salt too short: " + std::to_string(salt->size()) + " bytes, at least 8 required");
  }
  auto out = run(Argon2_id, ARGON2_VERSION_13, Costs{kMemoryKib, kPasses, kLanes}, password, *salt, kOutputLen);
  if (!out) return Err(std::move(out).error());
  // The costs and version are spelled out here, so they must change together with kMemoryKib,
  // kPasses, kLanes and the version passed to run; otherwise verify would recompute with other
  // settings.
  return "$argon2id$v=19$m=19456,t=2,p=1$" + std::string(salt_field) + "$" + b64_encode(*out);
}

// An error means the string cannot be checked; false means a wrong password, or a string without
// salt or output.
Result<bool, std::string> verify(std::string_view password, const PhcString& phc) {
  argon2_type type;
  if (phc.id == "argon2id") {
    type = Argon2_id;
  } else if (phc.id == "argon2i") {
    type = Argon2_i;
  } else if (phc.id == "argon2d") {
    type = Argon2_d;
  } else {
    return Err("unsupported algorithm '" + phc.id + "'");
  }
  std::uint32_t version = ARGON2_VERSION_13;
  if (phc.version) {
    const auto v = decimal(*phc.version);
    // The text holds decimal numbers while libargon2 names its versions in hex: 16 is 0x10 and 19
    // is 0x13.
    if (!v || (*v != 16 && *v != 19)) return Err("unsupported version " + *phc.version);
    version = *v == 16 ? ARGON2_VERSION_10 : ARGON2_VERSION_13;
  }
  auto costs = read_costs(phc.params);
  if (!costs) return Err(std::move(costs).error());
  if (!phc.salt || !phc.hash) return false;
  const auto salt = b64_decode(*phc.salt);
  if (!salt) return Err(std::string("salt is not valid Base64"));
  const auto expected = b64_decode(*phc.hash);
  if (expected->size() < ARGON2_MIN_OUTLEN) return Err(std::string("output is too short"));
  // The stored output sets the length. Argon2 mixes the length into its result, so a longer output
  // cannot just be cut to fit.
  auto computed = run(type, version, *costs, password, *salt, expected->size());
  if (!computed) return Err(std::move(computed).error());
  // Takes the same time wherever the first difference lies, so timing does not reveal how many
  // leading bytes matched.
  return CRYPTO_memcmp(computed->data(), expected->data(), expected->size()) == 0;
}

}  // namespace quorvel::nodes::security::argon2_phc
