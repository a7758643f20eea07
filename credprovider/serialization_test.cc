#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "credprovider/credential.h"
#include "credprovider/serialization.h"
#include "credprovider/testing/fake_service.h"
#include "credprovider/testing/recording_events.h"
#include "credprovider/fields.h"
#include "winsim/com/com.h"
#include "winsim/testing/temp_machine.h"

namespace credprovider {
namespace {

using testing::Hex;

std::string Bytes(const BYTE* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The header's hex for a record of up to four strings of `lengths` bytes at `base`.
std::string Header(DWORD type, std::vector<USHORT> lengths, size_t base) {
  std::string h(base, '\0');
  std::memcpy(h.data(), &type, 4);
  ULONGLONG offset = base;
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::memcpy(h.data() + 8 + 16 * i, &lengths[i], 2);
    std::memcpy(h.data() + 10 + 16 * i, &lengths[i], 2);
    std::memcpy(h.data() + 16 + 16 * i, &offset, 8);
    offset += lengths[i];
  }
  return Hex(h);
}

TEST(Serialization, UnlockLogonHeaders) {
  struct Case {
    CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
    const WCHAR* domain;
    DWORD type;
  } cases[] = {
      {CPUS_LOGON, WSTR("DOM"), 2}, {CPUS_UNLOCK_WORKSTATION, WSTR("DOM"), 7},
      {CPUS_CREDUI, WSTR("DOM"), 0}, {CPUS_LOGON, nullptr, 2}};
  for (const auto& c : cases) {
    KERB_INTERACTIVE_UNLOCK_LOGON logon;
    ASSERT_EQ(InitUnlockLogon(c.domain, WSTR("bob"), WSTR("pw"), c.scenario, &logon), S_OK);
    BYTE* packed = nullptr;
    DWORD size = 0;
    ASSERT_EQ(PackUnlockLogon(logon, &packed, &size), S_OK);
    USHORT d = c.domain ? 6 : 0;
    EXPECT_EQ(size, 64u + d + 6 + 4);
    EXPECT_EQ(Hex(Bytes(packed, 64)), Header(c.type, {d, 6, 4}, 64)) << c.type;
    EXPECT_EQ(Bytes(packed + 64 + d, 6), std::string("b\0o\0b\0", 6));
    CoTaskMemFree(packed);
  }
  KERB_INTERACTIVE_UNLOCK_LOGON logon;
  EXPECT_EQ(InitUnlockLogon(nullptr, WSTR("u"), WSTR("p"), CPUS_CHANGE_PASSWORD, &logon), E_FAIL);
  UNICODE_STRING s;
  EXPECT_EQ(InitUnicodeString(nullptr, &s), E_INVALIDARG);
  WString huge(32768, 'x');
  EXPECT_EQ(InitUnicodeString(huge.c_str(), &s), HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW));
}

TEST(Serialization, ChangePasswordHeader) {
  KERB_CHANGEPASSWORD_REQUEST r{};
  r.MessageType = KerbChangePasswordMessage;
  InitUnicodeString(WSTR("D"), &r.DomainName);
  InitUnicodeString(WSTR("bob"), &r.AccountName);
  InitUnicodeString(WSTR(""), &r.OldPassword);
  InitUnicodeString(WSTR("new"), &r.NewPassword);
  BYTE* packed = nullptr;
  DWORD size = 0;
  ASSERT_EQ(PackChangePasswordRequest(r, &packed, &size), S_OK);
  EXPECT_EQ(size, 80u + 2 + 6 + 0 + 6);
  EXPECT_EQ(Hex(Bytes(packed, 80)), Header(7, {2, 6, 0, 6}, 80));
  CoTaskMemFree(packed);
}

TEST(Serialization, ThePasswordUnprotectsToWhatWasTyped) {
  winsim::testing::TempMachine machine;
  PWSTR sealed = nullptr;
  ASSERT_EQ(ProtectPasswordIfNeeded(WSTR("S3cret!"), CPUS_LOGON, &sealed), S_OK);
  EXPECT_NE(WString(sealed), WString(WSTR("S3cret!")));
  WCHAR plain[64];
  DWORD chars = 64;
  ASSERT_TRUE(CredUnprotectW(FALSE, sealed, static_cast<DWORD>(WString(sealed).size() + 1), plain,
                             &chars));
  EXPECT_EQ(WString(plain), WString(WSTR("S3cret!")));
  // Already protected, in the credential UI, or empty: unchanged.
  PWSTR again = nullptr;
  ASSERT_EQ(ProtectPasswordIfNeeded(sealed, CPUS_LOGON, &again), S_OK);
  EXPECT_EQ(WString(again), WString(sealed));
  CoTaskMemFree(again);
  ASSERT_EQ(ProtectPasswordIfNeeded(WSTR("pw"), CPUS_CREDUI, &again), S_OK);
  EXPECT_EQ(WString(again), WString(WSTR("pw")));
  CoTaskMemFree(again);
  ASSERT_EQ(ProtectPasswordIfNeeded(WSTR(""), CPUS_LOGON, &again), S_OK);
  EXPECT_EQ(WString(again), WString());
  CoTaskMemFree(again);
  CoTaskMemFree(sealed);
}

CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION Incoming(std::string& block, ULONG package = 3) {
  return {package, CLSID_MfaProvider, static_cast<ULONG>(block.size()),
          reinterpret_cast<byte*>(block.data())};
}

std::string Logon(DWORD type, const std::string& domain, const std::string& user,
                  const std::string& password) {
  std::vector<USHORT> lengths = {static_cast<USHORT>(domain.size()),
                                 static_cast<USHORT>(user.size()),
                                 static_cast<USHORT>(password.size())};
  std::string h(64, '\0');
  std::memcpy(h.data(), &type, 4);
  ULONGLONG offset = 64;
  for (size_t i = 0; i < 3; ++i) {
    std::memcpy(h.data() + 8 + 16 * i, &lengths[i], 2);
    std::memcpy(h.data() + 10 + 16 * i, &lengths[i], 2);
    std::memcpy(h.data() + 16 + 16 * i, &offset, 8);
    offset += lengths[i];
  }
  return h + domain + user + password;
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(Serialization, UnpackTakesOnlyAnInteractiveLogonOfNegotiate) {
  winsim::testing::TempMachine machine;
  std::string good = Logon(2, Utf16("DOM"), Utf16("bob"), Utf16("pw"));
  WString user, domain, password;
  ASSERT_EQ(UnpackSetSerializationCredentials(Incoming(good), &user, &domain, &password), S_OK);
  EXPECT_EQ(user, WString(WSTR("bob")));
  EXPECT_EQ(domain, WString(WSTR("DOM")));
  EXPECT_EQ(password, WString(WSTR("pw")));
  struct Case {
    std::string block;
    ULONG package;
    HRESULT hr;
  };
  std::string unlock = Logon(7, "", Utf16("bob"), Utf16("pw"));
  std::string shortblock = good.substr(0, 40);
  std::string past = good;
  ULONGLONG far = 4000;
  std::memcpy(past.data() + 48, &far, 8);
  std::string longer = good;
  USHORT big = 200;
  std::memcpy(longer.data() + 40, &big, 2);  // Length above MaximumLength
  std::string at_zero = good;
  ULONGLONG zero = 0;
  std::memcpy(at_zero.data() + 32, &zero, 8);  // a text with a length at offset 0
  std::string overflow = good;
  ULONGLONG wrap = ~ULONGLONG{0} - 2;
  std::memcpy(overflow.data() + 32, &wrap, 8);
  Case cases[] = {{good, 1, S_OK},         {unlock, 3, S_OK},         {shortblock, 3, E_INVALIDARG},
                  {past, 3, E_INVALIDARG}, {longer, 3, E_INVALIDARG}, {at_zero, 3, E_INVALIDARG},
                  {overflow, 3, E_INVALIDARG}};
  for (auto& c : cases) {
    WString u, d, p;
    EXPECT_EQ(UnpackSetSerializationCredentials(Incoming(c.block, c.package), &u, &d, &p), c.hr);
    EXPECT_TRUE(u.empty() && d.empty() && p.empty());
  }
  std::string long_name = Logon(2, "", Utf16(std::string(300, 'n')), Utf16("pw"));
  ASSERT_EQ(UnpackSetSerializationCredentials(Incoming(long_name), &user, &domain, &password), S_OK);
  EXPECT_EQ(user.size(), 259u);
}

TEST(Serialization, DescriptorCopies) {
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* copy = nullptr;
  ASSERT_EQ(CopyFieldDescriptorForCaller(s_rgCredProvFieldDescriptors[3], &copy), S_OK);
  EXPECT_EQ(WString(copy->pszLabel), WString(WSTR("User name")));
  EXPECT_EQ(copy->cpft, CPFT_EDIT_TEXT);
  CoTaskMemFree(copy->pszLabel);
  CoTaskMemFree(copy);
  winsim::FailNextTaskAllocations(1);
  EXPECT_EQ(CopyFieldDescriptorForCaller(s_rgCredProvFieldDescriptors[3], &copy), E_OUTOFMEMORY);
  EXPECT_EQ(copy, nullptr);
  winsim::FailNextTaskAllocations(0);
}

TEST(Serialization, TheTilesLogonSerialization) {
  winsim::testing::TempMachine machine;
  auto* tile = new MfaCredential;
  tile->Initialize(CPUS_UNLOCK_WORKSTATION, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs, true,
                   false, false, false, WSTR("DOM\\bob"), WSTR("pw"), nullptr);
  CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION cs{};
  ASSERT_EQ(tile->SerializeLogon(&response, &cs), S_OK);
  EXPECT_EQ(response, CPGSR_RETURN_CREDENTIAL_FINISHED);
  EXPECT_EQ(cs.ulAuthenticationPackage, 3u);
  EXPECT_TRUE(IsEqualCLSID(cs.clsidCredentialProvider, CLSID_MfaProvider));
  DWORD type = 0;
  std::memcpy(&type, cs.rgbSerialization, 4);
  EXPECT_EQ(type, 7u);
  // The password went protected and the tile starts over.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cs.rgbSerialization) + 64 + 6 + 6, 6),
            std::string("@\0@\0D\0", 6));
  EXPECT_EQ(tile->AuthState(), 0);
  EXPECT_TRUE(tile->Password().empty());
  CoTaskMemFree(cs.rgbSerialization);
  tile->Release();
}

}  // namespace
}  // namespace credprovider
