// Sinks that record what a tile does to the logon user interface: the credential events (with
// or without their second interface) as one line per call, and the provider events as a count
// of CredentialsChanged that a test can wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace credprovider::testing {

class RecordingEvents : public ICredentialProviderCredentialEvents2 {
 public:
  explicit RecordingEvents(bool with_events2) : with_events2_(with_events2) {}

  std::vector<std::string> Calls();
  void Clear();
  ULONG refs() const { return refs_; }

  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  IFACEMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  IFACEMETHODIMP_(ULONG) Release() override { return --refs_; }
  IFACEMETHODIMP SetFieldState(ICredentialProviderCredential*, DWORD field,
                               CREDENTIAL_PROVIDER_FIELD_STATE state) override;
  IFACEMETHODIMP SetFieldInteractiveState(ICredentialProviderCredential*, DWORD field,
                                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE state) override;
  IFACEMETHODIMP SetFieldString(ICredentialProviderCredential*, DWORD field, LPCWSTR text) override;
  IFACEMETHODIMP SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) override;
  IFACEMETHODIMP SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) override;
  IFACEMETHODIMP SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD field,
                                              DWORD item) override;
  IFACEMETHODIMP DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD field,
                                         DWORD item) override;
  IFACEMETHODIMP AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD field,
                                         LPCWSTR text) override;
  IFACEMETHODIMP SetFieldSubmitButton(ICredentialProviderCredential*, DWORD field,
                                      DWORD adjacent) override;
  IFACEMETHODIMP OnCreatingWindow(HWND*) override { return E_NOTIMPL; }
  IFACEMETHODIMP BeginFieldUpdates() override;
  IFACEMETHODIMP EndFieldUpdates() override;
  IFACEMETHODIMP SetFieldOptions(ICredentialProviderCredential*, DWORD,
                                 CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) override {
    return S_OK;
  }

 private:
  void Add(std::string call);
  const bool with_events2_;
  ULONG refs_ = 1;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class RecordingProviderEvents : public ICredentialProviderEvents {
 public:
  IFACEMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  IFACEMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  IFACEMETHODIMP_(ULONG) Release() override { return --refs_; }
  IFACEMETHODIMP CredentialsChanged(UINT_PTR context) override;

  int count();
  UINT_PTR last_context();
  // Waits until at least `n` calls came; false when the time ran out.
  bool WaitFor(int n, std::chrono::milliseconds timeout);

 private:
  std::atomic<ULONG> refs_{1};
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  UINT_PTR context_ = 0;
};

// The wide text as UTF-8, for messages and comparisons in tests.
std::string Narrow(const WString& text);

}  // namespace credprovider::testing
