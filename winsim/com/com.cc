#include <atomic>
#include <cstdlib>
#include <cstring>

#include "winsim/com/api.h"
#include "winsim/com/com.h"
#include "winsim/com/credentialprovider.h"
#include "winsim/core/kernel.h"

EXTERN_C const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                                   {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                                        {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
EXTERN_C const IID IID_ICredentialProviderCredential = {
    0x63913A93, 0x40C1, 0x481A, {0x81, 0x8D, 0x40, 0x72, 0xFF, 0x8C, 0x70, 0xCC}};
EXTERN_C const IID IID_ICredentialProviderCredential2 = {
    0xFD672C54, 0x40EA, 0x4D6E, {0x9B, 0x49, 0xCF, 0xB1, 0xA7, 0x50, 0x7B, 0xD7}};
EXTERN_C const IID IID_ICredentialProviderCredentialEvents = {
    0xFA6FA76B, 0x66B7, 0x4B11, {0x95, 0xF1, 0x86, 0x17, 0x11, 0x18, 0xE8, 0x16}};
EXTERN_C const IID IID_ICredentialProviderCredentialEvents2 = {
    0xB53C00B6, 0x9922, 0x4B78, {0xB1, 0xF4, 0xDD, 0xFE, 0x77, 0x4D, 0xC3, 0x9B}};
EXTERN_C const IID IID_ICredentialProvider = {
    0xD27C3481, 0x5A1C, 0x45B2, {0x8A, 0xAA, 0xC2, 0x0E, 0xBB, 0xE8, 0x22, 0x9E}};
EXTERN_C const IID IID_ICredentialProviderEvents = {
    0x34201E5A, 0xA787, 0x41A3, {0xA5, 0xA4, 0xBD, 0x6D, 0xCF, 0x2A, 0x85, 0x4E}};
EXTERN_C const IID IID_ICredentialProviderFilter = {
    0xA5DA53F9, 0xD475, 0x4080, {0xA1, 0x20, 0x91, 0x0C, 0x4A, 0x73, 0x98, 0x80}};

namespace winsim {
namespace {
std::atomic<int> g_failing_allocations{0};

int HexDigit(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `p`; false on anything else.
bool ReadHex(const WCHAR* p, int digits, uint64_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(p[i]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<uint64_t>(d);
  }
  return true;
}
}  // namespace

void FailNextTaskAllocations(int count) { g_failing_allocations = count; }

}  // namespace winsim

extern "C" {

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
  int left = winsim::g_failing_allocations.load();
  while (left > 0) {
    if (winsim::g_failing_allocations.compare_exchange_weak(left, left - 1)) return nullptr;
  }
  return std::malloc(cb == 0 ? 1 : cb);
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv == nullptr) return CoTaskMemAlloc(cb);
  if (winsim::g_failing_allocations.load() > 0) {
    winsim::g_failing_allocations.fetch_sub(1);
    return nullptr;
  }
  return std::realloc(pv, cb == 0 ? 1 : cb);
}

void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *pclsid = GUID_NULL;
    return S_OK;
  }
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and nothing else: program ids are not served.
  size_t n = 0;
  while (n < 40 && lpsz[n] != 0) ++n;
  if (n != 38 || lpsz[0] != '{' || lpsz[37] != '}' || lpsz[9] != '-' || lpsz[14] != '-' ||
      lpsz[19] != '-' || lpsz[24] != '-') {
    return CO_E_CLASSSTRING;
  }
  uint64_t d1, d2, d3, v;
  GUID g{};
  if (!winsim::ReadHex(lpsz + 1, 8, d1) || !winsim::ReadHex(lpsz + 10, 4, d2) ||
      !winsim::ReadHex(lpsz + 15, 4, d3)) {
    return CO_E_CLASSSTRING;
  }
  g.Data1 = static_cast<uint32_t>(d1);
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  const int at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!winsim::ReadHex(lpsz + at[i], 2, v)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *pclsid = g;
  return S_OK;
}

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < 39) return 0;
  const char* hex = "0123456789ABCDEF";
  int pos = 0;
  auto put = [&](uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) lpsz[pos++] = hex[(value >> (4 * i)) & 0xF];
  };
  lpsz[pos++] = '{';
  put(rguid.Data1, 8);
  lpsz[pos++] = '-';
  put(rguid.Data2, 4);
  lpsz[pos++] = '-';
  put(rguid.Data3, 4);
  lpsz[pos++] = '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) lpsz[pos++] = '-';
    put(rguid.Data4[i], 2);
  }
  lpsz[pos++] = '}';
  lpsz[pos++] = 0;
  return pos;
}

HRESULT WINAPI SHStrDupW(LPCWSTR psz, LPWSTR* ppwsz) {
  if (ppwsz == nullptr) return E_INVALIDARG;
  *ppwsz = nullptr;
  if (psz == nullptr) return E_INVALIDARG;
  size_t n = 0;
  while (psz[n] != 0) ++n;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, psz, (n + 1) * sizeof(WCHAR));
  *ppwsz = copy;
  return S_OK;
}

HRESULT WINAPI QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (that == nullptr || pqit == nullptr) return E_NOINTERFACE;
  for (LPCQITAB entry = pqit; entry->piid != nullptr; ++entry) {
    // IUnknown answers with the first interface of the table.
    if (IsEqualIID(riid, *entry->piid) || (entry == pqit && IsEqualIID(riid, IID_IUnknown))) {
      auto* unknown = reinterpret_cast<IUnknown*>(static_cast<char*>(that) + entry->dwOffset);
      unknown->AddRef();
      *ppv = unknown;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

}  // extern "C"
