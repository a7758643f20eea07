#include "winsim/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/registry/api.h"
#include "winsim/security/api.h"
#include "winsim/testing/temp_machine.h"

namespace winsim::registry {
namespace {

using testing::kNobodyUid;
using testing::RunAsUid;
using testing::RunInChild;
using testing::TempMachine;

// Closes a key at the end of a scope.
struct Key {
  HKEY h = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  ~Key() {
    if (h != nullptr) RegCloseKey(h);
  }
  HKEY* out() { return &h; }
};

std::vector<BYTE> Utf16Bytes(std::u16string_view s, bool terminator = true) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xff));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminator) out.insert(out.end(), {0, 0});
  return out;
}

LSTATUS SetSz(HKEY key, const char16_t* name, std::u16string_view text) {
  auto bytes = Utf16Bytes(text);
  return RegSetValueExW(key, name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LSTATUS SetDword(HKEY key, const char16_t* name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

// The value's bytes and type, or the status.
LSTATUS Read(HKEY key, const char16_t* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LSTATUS st = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (st != ERROR_SUCCESS) return st;
  data->resize(size);
  st = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
  data->resize(size);
  return st;
}

std::u16string ReadSz(HKEY key, const char16_t* name) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (Read(key, name, &type, &data) != ERROR_SUCCESS) return u"<error>";
  std::u16string s(data.size() / 2, u'\0');
  std::memcpy(s.data(), data.data(), s.size() * 2);
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

DWORD ReadDword(HKEY key, const char16_t* name) {
  DWORD v = 0xdeadbeef, size = 4;
  RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
  return v;
}

LSTATUS Create(HKEY root, const char16_t* path, REGSAM access, HKEY* out,
               DWORD* disposition = nullptr) {
  return RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, out, disposition);
}

// Enables or disables the backup and restore privileges in the process token.
void SetHivePrivileges(bool enable) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  for (const char16_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
  }
  CloseHandle(token);
}

struct HivePrivileges {
  HivePrivileges() { SetHivePrivileges(true); }
  ~HivePrivileges() { SetHivePrivileges(false); }
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", KEY_ALL_ACCESS, test_.out()),
              ERROR_SUCCESS);
  }
  TempMachine machine_;
  Key test_;  // HKLM\SOFTWARE\Test, full access
};

