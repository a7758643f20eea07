#include "winsim/dpapi/dpapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "winsim/core/kernel.h"
#include "winsim/dpapi/api.h"
#include "winsim/security/security.h"
#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  bool ok = false;
  DWORD error = 0;
  Bytes data;
};

Outcome ClassicProtect(const std::string& text, const std::string& entropy = "") {
  DATA_BLOB in{static_cast<DWORD>(text.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB ent{static_cast<DWORD>(entropy.size()),
                reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
  DATA_BLOB out{};
  Outcome o;
  o.ok = CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &ent, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out) == TRUE;
  o.error = o.ok ? 0 : GetLastError();
  if (o.ok) {
    o.data.assign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
  }
  return o;
}

Outcome ClassicUnprotect(Bytes blob, const std::string& entropy = "") {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB ent{static_cast<DWORD>(entropy.size()),
                reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
  DATA_BLOB out{};
  Outcome o;
  o.ok = CryptUnprotectData(&in, nullptr, entropy.empty() ? nullptr : &ent, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out) == TRUE;
  o.error = o.ok ? 0 : GetLastError();
  if (o.ok) {
    o.data.assign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
  }
  return o;
}

Outcome NcryptProtect(const std::string& text) {
  NCRYPT_DESCRIPTOR_HANDLE d = nullptr;
  Outcome o;
  SECURITY_STATUS st = NCryptCreateProtectionDescriptor(u"LOCAL=user", 0, &d);
  if (st != ERROR_SUCCESS) {
    o.error = static_cast<DWORD>(st);
    return o;
  }
  BYTE* blob = nullptr;
  ULONG size = 0;
  st = NCryptProtectSecret(d, NCRYPT_SILENT_FLAG, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<ULONG>(text.size()), nullptr, nullptr, &blob, &size);
  NCryptCloseProtectionDescriptor(d);
  o.ok = st == ERROR_SUCCESS;
  o.error = static_cast<DWORD>(st);
  if (o.ok) {
    o.data.assign(blob, blob + size);
    LocalFree(blob);
  }
  return o;
}

Outcome NcryptUnprotect(const Bytes& blob) {
  BYTE* data = nullptr;
  ULONG size = 0;
  Outcome o;
  SECURITY_STATUS st =
      NCryptUnprotectSecret(nullptr, NCRYPT_SILENT_FLAG, blob.data(),
                            static_cast<ULONG>(blob.size()), nullptr, nullptr, &data, &size);
  o.ok = st == ERROR_SUCCESS;
  o.error = static_cast<DWORD>(st);
  if (o.ok) {
    o.data.assign(data, data + size);
    LocalFree(data);
  }
  return o;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

using ProtectFn = Outcome (*)(const std::string&);
using UnprotectFn = Outcome (*)(const Bytes&);
struct Interface {
  const char* name;
  ProtectFn protect;
  UnprotectFn unprotect;
  DWORD damaged;
};
Outcome ClassicProtect1(const std::string& t) { return ClassicProtect(t); }
Outcome ClassicUnprotect1(const Bytes& b) { return ClassicUnprotect(b); }
const Interface kInterfaces[] = {
    {"CryptProtectData", ClassicProtect1, ClassicUnprotect1, ERROR_INVALID_DATA},
    {"NCryptProtectSecret", NcryptProtect, NcryptUnprotect, static_cast<DWORD>(NTE_BAD_DATA)},
};

TEST(DpapiTest, RoundTripFreshBlobsAndDamage) {
  testing::TempMachine machine;
  for (const auto& i : kInterfaces) {
    SCOPED_TRACE(i.name);
    auto a = i.protect("\"secret\"");
    auto b = i.protect("\"secret\"");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok);
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(Text(a.data).find("secret"), std::string::npos);
    auto opened = i.unprotect(a.data);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(Text(opened.data), "\"secret\"");

    auto empty = i.protect("");
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(i.unprotect(empty.data).ok);

    std::vector<Bytes> broken;
    broken.push_back({});
    broken.push_back(Bytes(a.data.begin(), a.data.begin() + 10));
    Bytes flipped = a.data;
    flipped.back() ^= 1;
    broken.push_back(flipped);
    Bytes header = a.data;
    header[5] ^= 1;  // the account's SID length
    broken.push_back(header);
    for (const auto& blob : broken) {
      auto r = i.unprotect(blob);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, i.damaged);
    }
  }
  // The two formats are not interchangeable.
  EXPECT_FALSE(NcryptUnprotect(ClassicProtect("x").data).ok);
  EXPECT_FALSE(ClassicUnprotect(NcryptProtect("x").data).ok);
  // Entropy is part of what is checked.
  auto with = ClassicProtect("x", "salt");
  EXPECT_TRUE(ClassicUnprotect(with.data, "salt").ok);
  EXPECT_EQ(ClassicUnprotect(with.data).error, static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST(DpapiTest, BlobsAreBoundToTheirAccount) {
  testing::TempMachine machine;
  const std::string dir = DpapiDir().string();
  const std::string root_blob_file = machine.root().string() + "/root.blob";
  const std::string nobody_blob_file = machine.root().string() + "/nobody.blob";
  for (const auto& i : kInterfaces) {
    SCOPED_TRACE(i.name);
    auto mine = i.protect("system's");
    ASSERT_TRUE(mine.ok);
    std::ofstream(root_blob_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(mine.data.data()),
               static_cast<std::streamsize>(mine.data.size()));
    chmod(root_blob_file.c_str(), 0644);
    chmod(machine.root().c_str(), 0777);
    int child = testing::RunAsUid(testing::kNobodyUid, [&] {
      std::ifstream in(root_blob_file, std::ios::binary);
      Bytes blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto r = i.unprotect(blob);
      if (r.ok) return 1;
      if (r.error != static_cast<DWORD>(NTE_BAD_KEY_STATE)) return 2;
      auto own = i.protect("nobody's");
      if (!own.ok) return 3;
      auto back = i.unprotect(own.data);
      if (!back.ok || Text(back.data) != "nobody's") return 4;
      std::ofstream(nobody_blob_file, std::ios::binary)
          .write(reinterpret_cast<const char*>(own.data.data()),
                 static_cast<std::streamsize>(own.data.size()));
      return 0;
    });
    ASSERT_EQ(child, 0);
    std::ifstream in(nobody_blob_file, std::ios::binary);
    Bytes theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = i.unprotect(theirs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(NTE_BAD_KEY_STATE));
  }
  // Each key file is its account's alone; the folder lets nobody list or remove another's.
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01733u);
  ASSERT_EQ(stat((dir + "/S-1-5-18/key").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir + "/S-1-5-18").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int child = testing::RunAsUid(testing::kNobodyUid, [&] {
    std::ifstream in(dir + "/S-1-5-18/key");
    return in.is_open() ? 1 : 0;
  });
  EXPECT_EQ(child, 0);
}

// The local system account's key exists from init in a folder only it may enter: another
// account can plant neither a key nor a folder of that name (once, a planted key file made
// every later protected write of the system fail for good). Root, acting for an account,
// moves aside a folder another account made at that account's name.
TEST(DpapiTest, NoAccountCanPlantAnothersKey) {
  testing::TempMachine machine;
  const std::string dir = DpapiDir().string();
  const uid_t kOther = 20001;
  auto other = TokenForCredentials(kOther, kOther, {});
  const std::string other_sid = TokenUserSid(*other);
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/S-1-5-18/key").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  int child = testing::RunAsUid(testing::kNobodyUid, [&] {
    int failed = 0;
    if (mkdir((dir + "/S-1-5-18").c_str(), 0700) == 0) failed |= 1;
    std::ofstream(dir + "/S-1-5-18/key", std::ios::binary) << std::string(32, 'k');
    if (access((dir + "/S-1-5-18/key").c_str(), F_OK) == 0) failed |= 2;
    // The key name of the old layout is nobody's key now.
    std::ofstream(dir + "/S-1-5-18.key", std::ios::binary) << std::string(32, 'k');
    // A folder at the name of an account that has none yet, with a key the planter knows.
    if (mkdir((dir + "/" + other_sid).c_str(), 0700) != 0) failed |= 4;
    std::ofstream(dir + "/" + other_sid + "/key", std::ios::binary) << std::string(32, 'k');
    return failed;
  });
  EXPECT_EQ(child, 0) << "1: a folder of the system's name, 2: a key in it, 4: no own folder";
  auto r = ClassicProtect("x");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Text(ClassicUnprotect(r.data).data), "x");

  // Root acting for that account (a service impersonating its client) gets it a folder and a
  // key of its own; the planted folder is kept aside, out of use.
  SetThreadImpersonation(other);
  auto sealed = ClassicProtect("theirs");
  RevertThreadImpersonation();
  ASSERT_TRUE(sealed.ok) << sealed.error;
  ASSERT_EQ(lstat((dir + "/" + other_sid).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  int owner = testing::RunAsUid(kOther, [&] {
    auto back = ClassicUnprotect(sealed.data);
    return back.ok && Text(back.data) == "theirs" ? 0 : 1;
  });
  EXPECT_EQ(owner, 0);
}

TEST(DpapiTest, ParametersTheStandInDoesNotServe) {
  testing::TempMachine machine;
  NCRYPT_DESCRIPTOR_HANDLE d = nullptr;
  EXPECT_EQ(NCryptCreateProtectionDescriptor(u"LOCAL=machine", 0, &d), NTE_NOT_SUPPORTED);
  EXPECT_EQ(NCryptCreateProtectionDescriptor(u"local = USER", 0, &d), ERROR_SUCCESS);
  EXPECT_EQ(NCryptCloseProtectionDescriptor(d), ERROR_SUCCESS);
  EXPECT_EQ(NCryptCloseProtectionDescriptor(d), NTE_INVALID_HANDLE);
  std::string text = "x";
  DATA_BLOB in{1, reinterpret_cast<BYTE*>(text.data())};
  DATA_BLOB out{};
  EXPECT_FALSE(
      CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(DpapiTest, TheNcryptModuleMayBeMissing) {
  struct Case {
    bool ncrypt;
    bool present;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    InitOptions options;
    options.ncrypt = c.ncrypt;
    testing::TempMachine machine(options);
    EXPECT_EQ(NcryptModulePresent(), c.present);
    HMODULE ncrypt = LoadLibraryExW(u"ncrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    EXPECT_EQ(ncrypt != nullptr, c.present);
    if (ncrypt != nullptr) {
      EXPECT_NE(GetProcAddress(ncrypt, "NCryptProtectSecret"), nullptr);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    HMODULE crypt32 = LoadLibraryW(u"crypt32.dll");
    ASSERT_NE(crypt32, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(crypt32, "CryptProtectData")),
              reinterpret_cast<void*>(&CryptProtectData));
  }
}

}  // namespace
}  // namespace winsim
