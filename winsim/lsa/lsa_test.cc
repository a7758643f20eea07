#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/win32.h"
#include "winsim/testing/temp_machine.h"

namespace {

TEST(Lsa, PackagesHaveFixedIds) {
  HANDLE lsa = nullptr;
  ASSERT_EQ(LsaConnectUntrusted(&lsa), STATUS_SUCCESS);
  char name[] = "Negotiate";
  LSA_STRING s{9, 10, name};
  ULONG id = 0;
  EXPECT_EQ(LsaLookupAuthenticationPackage(lsa, &s, &id), STATUS_SUCCESS);
  EXPECT_EQ(id, 3u);
  char other[] = "Negotiator";
  LSA_STRING o{10, 11, other};
  EXPECT_EQ(LsaLookupAuthenticationPackage(lsa, &o, &id), STATUS_NO_SUCH_PACKAGE);
  LSA_STRING bad{9, 8, name};
  EXPECT_EQ(LsaLookupAuthenticationPackage(lsa, &bad, &id), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LsaDeregisterLogonProcess(lsa), STATUS_SUCCESS);
  EXPECT_EQ(LsaLookupAuthenticationPackage(lsa, &s, &id), STATUS_INVALID_HANDLE);
  EXPECT_EQ(HRESULT_FROM_NT(STATUS_NO_SUCH_PACKAGE), static_cast<HRESULT>(0xD00000FE));
}

TEST(Lsa, RecordsHaveTheSixtyFourBitLayout) {
  EXPECT_EQ(sizeof(UNICODE_STRING), 16u);
  EXPECT_EQ(offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, Logon.UserName), 24u);
  EXPECT_EQ(offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, LogonId), 56u);
  EXPECT_EQ(sizeof(KERB_INTERACTIVE_UNLOCK_LOGON), 64u);
  EXPECT_EQ(offsetof(KERB_CHANGEPASSWORD_REQUEST, Impersonating), 72u);
  EXPECT_EQ(sizeof(KERB_CHANGEPASSWORD_REQUEST), 80u);
}

std::u16string Protect(BOOL as_self, const std::u16string& text, CRED_PROTECTION_TYPE* type) {
  std::u16string in = text;
  DWORD chars = 0;
  EXPECT_FALSE(CredProtectW(as_self, in.data(), static_cast<DWORD>(in.size() + 1), nullptr,
                            &chars, type));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::u16string out(chars, u'\0');
  EXPECT_TRUE(CredProtectW(as_self, in.data(), static_cast<DWORD>(in.size() + 1), out.data(),
                           &chars, type));
  out.resize(chars > 0 ? chars - 1 : 0);
  return out;
}

TEST(CredProtect, OnlyTheSystemOpensAProtectedText) {
  winsim::testing::TempMachine machine;
  CRED_PROTECTION_TYPE type = CredUnprotected;
  std::u16string sealed = Protect(FALSE, u"p\u00e4ss", &type);
  EXPECT_EQ(type, CredTrustedProtection);
  EXPECT_EQ(sealed.rfind(u"@@D", 0), 0u);
  EXPECT_EQ(sealed.find(u"p\u00e4ss"), std::u16string::npos);
  CRED_PROTECTION_TYPE seen = CredUnprotected;
  ASSERT_TRUE(CredIsProtectedW(sealed.data(), &seen));
  EXPECT_EQ(seen, CredTrustedProtection);
  std::u16string plain = u"plain";
  ASSERT_TRUE(CredIsProtectedW(plain.data(), &seen));
  EXPECT_EQ(seen, CredUnprotected);

  char16_t out[64];
  DWORD chars = 64;
  ASSERT_TRUE(CredUnprotectW(FALSE, sealed.data(), static_cast<DWORD>(sealed.size() + 1), out,
                             &chars));
  EXPECT_EQ(std::u16string(out), u"p\u00e4ss");
  EXPECT_EQ(chars, 5u);
  int status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    char16_t mine[64];
    DWORD n = 64;
    std::u16string copy = sealed;
    if (CredUnprotectW(FALSE, copy.data(), static_cast<DWORD>(copy.size() + 1), mine, &n)) return 1;
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