TEST_F(RegistryTest, AccessAndErrorTable) {
  Key sub, reader, writer, deleted_handle;
  ASSERT_EQ(Create(test_.h, u"Sub\\Child", KEY_ALL_ACCESS, sub.out()), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(test_.h, u"Num", 7), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(test_.h, nullptr, 0, KEY_READ, reader.out()), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(test_.h, u"", 0, KEY_SET_VALUE, writer.out()), ERROR_SUCCESS);
  ASSERT_EQ(Create(test_.h, u"Gone", KEY_ALL_ACCESS, deleted_handle.out()), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(test_.h, u"Gone"), ERROR_SUCCESS);
  HKEY forged = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7ff0));
  HANDLE not_a_key = GetCurrentProcess();

  struct Case {
    const char* what;
    std::function<LSTATUS()> call;
    LSTATUS want;
  };
  const std::vector<Case> cases = {
      {"open missing key",
       [&] {
         Key k;
         return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nope", 0, KEY_READ, k.out());
       },
       ERROR_FILE_NOT_FOUND},
      {"open below a missing hive",
       [&] {
         Key k;
         return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"NOHIVE\\x", 0, KEY_READ, k.out());
       },
       ERROR_FILE_NOT_FOUND},
      {"query missing value",
       [&] { return RegQueryValueExW(test_.h, u"Nope", nullptr, nullptr, nullptr, nullptr); },
       ERROR_FILE_NOT_FOUND},
      {"delete missing value", [&] { return RegDeleteValueW(test_.h, u"Nope"); },
       ERROR_FILE_NOT_FOUND},
      {"delete missing key", [&] { return RegDeleteKeyW(test_.h, u"Nope"); }, ERROR_FILE_NOT_FOUND},
      {"forged handle",
       [&] { return RegQueryValueExW(forged, u"Num", nullptr, nullptr, nullptr, nullptr); },
       ERROR_INVALID_HANDLE},
      {"handle of another kind", [&] { return RegCloseKey(static_cast<HKEY>(not_a_key)); },
       ERROR_INVALID_HANDLE},
      {"set through a read handle", [&] { return SetDword(reader.h, u"Num", 1); },
       ERROR_ACCESS_DENIED},
      {"query through a write handle",
       [&] { return RegQueryValueExW(writer.h, u"Num", nullptr, nullptr, nullptr, nullptr); },
       ERROR_ACCESS_DENIED},
      {"enumerate through a write handle",
       [&] {
         char16_t name[64];
         DWORD chars = 64;
         return RegEnumKeyExW(writer.h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_ACCESS_DENIED},
      {"create below a read handle",
       [&] {
         Key k;
         return Create(reader.h, u"New", KEY_READ, k.out());
       },
       ERROR_ACCESS_DENIED},
      {"create deeper below a read handle goes by the descriptor",
       [&] {
         Key k;
         return Create(reader.h, u"Sub\\Deeper", KEY_READ, k.out());
       },
       ERROR_SUCCESS},
      {"enumerate past the end",
       [&] {
         char16_t name[64];
         DWORD chars = 64;
         return RegEnumKeyExW(test_.h, 5, name, &chars, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS},
      {"enumerate values past the end",
       [&] {
         char16_t name[64];
         DWORD chars = 64;
         return RegEnumValueW(test_.h, 1, name, &chars, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS},
      {"both registry views",
       [&] {
         Key k;
         return RegOpenKeyExW(test_.h, u"Sub", 0, KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY,
                              k.out());
       },
       ERROR_INVALID_PARAMETER},
      {"the 64-bit view is the one view",
       [&] {
         Key k;
         return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0,
                              KEY_QUERY_VALUE | KEY_WOW64_64KEY, k.out());
       },
       ERROR_SUCCESS},
      {"MAXIMUM_ALLOWED",
       [&] {
         Key k;
         LSTATUS st = RegOpenKeyExW(test_.h, u"Sub", 0, MAXIMUM_ALLOWED, k.out());
         return st != ERROR_SUCCESS ? st : SetDword(k.h, u"m", 1);
       },
       ERROR_SUCCESS},
      {"a key directly below HKLM",
       [&] {
         Key k;
         return Create(HKEY_LOCAL_MACHINE, u"NewHive", KEY_ALL_ACCESS, k.out());
       },
       ERROR_ACCESS_DENIED},
      {"delete a key with sub-keys", [&] { return RegDeleteKeyW(test_.h, u"Sub"); },
       ERROR_ACCESS_DENIED},
      {"delete a hive's root", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"); },
       ERROR_ACCESS_DENIED},
      {"use a deleted key", [&] { return SetDword(deleted_handle.h, u"x", 1); }, ERROR_KEY_DELETED},
      {"leading backslash",
       [&] {
         Key k;
         return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, k.out());
       },
       ERROR_BAD_PATHNAME},
      {"empty path component",
       [&] {
         Key k;
         return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\Test", 0, KEY_READ, k.out());
       },
       ERROR_BAD_PATHNAME},
      {"key name over 255 characters",
       [&] {
         Key k;
         std::u16string name(256, u'k');
         return Create(test_.h, name.c_str(), KEY_READ, k.out());
       },
       ERROR_INVALID_PARAMETER},
      {"data buffer without a size",
       [&] {
         BYTE buf[4];
         return RegQueryValueExW(test_.h, u"Num", nullptr, nullptr, buf, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"load under HKCU", [&] { return RegLoadKeyW(HKEY_CURRENT_USER, u"X", u"C:\\x.dat"); },
       ERROR_INVALID_PARAMETER},
      {"load without the privileges enabled",
       [&] { return RegLoadKeyW(HKEY_USERS, u"X", u"C:\\Users\\Public\\NTUSER.DAT"); },
       ERROR_PRIVILEGE_NOT_HELD},
      {"unload without the privileges enabled", [&] { return RegUnLoadKeyW(HKEY_USERS, u"X"); },
       ERROR_PRIVILEGE_NOT_HELD},
      {"close a predefined key", [&] { return RegCloseKey(HKEY_LOCAL_MACHINE); }, ERROR_SUCCESS},
      {"close twice",
       [&] {
         HKEY k = nullptr;
         RegOpenKeyExW(test_.h, u"Sub", 0, KEY_READ, &k);
         RegCloseKey(k);
         return RegCloseKey(k);
       },
       ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SetLastError(4242);
    EXPECT_EQ(c.call(), c.want) << c.what;
    // Reg* calls report through their result and leave the last error as it was.
    EXPECT_EQ(GetLastError(), 4242u) << c.what;
  }
}

TEST_F(RegistryTest, ValuesKeepTheCallersBytesAndType) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<BYTE> big(100000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  const std::vector<Case> cases = {
      {u"sz", REG_SZ, Utf16Bytes(u"h\u00e9llo")},
      {u"sz without terminator", REG_SZ, Utf16Bytes(u"abc", false)},
      {u"expand", REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\x")},
      {u"binary", REG_BINARY, {0, 1, 2, 0xff, 0}},
      {u"empty binary", REG_BINARY, {}},
      {u"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0bc\0", 5))},
      {u"odd type", 0x1234, {9}},
      {u"", REG_SZ, Utf16Bytes(u"default value")},
      {u"big", REG_BINARY, big},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExW(test_.h, c.name, 0, c.type, c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  }
  for (const auto& c : cases) {
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Read(test_.h, c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type) << core::Utf16ToUtf8(c.name);
    EXPECT_EQ(data, c.data) << core::Utf16ToUtf8(c.name);
  }
  // The default value also answers to a null name.
  EXPECT_EQ(ReadSz(test_.h, nullptr), u"default value");
}

TEST_F(RegistryTest, ShortBuffersTellTheSizeNeeded) {
  auto text = Utf16Bytes(u"twelve chars");  // 26 bytes with the terminator
  ASSERT_EQ(RegSetValueExW(test_.h, u"Text", 0, REG_SZ, text.data(), 26), ERROR_SUCCESS);
  BYTE buf[64];
  struct Case {
    DWORD given;
    bool with_buffer;
    LSTATUS want;
    DWORD size_after;
  };
  for (const Case& c : std::vector<Case>{{0, false, ERROR_SUCCESS, 26},
                                         {4, true, ERROR_MORE_DATA, 26},
                                         {25, true, ERROR_MORE_DATA, 26},
                                         {26, true, ERROR_SUCCESS, 26},
                                         {64, true, ERROR_SUCCESS, 26}}) {
    DWORD size = c.given, type = 0;
    EXPECT_EQ(
        RegQueryValueExW(test_.h, u"Text", nullptr, &type, c.with_buffer ? buf : nullptr, &size),
        c.want)
        << c.given;
    EXPECT_EQ(size, c.size_after) << c.given;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  }
  // Enumeration: a short data buffer gives the size; a short name buffer leaves its count.
  char16_t name[8];
  DWORD chars = 8, size = 4;
  EXPECT_EQ(RegEnumValueW(test_.h, 0, name, &chars, nullptr, nullptr, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 26u);
  chars = 4;
  EXPECT_EQ(RegEnumValueW(test_.h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(chars, 4u);
  chars = 5;  // "Text" and its terminator
  EXPECT_EQ(RegEnumValueW(test_.h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(chars, 4u);
  EXPECT_EQ(std::u16string(name), u"Text");
}

std::vector<std::string> SubKeyNames(HKEY key) {
  std::vector<std::string> out;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    out.push_back(core::Utf16ToUtf8(std::u16string_view(name, chars)));
  }
  return out;
}

std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> out;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD chars = 256;
    if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    out.push_back(core::Utf16ToUtf8(std::u16string_view(name, chars)));
  }
  return out;
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"\u00c9cole", u"delta"}) {
    Key k;
    ASSERT_EQ(Create(test_.h, name, KEY_READ, k.out()), ERROR_SUCCESS);
  }
  // Sub-keys come sorted by their upper-case names, in the case they were made with.
  EXPECT_THAT(SubKeyNames(test_.h),
              ::testing::ElementsAre("Alpha", "beta", "delta", "gamma", "\u00c9cole"));
  Key again;
  DWORD disposition = 0;
  ASSERT_EQ(Create(test_.h, u"ALPHA", KEY_ALL_ACCESS, again.out(), &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  Key accented;
  EXPECT_EQ(RegOpenKeyExW(test_.h, u"\u00e9COLE", 0, KEY_READ, accented.out()), ERROR_SUCCESS);

  // Values come in the order first set; setting one again keeps its place and first name.
  ASSERT_EQ(SetDword(test_.h, u"Zed", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(test_.h, u"Able", 2), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(test_.h, u"Mid", 3), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(test_.h, u"ZED", 4), ERROR_SUCCESS);
  EXPECT_THAT(ValueNames(test_.h), ::testing::ElementsAre("Zed", "Able", "Mid"));
  EXPECT_EQ(ReadDword(test_.h, u"zed"), 4u);
  ASSERT_EQ(RegDeleteValueW(test_.h, u"able"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(test_.h, u"Able", 5), ERROR_SUCCESS);
  EXPECT_THAT(ValueNames(test_.h), ::testing::ElementsAre("Zed", "Mid", "Able"));

  DWORD sub_keys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(test_.h, nullptr, nullptr, nullptr, &sub_keys, &max_sub, nullptr,
                             &values, &max_name, &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(sub_keys, 5u);
  EXPECT_EQ(max_sub, 5u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(max_name, 4u);
  EXPECT_EQ(max_data, 4u);
}

TEST_F(RegistryTest, RootsListTheirHivesAndAliasesResolve) {
  EXPECT_THAT(SubKeyNames(HKEY_LOCAL_MACHINE),
              ::testing::ElementsAre("SAM", "SECURITY", "SOFTWARE", "SYSTEM"));
  EXPECT_THAT(SubKeyNames(HKEY_USERS), ::testing::ElementsAre(".DEFAULT"));
  // HKCR is HKLM\SOFTWARE\Classes; HKCU falls back to the default user's hive.
  {
    Key k;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u".txt", KEY_ALL_ACCESS, k.out()), ERROR_SUCCESS);
    Key same;
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.TXT", 0, KEY_READ, same.out()),
        ERROR_SUCCESS);
  }
  {
    Key k;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Mine", KEY_ALL_ACCESS, k.out()), ERROR_SUCCESS);
    Key same;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u".DEFAULT\\Software\\Mine", 0, KEY_READ, same.out()),
              ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, DeleteTreeAndDeleteKey) {
  {
    Key a;
    ASSERT_EQ(Create(test_.h, u"T\\A\\B", KEY_ALL_ACCESS, a.out()), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(a.h, u"v", 1), ERROR_SUCCESS);
    Key c;
    ASSERT_EQ(Create(test_.h, u"T\\C", KEY_ALL_ACCESS, c.out()), ERROR_SUCCESS);
  }
  Key t;
  ASSERT_EQ(RegOpenKeyExW(test_.h, u"T", 0, KEY_ALL_ACCESS, t.out()), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(t.h, u"own", 1), ERROR_SUCCESS);
  // Without a sub-key the tree below goes, values included, and the key stays.
  ASSERT_EQ(RegDeleteTreeW(t.h, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeyNames(t.h).empty());
  EXPECT_TRUE(ValueNames(t.h).empty());
  ASSERT_EQ(Create(test_.h, u"T\\X\\Y", KEY_READ, Key().out()), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(test_.h, u"T"), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(t.h, u"v", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteTreeW(test_.h, u"T"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Create(test_.h, u"Leaf", KEY_READ, Key().out()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyExW(test_.h, u"leaf", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
}

TEST_F(RegistryTest, GetValueRestrictsTypesAndTerminatesStrings) {
  auto unterminated = Utf16Bytes(u"abc", false);
  ASSERT_EQ(RegSetValueExW(test_.h, u"raw", 0, REG_SZ, unterminated.data(), 6), ERROR_SUCCESS);
  auto expand = Utf16Bytes(u"%WINSIM_TEST_VAR%\\x");
  ASSERT_EQ(RegSetValueExW(test_.h, u"exp", 0, REG_EXPAND_SZ, expand.data(),
                           static_cast<DWORD>(expand.size())),
            ERROR_SUCCESS);
  ASSERT_EQ(SetDword(test_.h, u"num", 9), ERROR_SUCCESS);
  BYTE four[4] = {1, 0, 0, 0}, three[3] = {1, 0, 0};
  ASSERT_EQ(RegSetValueExW(test_.h, u"bin4", 0, REG_BINARY, four, 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(test_.h, u"bin3", 0, REG_BINARY, three, 3), ERROR_SUCCESS);
  setenv("WINSIM_TEST_VAR", "C:\\v", 1);

  struct Case {
    const char16_t* name;
    DWORD flags;
    LSTATUS want;
    DWORD type;
    std::vector<BYTE> data;
  };
  const std::vector<Case> cases = {
      {u"raw", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Utf16Bytes(u"abc")},
      {u"raw", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {u"exp", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Utf16Bytes(u"C:\\v\\x")},
      {u"exp", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ, expand},
      {u"exp", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, 0, {}},
      {u"num", RRF_RT_DWORD, ERROR_SUCCESS, REG_DWORD, {9, 0, 0, 0}},
      {u"num", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {u"bin4", RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY, {1, 0, 0, 0}},
      {u"bin3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0, {}},
      {u"bin3", RRF_RT_ANY, ERROR_SUCCESS, REG_BINARY, {1, 0, 0}},
      {u"missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0, {}},
      {u"num", 0, ERROR_INVALID_PARAMETER, 0, {}},
  };
  for (const auto& c : cases) {
    BYTE buf[64];
    DWORD type = 0, size = sizeof(buf);
    LSTATUS st =
        RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", c.name, c.flags, &type, buf, &size);
    EXPECT_EQ(st, c.want) << core::Utf16ToUtf8(c.name) << " " << c.flags;
    if (st == ERROR_SUCCESS) {
      EXPECT_EQ(type, c.type) << core::Utf16ToUtf8(c.name);
      EXPECT_EQ(std::vector<BYTE>(buf, buf + size), c.data) << core::Utf16ToUtf8(c.name);
    }
  }
  // The size query counts the terminator that the read adds.
  DWORD size = 0;
  EXPECT_EQ(RegGetValueW(test_.h, nullptr, u"raw", RRF_RT_REG_SZ, nullptr, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  BYTE small[4] = {7, 7, 7, 7};
  size = 4;
  EXPECT_EQ(RegGetValueW(test_.h, nullptr, u"raw", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr,
                         small, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_THAT(small, ::testing::Each(0));
  unsetenv("WINSIM_TEST_VAR");
}

TEST_F(RegistryTest, DescriptorOfANewKeyIsKeptAndInherited) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:PAI(A;CI;KA;;;BA)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  Key secure, child;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(test_.h, u"Secure", 0, nullptr, 0, KEY_WRITE, &sa, secure.out(),
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(Create(secure.h, u"Child", KEY_ALL_ACCESS, child.out()), ERROR_SUCCESS);
  // An existing key keeps its own descriptor when opened with another.
  PSECURITY_DESCRIPTOR open_sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      u"D:(A;;KA;;;WD)", SDDL_REVISION_1, &open_sd, nullptr));
  SECURITY_ATTRIBUTES open_sa{sizeof(open_sa), open_sd, FALSE};
  Key reopened;
  ASSERT_EQ(RegCreateKeyExW(test_.h, u"Secure", 0, nullptr, 0, KEY_READ, &open_sa, reopened.out(),
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  LocalFree(sd);
  LocalFree(open_sd);

  // Users may read the test key, but neither the secure key nor what it passes on.
  int code = RunAsUid(kNobodyUid, [] {
    Key k, s, c;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, KEY_READ, k.out()) != 0) return 1;
    if (RegOpenKeyExW(k.h, u"Secure", 0, KEY_READ, s.out()) != ERROR_ACCESS_DENIED) return 2;
    if (RegOpenKeyExW(k.h, u"Secure\\Child", 0, KEY_READ, c.out()) != ERROR_ACCESS_DENIED) {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(RegistryTest, UsersReadTheMachineHivesButCannotWriteThem) {
  ASSERT_EQ(SetSz(test_.h, u"Greeting", u"hello"), ERROR_SUCCESS);
  int code = RunAsUid(kNobodyUid, [] {
    Key k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, KEY_READ, k.out()) != 0) return 1;
    if (ReadSz(k.h, u"Greeting") != u"hello") return 2;
    Key w;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, KEY_SET_VALUE, w.out()) !=
        ERROR_ACCESS_DENIED) {
      return 3;
    }
    Key c;
    if (Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Mine", KEY_WRITE, c.out()) !=
        ERROR_ACCESS_DENIED) {
      return 4;
    }
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test") != ERROR_ACCESS_DENIED) return 5;
    Key sam;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SAM", 0, KEY_READ, sam.out()) != ERROR_ACCESS_DENIED) {
      return 6;
    }
    // The same refusal holds when the file is written behind the registry's back.
    if (access((RootPath() / "C/Windows/System32/config/SOFTWARE").c_str(), W_OK) == 0) return 7;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// An elevated administrator that is not the local system account writes HKLM as the
// Administrators may on Windows; the same account unelevated, and any other account, is refused
// by the access check and by the file modes alike.
TEST_F(RegistryTest, ElevatedAdministratorsWriteTheMachineHives) {
  ASSERT_EQ(SetSz(test_.h, u"Greeting", u"hello"), ERROR_SUCCESS);
  const testing::Administrator admin = testing::AddAdministrator("opsadmin", 4343);
  auto write = [] {
    Key c;
    LSTATUS st = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Admin", KEY_WRITE, c.out());
    if (st == ERROR_SUCCESS) st = SetDword(c.h, u"Count", 7);
    if (st == ERROR_SUCCESS) st = RegDeleteValueW(c.h, u"Count");
    if (st == ERROR_SUCCESS) st = SetDword(c.h, u"Count", 8);
    bool file_writable =
        access((RootPath() / "C/Windows/System32/config/SOFTWARE-wal").c_str(), W_OK) == 0;
    if (st == ERROR_SUCCESS) return file_writable ? 0 : 10;
    return st == ERROR_ACCESS_DENIED && !file_writable ? 1 : 2;
  };
  EXPECT_EQ(RunAsUid(admin.uid, write, admin.elevated), 0);
  EXPECT_EQ(RunAsUid(admin.uid, write), 1);
  EXPECT_EQ(RunAsUid(kNobodyUid, write), 1);
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Admin", 0, KEY_READ, k.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadDword(k.h, u"Count"), 8u);
  // The hives the Administrators may not touch stay the local system account's.
  EXPECT_EQ(RunAsUid(admin.uid,
                     [] {
                       Key sam;
                       return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SAM", 0, KEY_READ, sam.out()) ==
                                      ERROR_ACCESS_DENIED
                                  ? 0
                                  : 1;
                     },
                     admin.elevated),
            0);
}

TEST_F(RegistryTest, AnotherProcessSeesAWriteAtOnce) {
  ASSERT_EQ(SetDword(test_.h, u"Counter", 1), ERROR_SUCCESS);
  int code = RunInChild([] {
    Key k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, KEY_ALL_ACCESS, k.out()) != 0) {
      return 1;
    }
    if (ReadDword(k.h, u"Counter") != 1) return 2;
    return SetDword(k.h, u"Counter", 2) == ERROR_SUCCESS ? 0 : 3;
  });
  ASSERT_EQ(code, 0);
  // The handle opened before the other process wrote reads the new value.
  EXPECT_EQ(ReadDword(test_.h, u"Counter"), 2u);
  Key made_there;
  EXPECT_EQ(RunInChild([] {
              Key k;
              return Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\FromChild", KEY_READ, k.out());
            }),
            0);
  EXPECT_EQ(RegOpenKeyExW(test_.h, u"FromChild", 0, KEY_READ, made_there.out()), ERROR_SUCCESS);
}

TEST_F(RegistryTest, LoadedHiveKeepsItsValuesAcrossUnloadAndLoad) {
  std::filesystem::create_directories(MapWindowsPath("C:\\Users\\alice"));
  HivePrivileges privileges;
  const char16_t* file = u"C:\\Users\\alice\\NTUSER.DAT";
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-1001", file), ERROR_SUCCESS);
  {
    Key k;
    ASSERT_EQ(Create(HKEY_USERS, u"S-1-5-21-1-2-3-1001\\Software\\App", KEY_ALL_ACCESS, k.out()),
              ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k.h, u"Setting", u"kept"), ERROR_SUCCESS);
  }
  EXPECT_THAT(SubKeyNames(HKEY_USERS), ::testing::Contains("S-1-5-21-1-2-3-1001"));
  // The same file cannot be loaded twice, nor a name taken twice.
  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"Other", file), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"s-1-5-21-1-2-3-1001", u"C:\\Users\\alice\\x.dat"),
            ERROR_ALREADY_EXISTS);
  // The machine's own hives stay.
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED);

  // A load in one process is seen by another.
  EXPECT_EQ(RunInChild([] {
              Key k;
              return RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-1-2-3-1001\\Software\\App", 0, KEY_READ,
                                   k.out());
            }),
            0);
  ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-1001"), ERROR_SUCCESS);
  {
    Key k;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-1-2-3-1001", 0, KEY_READ, k.out()),
              ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-1001"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"AliceHive", file), ERROR_SUCCESS);
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"AliceHive\\Software\\App", 0, KEY_READ, k.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadSz(k.h, u"Setting"), u"kept");
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"AliceHive"), ERROR_SUCCESS);
  // A key left open on an unloaded hive no longer reaches it.
  EXPECT_EQ(SetSz(k.h, u"Setting", u"late"), ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, HiveReplacedByAnotherProcessIsSeenAtOnce) {
  std::filesystem::create_directories(MapWindowsPath("C:\\Users\\alice"));
  HivePrivileges privileges;
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-1001", u"C:\\Users\\alice\\NTUSER.DAT"),
            ERROR_SUCCESS);
  Key old;
  ASSERT_EQ(Create(HKEY_USERS, u"S-1-5-21-1-2-3-1001\\Software\\App", KEY_ALL_ACCESS, old.out()),
            ERROR_SUCCESS);
  ASSERT_EQ(SetSz(old.h, u"Setting", u"first"), ERROR_SUCCESS);
  // Another process unloads the hive: the next open here finds it gone.
  ASSERT_EQ(RunInChild([] {
              HivePrivileges own;  // a child's token starts without them enabled
              return RegUnLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-1001") == ERROR_SUCCESS ? 0 : 1;
            }),
            0);
  {
    Key gone;
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-1-2-3-1001\\Software\\App", 0, KEY_READ, gone.out()),
        ERROR_FILE_NOT_FOUND);
  }
  // It removes the file and loads a new one at the same path.
  ASSERT_EQ(RunInChild([] {
              HivePrivileges own;
              auto path = MapWindowsPath("C:\\Users\\alice\\NTUSER.DAT");
              for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(path.string() + suffix);
              }
              if (RegLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-1001",
                              u"C:\\Users\\alice\\NTUSER.DAT") != ERROR_SUCCESS) {
                return 2;
              }
              Key k;
              if (Create(HKEY_USERS, u"S-1-5-21-1-2-3-1001\\Software\\App", KEY_ALL_ACCESS,
                         k.out()) != ERROR_SUCCESS) {
                return 3;
              }
              return SetSz(k.h, u"Setting", u"second") == ERROR_SUCCESS ? 0 : 4;
            }),
            0);
  Key now;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-1-2-3-1001\\Software\\App", 0, KEY_READ, now.out()),
      ERROR_SUCCESS);
  EXPECT_EQ(ReadSz(now.h, u"Setting"), u"second");
  // A key opened on the hive that is gone no longer reaches it.
  EXPECT_EQ(SetSz(old.h, u"Setting", u"late"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-1001"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, LoadRefusesAFileThatIsNotAHive) {
  auto path = MapWindowsPath("C:\\Users\\Public\\bogus.dat");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not a hive, just some bytes in a file\n", f);
  std::fclose(f);
  HivePrivileges privileges;
  EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Bogus", u"C:\\Users\\Public\\bogus.dat"), ERROR_BADDB);
  EXPECT_THAT(SubKeyNames(HKEY_USERS), ::testing::Not(::testing::Contains("Bogus")));
}

TEST_F(RegistryTest, UserHiveBelongsToItsUser) {
  auto folder = MapWindowsPath("C:\\Users") / "bob";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(chown(folder.c_str(), kNobodyUid, kNobodyUid), 0);
  {
    HivePrivileges privileges;
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"S-1-5-21-9-9-9-1002", u"C:\\Users\\bob\\NTUSER.DAT"),
              ERROR_SUCCESS);
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, u"S-1-5-21-9-9-9-1002"), ERROR_SUCCESS);
  }
  struct stat st;
  ASSERT_EQ(stat((folder / "NTUSER.DAT").c_str(), &st), 0);
  // Its descriptor gives it to the user and the Administrators: the elevation group.
  EXPECT_EQ(st.st_uid, kNobodyUid);
  EXPECT_EQ(st.st_gid, accounts::ElevationGid().value());
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(RegistryTest, KilledWriterLeavesEveryCommittedValue) {
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(progress[0]);
    HKEY k = nullptr;
    if (Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Burst", KEY_ALL_ACCESS, &k) != 0) _exit(1);
    std::vector<BYTE> payload(2000, 0xab);
    for (uint32_t i = 0;; ++i) {
      std::u16string name = core::Utf8ToUtf16("v" + std::to_string(i));
      payload[0] = static_cast<BYTE>(i);
      if (RegSetValueExW(k, name.c_str(), 0, REG_BINARY, payload.data(),
                         static_cast<DWORD>(payload.size())) != ERROR_SUCCESS) {
        _exit(2);
      }
      // Reported only once committed.
      if (write(progress[1], &i, sizeof(i)) != sizeof(i)) _exit(3);
    }
  }
  close(progress[1]);
  uint32_t last = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (last < 300 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(read(progress[0], &last, sizeof(last)), static_cast<ssize_t>(sizeof(last)));
  }
  kill(pid, SIGKILL);
  // Drain what the writer committed before it died.
  uint32_t more;
  while (read(progress[0], &more, sizeof(more)) == sizeof(more)) last = more;
  close(progress[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  Key k;
  ASSERT_EQ(RegOpenKeyExW(test_.h, u"Burst", 0, KEY_ALL_ACCESS, k.out()), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Every reported write is there; at most the one in flight may be there too.
  EXPECT_GE(values, last + 1);
  EXPECT_LE(values, last + 2);
  for (uint32_t i = 0; i <= last; ++i) {
    std::u16string name = core::Utf8ToUtf16("v" + std::to_string(i));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Read(k.h, name.c_str(), &type, &data), ERROR_SUCCESS) << i;
    ASSERT_EQ(data.size(), 2000u);
    ASSERT_EQ(data[0], static_cast<BYTE>(i));
  }
  // And the hive takes writes again.
  EXPECT_EQ(SetDword(k.h, u"after", 1), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ThreadsWriteAtTheSameTime) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      Key k;
      std::u16string path = core::Utf8ToUtf16("SOFTWARE\\Test\\T" + std::to_string(t));
      ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, k.out()), ERROR_SUCCESS);
      for (DWORD i = 0; i < 50; ++i) ASSERT_EQ(SetDword(k.h, u"n", i), ERROR_SUCCESS);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    Key k;
    std::u16string path = core::Utf8ToUtf16("T" + std::to_string(t));
    ASSERT_EQ(RegOpenKeyExW(test_.h, path.c_str(), 0, KEY_READ, k.out()), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(k.h, u"n"), 49u);
  }
}

TEST_F(RegistryTest, ExportsAreBoundByName) {
  HMODULE advapi = LoadLibraryW(u"advapi32.dll");
  ASSERT_NE(advapi, nullptr);
  for (const char* name :
       {"RegOpenKeyExW", "RegCreateKeyExW", "RegCloseKey", "RegQueryValueExW", "RegGetValueW",
        "RegSetValueExW", "RegDeleteValueW", "RegDeleteKeyW", "RegDeleteTreeW", "RegEnumKeyExW",
        "RegEnumValueW", "RegQueryInfoKeyW", "RegLoadKeyW", "RegUnLoadKeyW"}) {
    EXPECT_NE(GetProcAddress(advapi, name), nullptr) << name;
  }
  auto create = reinterpret_cast<decltype(&RegCreateKeyExW)>(
      reinterpret_cast<void (*)()>(GetProcAddress(advapi, "RegCreateKeyExW")));
  Key k;
  EXPECT_EQ(create(test_.h, u"ByName", 0, nullptr, 0, KEY_READ, nullptr, k.out(), nullptr),
            ERROR_SUCCESS);
}

}  // namespace
}  // namespace winsim::registry
