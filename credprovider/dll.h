// The module's COM server: its entry point, the two exports, the one class factory, and which
// object a request for CLSID_MfaProvider makes (the provider or the filter, by interface).
#pragma once

#include "platform/win32.h"

namespace credprovider {

class CClassFactory : public IClassFactory {
 public:
  // IUnknown
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  IFACEMETHODIMP_(ULONG) AddRef() override;
  IFACEMETHODIMP_(ULONG) Release() override;
  // IClassFactory
  IFACEMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  IFACEMETHODIMP LockServer(BOOL bLock) override;

 private:
  virtual ~CClassFactory() = default;
  LONG m_refCount = 1;
};

HRESULT Mfa_CreateInstance(REFIID riid, void** ppv);
HRESULT MfaFilter_CreateInstance(REFIID riid, void** ppv);

}  // namespace credprovider

// The entry point and the exports, declared as the SDK declares them.
extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDll, DWORD dwReason, LPVOID pReserved);
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
STDAPI DllCanUnloadNow();
