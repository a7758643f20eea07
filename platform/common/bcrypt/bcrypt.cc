#include "platform/common/bcrypt/bcrypt.h"

#include <cstring>

#ifdef _WIN32
// Windows has no bcrypt password hashing of its own; the Windows build links one in here.
#else
#include <crypt.h>
#endif

namespace common {
namespace {

bool IsBcrypt(std::string_view hash) {
  return hash.size() > 4 && (hash.substr(0, 4) == "$2a$" || hash.substr(0, 4) == "$2b$" ||
                             hash.substr(0, 4) == "$2y$");
}

// Comparison whose time does not depend on where the texts first differ.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

#ifdef _WIN32
std::string Crypt(const std::string&, const std::string&) { return ""; }
std::string Salt(int) { return ""; }
#else
// The hash of `password` with the setting (algorithm, cost and salt) of `setting`; "" when it
// cannot be made.
std::string Crypt(const std::string& password, const std::string& setting) {
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* hash = crypt_rn(password.c_str(), setting.c_str(), &data, sizeof data);
  std::string out = hash != nullptr && hash[0] != '*' ? hash : "";
  explicit_bzero(&data, sizeof data);
  return out;
}
std::string Salt(int cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) ==
      nullptr) {
    return "";
  }
  return salt;
}
#endif

}  // namespace

bool CheckBcryptHash(std::string_view password, std::string_view hash) {
  if (!IsBcrypt(hash) || password.find('\0') != std::string_view::npos ||
      hash.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string computed = Crypt(std::string(password), std::string(hash));
  return !computed.empty() && SameText(computed, hash);
}

core::Result<std::string> BcryptHash(std::string_view password, int cost) {
  if (cost < 4 || cost > 31) return core::Error("a bcrypt cost is from 4 to 31");
  if (password.find('\0') != std::string_view::npos) {
    return core::Error("a password cannot hold a NUL character");
  }
  std::string salt = Salt(cost);
  if (salt.empty()) return core::Error("making a bcrypt salt failed");
  std::string hash = Crypt(std::string(password), salt);
  if (hash.empty()) return core::Error("bcrypt hashing failed");
  return hash;
}

}  // namespace common
