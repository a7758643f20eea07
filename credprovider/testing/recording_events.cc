#include "credprovider/testing/recording_events.h"

#include "credprovider/util.h"

namespace credprovider::testing {
namespace {

const char* StateName(CREDENTIAL_PROVIDER_FIELD_STATE s) {
  switch (s) {
    case CPFS_HIDDEN: return "HIDDEN";
    case CPFS_DISPLAY_IN_SELECTED_TILE: return "SELECTED";
    case CPFS_DISPLAY_IN_DESELECTED_TILE: return "DESELECTED";
    case CPFS_DISPLAY_IN_BOTH: return "BOTH";
  }
  return "?";
}

}  // namespace

std::string Narrow(const WString& text) { return Util::WideToUtf8(text); }

IFACEMETHODIMP RecordingEvents::QueryInterface(REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_ICredentialProviderCredentialEvents) ||
      IsEqualIID(riid, IID_IUnknown) ||
      (with_events2_ && IsEqualIID(riid, IID_ICredentialProviderCredentialEvents2))) {
    *ppv = static_cast<ICredentialProviderCredentialEvents2*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

void RecordingEvents::Add(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingEvents::Calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

void RecordingEvents::Clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

IFACEMETHODIMP RecordingEvents::SetFieldState(ICredentialProviderCredential*, DWORD field,
                                              CREDENTIAL_PROVIDER_FIELD_STATE state) {
  Add("state " + std::to_string(field) + " " + StateName(state));
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::SetFieldInteractiveState(
    ICredentialProviderCredential*, DWORD field, CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE state) {
  Add("interactive " + std::to_string(field) + (state == CPFIS_FOCUSED ? " FOCUSED" : " NONE"));
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::SetFieldString(ICredentialProviderCredential*, DWORD field,
                                               LPCWSTR text) {
  Add("string " + std::to_string(field) + " '" + Narrow(text ? text : WSTR("")) + "'");
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL,
                                                 LPCWSTR) {
  Add("checkbox");
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) {
  Add("bitmap");
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::SetFieldComboBoxSelectedItem(ICredentialProviderCredential*,
                                                             DWORD field, DWORD item) {
  Add("select " + std::to_string(field) + " " + std::to_string(item));
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD field,
                                                        DWORD item) {
  Add("delete " + std::to_string(field) + " " + std::to_string(item));
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD field,
                                                        LPCWSTR text) {
  Add("append " + std::to_string(field) + " '" + Narrow(text) + "'");
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::SetFieldSubmitButton(ICredentialProviderCredential*, DWORD field,
                                                     DWORD adjacent) {
  Add("submit " + std::to_string(field) + " beside " + std::to_string(adjacent));
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::BeginFieldUpdates() {
  Add("begin");
  return S_OK;
}
IFACEMETHODIMP RecordingEvents::EndFieldUpdates() {
  Add("end");
  return S_OK;
}

IFACEMETHODIMP RecordingProviderEvents::CredentialsChanged(UINT_PTR context) {
  std::lock_guard lock(mu_);
  ++count_;
  context_ = context;
  cv_.notify_all();
  return S_OK;
}

int RecordingProviderEvents::count() {
  std::lock_guard lock(mu_);
  return count_;
}

UINT_PTR RecordingProviderEvents::last_context() {
  std::lock_guard lock(mu_);
  return context_;
}

bool RecordingProviderEvents::WaitFor(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
}

}  // namespace credprovider::testing
