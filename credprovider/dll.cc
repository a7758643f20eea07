#include "credprovider/dll.h"

#include <new>

#include "credprovider/com_guard.h"
#include "credprovider/debug_log.h"
#include "credprovider/filter.h"
#include "credprovider/module.h"
#include "credprovider/provider.h"
#include "credprovider/serialization.h"

namespace credprovider {

IFACEMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  static const QITAB table[] = {{&IID_IClassFactory, 0}, {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

IFACEMETHODIMP_(ULONG) CClassFactory::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

IFACEMETHODIMP_(ULONG) CClassFactory::Release() {
  LONG count = InterlockedDecrement(&m_refCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

IFACEMETHODIMP CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (pUnkOuter != nullptr) {
    if (ppv != nullptr) *ppv = nullptr;
    return CLASS_E_NOAGGREGATION;
  }
  if (IsEqualIID(riid, IID_ICredentialProvider)) return Mfa_CreateInstance(riid, ppv);
  if (IsEqualIID(riid, IID_ICredentialProviderFilter)) return MfaFilter_CreateInstance(riid, ppv);
  // Every other interface, IUnknown included, is refused as aggregation is.
  if (ppv != nullptr) *ppv = nullptr;
  return CLASS_E_NOAGGREGATION;
}

IFACEMETHODIMP CClassFactory::LockServer(BOOL bLock) {
  if (bLock) {
    DllAddRef();
  } else {
    DllRelease();
  }
  return S_OK;
}

HRESULT Mfa_CreateInstance(REFIID riid, void** ppv) {
  LOG_VERBOSE("Mfa_CreateInstance", "Entered");
  auto* provider = new (std::nothrow) MfaProvider();
  if (provider == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = provider->QueryInterface(riid, ppv);
  provider->Release();
  return hr;
}

HRESULT MfaFilter_CreateInstance(REFIID riid, void** ppv) {
  MfaCredentialProviderFilter* filter = nullptr;
  try {
    filter = new MfaCredentialProviderFilter();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = filter->QueryInterface(riid, ppv);
  filter->Release();
  return hr;
}

}  // namespace credprovider

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDll, DWORD dwReason, LPVOID) {
  LOG_DEBUG("DllMain", "In DllMain %x - reason: %d",
            static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(hinstDll)), dwReason);
  if (dwReason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(hinstDll);
  credprovider::g_hInstance = hinstDll;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return credprovider::Guarded([&]() -> HRESULT {
    if (ppv != nullptr) *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, credprovider::CLSID_MfaProvider)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) credprovider::CClassFactory();
    if (factory == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  });
}

STDAPI DllCanUnloadNow() { return credprovider::g_dllRefCount > 0 ? S_FALSE : S_OK; }
