#include <gtest/gtest.h>

#include <string>

#include "winsim/com/api.h"
#include "winsim/com/com.h"
#include "winsim/com/credentialprovider.h"
#include "winsim/core/kernel.h"

namespace {

std::u16string Printf(size_t cch, const char16_t* fmt, ...) {
  std::u16string buf(cch, u'#');
  va_list args;
  va_start(args, fmt);
  StringCchVPrintfW(buf.data(), cch, fmt, args);
  va_end(args);
  return std::u16string(buf.c_str());
}

TEST(StringCchPrintfW, ConversionsAndWidths) {
  EXPECT_EQ(Printf(64, u"[%6d]", 42), u"[    42]");
  EXPECT_EQ(Printf(64, u"[%-4d|%04d|%+d]", 7, -7, 3), u"[7   |-007|+3]");
  EXPECT_EQ(Printf(64, u"%s and %S", u"wide", "narrow"), u"wide and narrow");
  EXPECT_EQ(Printf(64, u"[%10S]", "abc"), u"[       abc]");
  EXPECT_EQ(Printf(64, u"[%2S]", "longer"), u"[longer]");  // a width is a minimum
  EXPECT_EQ(Printf(64, u"0x%08x %X %u", 0xBEEFu, 255u, 4294967295u), u"0x0000beef FF 4294967295");
  EXPECT_EQ(Printf(64, u"%hs|%ls|%c|%%", "n", u"w", u'\u00e9'), u"n|w|\u00e9|%");
  EXPECT_EQ(Printf(64, u"%.2s|%lld|%s", u"abcdef", -9000000000LL, nullptr), u"ab|-9000000000|(null)");
  EXPECT_EQ(Printf(64, u"%S", "caf\xe9"), u"caf\u00e9");  // narrow text is in the ANSI page
}

TEST(StringCchPrintfW, CutsAndReports) {
  char16_t buf[6];
  EXPECT_EQ(StringCchPrintfW(buf, 6, u"%s", u"abcdefgh"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), u"abcde");
  EXPECT_EQ(StringCchPrintfW(buf, 6, u"%s", u"abcde"), S_OK);
  EXPECT_EQ(StringCchPrintfW(buf, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchCopyW(buf, 3, u"hello"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), u"he");
  EXPECT_EQ(StringCchCatW(buf, 6, u"llo!"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), u"hello");
  size_t n = 0;
  EXPECT_EQ(StringCchLengthW(buf, 6, &n), S_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(StringCchLengthW(buf, 5, &n), STRSAFE_E_INVALID_PARAMETER);
}

std::string ToBytes(const std::u16string& w, UINT cp, BOOL* used = nullptr) {
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              used);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        used);
  }
  return out;
}

std::u16string ToWide(const std::string& s, UINT cp) {
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

TEST(CodePages, Utf8BothWays) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"\xC3\xA9", u"\u00e9"},
      {"a\xF0\x9F\x98\x80", u"a\U0001F600"},
      {"\xFF" "b", u"\uFFFD" u"b"},  // a bad byte is U+FFFD
      {"\xE2\x82", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToWide(c.bytes, CP_UTF8), c.wide) << c.bytes;
  EXPECT_EQ(ToBytes(u"\u00e9\U0001F600", CP_UTF8), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(ToBytes(std::u16string(1, char16_t{0xD800}), CP_UTF8), "\xEF\xBF\xBD");
  // With -1 the terminator is counted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
  // UTF-8 takes no default character.
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  char small[2];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, small, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePages, AnsiIs1252) {
  BOOL used = FALSE;
  EXPECT_EQ(ToBytes(u"caf\u00e9 \u20ac", CP_ACP, &used), "caf\xe9 \x80");
  EXPECT_FALSE(used);
  EXPECT_EQ(ToBytes(u"\u0142\U0001F600x", CP_ACP, &used), "??x");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToWide("\x80\x9f\xe9", CP_ACP), u"\u20ac\u0178\u00e9");
}

TEST(Clsid, BracedGuidOnly) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(u"{9AF332A3-53CB-4400-A116-86F69585988C}", &clsid), S_OK);
  EXPECT_EQ(clsid.Data1, 0x9AF332A3u);
  EXPECT_EQ(clsid.Data4[7], 0x8C);
  char16_t text[39];
  ASSERT_EQ(StringFromGUID2(clsid, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{9AF332A3-53CB-4400-A116-86F69585988C}");
  for (const char16_t* bad : {u"9AF332A3-53CB-4400-A116-86F69585988C", u"{9AF332A3-53CB-4400-A116-86F69585988}",
                              u"{9AF332A3-53CB-4400-A116-86F69585988CX}", u"{9AF332A3+53CB-4400-A116-86F69585988C}",
                              u"{9AF332G3-53CB-4400-A116-86F69585988C}", u"Lumbricon.Provider"}) {
    EXPECT_EQ(CLSIDFromString(bad, &clsid), CO_E_CLASSSTRING) << std::string(bad, bad + 5);
  }
}

TEST(TaskMemory, DuplicateAndFailureHook) {
  LPWSTR copy = nullptr;
  ASSERT_EQ(SHStrDupW(u"text", &copy), S_OK);
  EXPECT_EQ(std::u16string(copy), u"text");
  CoTaskMemFree(copy);
  winsim::FailNextTaskAllocations(2);
  EXPECT_EQ(SHStrDupW(u"a", &copy), E_OUTOFMEMORY);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  void* p = CoTaskMemAlloc(8);
  EXPECT_NE(p, nullptr);
  CoTaskMemFree(p);
  EXPECT_EQ(SHStrDupW(nullptr, &copy), E_INVALIDARG);
}

struct TwoFaces : public ICredentialProviderEvents {
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    static const QITAB table[] = {{&IID_ICredentialProviderEvents, 0}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR) override { return S_OK; }
};

TEST(QISearch, TableLookup) {
  TwoFaces object;
  void* out = nullptr;
  EXPECT_EQ(object.QueryInterface(IID_ICredentialProviderEvents, &out), S_OK);
  EXPECT_EQ(out, static_cast<ICredentialProviderEvents*>(&object));
  EXPECT_EQ(object.QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(object.refs, 3u);
  EXPECT_EQ(object.QueryInterface(IID_ICredentialProviderCredential2, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(Interlocked, CountsAsLong) {
  LONG volatile n = 0;
  EXPECT_EQ(InterlockedIncrement(&n), 1);
  EXPECT_EQ(InterlockedDecrement(&n), 0);
  EXPECT_EQ(InterlockedCompareExchange(&n, 5, 0), 0);
  EXPECT_EQ(InterlockedExchange(&n, 2), 5);
}

}  // namespace
