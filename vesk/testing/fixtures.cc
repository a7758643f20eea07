#include "vesk/testing/fixtures.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>

#include "core/utf.h"
#include "platform/windows/regkey.h"
#include "settings/store.h"
#include "winsim/accounts/accounts.h"
#include "winsim/netapi/profiles.h"

namespace vesk::testing {
namespace {

std::u16string Wide(const std::string& s) { return core::Utf8ToUtf16(s); }

}  // namespace

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(OSTREL_VESK_TESTDATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string AddUserWithProfile(const std::string& name, std::optional<uid_t> uid) {
  winsim::accounts::NewUser user;
  user.name = name;
  auto made = winsim::accounts::CreateUser(user);
  EXPECT_TRUE(made.ok()) << made.error().text();
  if (uid) {
    EXPECT_TRUE(winsim::accounts::BindUid(name, *uid).ok());
  }
  auto sid = winsim::CreateUserProfile(name);
  EXPECT_TRUE(sid.ok()) << sid.error().text();
  return sid.value_or("");
}

void MarkOwned(const std::string& account, const std::string& cloud_user) {
  EXPECT_TRUE(settings::SetSetting("user-ours-" + account, false, cloud_user).ok());
}

LoggedOn::LoggedOn(const std::string& sid) {
  auto profile = windows::FindUserProfilePath(sid);
  EXPECT_TRUE(profile.ok());
  windows::RegistryPrivilegeElevation privileges;
  EXPECT_TRUE(privileges.Gain({"SeBackupPrivilege", "SeRestorePrivilege"}).ok());
  auto st = hive_.Load(profile.value_or("") + "\\NTUSER.DAT", winapi::kHKEYUsers, sid);
  EXPECT_TRUE(st.ok()) << st.error().text();
}

LoggedOn::~LoggedOn() {
  windows::RegistryPrivilegeElevation privileges;
  EXPECT_TRUE(privileges.Gain({"SeBackupPrivilege", "SeRestorePrivilege"}).ok());
  hive_.Dispose();
}

namespace {

template <typename F>
auto WithUserKey(const std::string& sid, const std::string& path, bool create, F f)
    -> decltype(f(std::declval<windows::RegKey&>())) {
  windows::UserRegistry user;
  auto st = user.Load(sid);
  EXPECT_TRUE(st.ok()) << st.error().text();
  auto key = create ? windows::RegKey::Create(user.Key(), Wide(path), KEY_ALL_ACCESS)
                    : windows::RegKey::Open(user.Key(), Wide(path), KEY_ALL_ACCESS);
  if (!key.ok()) {
    windows::RegKey none;
    return f(none);
  }
  return f(*key);
}

}  // namespace

std::optional<std::string> UserString(const std::string& sid, const std::string& key,
                                      const std::string& value) {
  return WithUserKey(sid, key, false, [&](windows::RegKey& k) -> std::optional<std::string> {
    if (k.get() == nullptr) return std::nullopt;
    auto v = k.ReadString(Wide(value).c_str());
    return v.ok() ? std::optional<std::string>(*v) : std::nullopt;
  });
}

std::optional<uint32_t> UserDword(const std::string& sid, const std::string& key,
                                  const std::string& value) {
  return WithUserKey(sid, key, false, [&](windows::RegKey& k) -> std::optional<uint32_t> {
    if (k.get() == nullptr) return std::nullopt;
    auto v = k.ReadDword(Wide(value).c_str());
    return v.ok() ? std::optional<uint32_t>(*v) : std::nullopt;
  });
}

std::vector<std::string> UserValueNames(const std::string& sid, const std::string& key) {
  return WithUserKey(sid, key, false, [&](windows::RegKey& k) {
    std::vector<std::string> names;
    for (DWORD i = 0; k.get() != nullptr; ++i) {
      WCHAR name[256];
      DWORD n = 256;
      if (RegEnumValueW(k.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.push_back(core::Utf16ToUtf8(std::u16string(name, n)));
    }
    return names;
  });
}

std::vector<std::string> UserSubkeys(const std::string& sid, const std::string& key) {
  return WithUserKey(sid, key, false, [&](windows::RegKey& k) {
    std::vector<std::string> names;
    for (DWORD i = 0; k.get() != nullptr; ++i) {
      WCHAR name[256];
      DWORD n = 256;
      if (RegEnumKeyExW(k.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.push_back(core::Utf16ToUtf8(std::u16string(name, n)));
    }
    return names;
  });
}

void SetUserString(const std::string& sid, const std::string& key, const std::string& value,
                   const std::string& data) {
  WithUserKey(sid, key, true, [&](windows::RegKey& k) {
    EXPECT_TRUE(k.WriteString(Wide(value).c_str(), data).ok());
    return 0;
  });
}

void SetUserDword(const std::string& sid, const std::string& key, const std::string& value,
                  uint32_t data) {
  WithUserKey(sid, key, true, [&](windows::RegKey& k) {
    EXPECT_TRUE(k.WriteDword(Wide(value).c_str(), data).ok());
    return 0;
  });
}

std::vector<std::string> RootThumbprints() {
  std::vector<std::string> out;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT");
  if (store == nullptr) return out;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    unsigned char digest[20];
    unsigned int n = 0;
    EVP_Digest(c->pbCertEncoded, c->cbCertEncoded, digest, &n, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned char b : digest) {
      hex.push_back("0123456789abcdef"[b >> 4]);
      hex.push_back("0123456789abcdef"[b & 15]);
    }
    out.push_back(hex);
  }
  CertCloseStore(store, 0);
  return out;
}

}  // namespace vesk::testing
