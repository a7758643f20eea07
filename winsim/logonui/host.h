// The stand-in's logon user interface: it loads the enabled credential providers and filters
// from the registry (each class's module from its InprocServer32 path), and makes the calls
// Windows' LogonUI makes: Filter and UpdateRemoteCredential, SetUsageScenario,
// SetSerialization, Advise, the enumeration of fields and tiles, SetSelected, the automatic
// submits, GetSerialization, the LSA (LsaLogonUser for a logon record,
// LsaCallAuthenticationPackage for a password change) and ReportResult; a successful logon or
// unlock releases the providers, as the desktop takes the session over. A CredentialsChanged
// is queued and handled on the host's own thread (Wait), where the provider's tiles are
// enumerated and the selected tile is selected again. What the provider sets in a field is
// shown, never written back; only what the user types is (SetStringValue).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "winsim/com/api.h"
#include "winsim/com/credentialprovider.h"
#include "winsim/core/wintypes.h"
#include "winsim/lsa/api.h"

namespace winsim::logonui {

struct FieldView {
  DWORD id = 0;
  CREDENTIAL_PROVIDER_FIELD_TYPE type = CPFT_INVALID;
  std::string label;
  CREDENTIAL_PROVIDER_FIELD_STATE state = CPFS_HIDDEN;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = CPFIS_NONE;
  std::u16string text;
  std::vector<std::u16string> items;  // a combo box's
  DWORD selected = 0;                 // a combo box's selected item
  DWORD adjacent = 0;                 // a submit button's neighbour
  bool checked = false;
  LONG image_width = 0, image_height = 0;
  HRESULT image_result = S_OK;
};

struct StatusView {
  bool set = false;
  CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
  std::u16string text;
};

struct LsaAnswer {
  NTSTATUS status = 0;
  NTSTATUS substatus = 0;
};

// Credentials that Windows hands to the providers: stored ones, or a remote-desktop client's,
// which pass the filters first.
struct GivenCredentials {
  bool remote = false;
  std::string user, password, domain;
  bool protect = false;      // the password protected for the system, as RDP sends it
  std::optional<GUID> from;  // the serialization's provider class
  bool after_advise = false;
};

class Host {
 public:
  explicit Host(DWORD session);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  core::Status Start(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario);
  core::Status Scenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario);
  void Release();
  core::Status Give(const GivenCredentials& credentials);
  core::Status Type(DWORD field, const std::u16string& text);
  core::Status Pick(DWORD item);
  core::Status Click(DWORD field);
  core::Status Submit();
  core::Status Select();
  core::Status Deselect();

  // Handles notifications until `done` holds (it is asked first) or the deadline passes.
  bool Wait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

  // Read-outs, of the selected tile where a field is meant.
  std::string Show();
  std::optional<FieldView> Field(DWORD id);
  std::optional<DWORD> FieldByName(const std::string& name);
  StatusView Status();
  std::optional<LsaAnswer> Result();
  std::string SessionUser();
  std::optional<bool> ProviderAllowed(const GUID& clsid);
  std::vector<HRESULT> CanUnloadNow();
  int reenumerations();
  int results();  // status texts and LSA answers so far

  // The events that the host's sinks receive (public for the sinks).
  void CredentialsChanged(UINT_PTR context);
  void OnFieldState(ICredentialProviderCredential* c, DWORD field,
                    CREDENTIAL_PROVIDER_FIELD_STATE state);
  void OnFieldInteractive(ICredentialProviderCredential* c, DWORD field,
                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE state);
  void OnFieldString(ICredentialProviderCredential* c, DWORD field, LPCWSTR text);
  void OnCheckbox(ICredentialProviderCredential* c, DWORD field, BOOL checked);
  void OnComboSelected(ICredentialProviderCredential* c, DWORD field, DWORD item);
  void OnComboDelete(ICredentialProviderCredential* c, DWORD field, DWORD item);
  void OnComboAppend(ICredentialProviderCredential* c, DWORD field, LPCWSTR text);
  void OnSubmitButton(ICredentialProviderCredential* c, DWORD field, DWORD adjacent);

 private:
  struct Tile;
  struct Provider;
  struct Filter;
  class ProviderEvents;
  class CredentialEvents;

  Tile* Selected();
  FieldView* FieldOf(ICredentialProviderCredential* c, DWORD field);
  core::Status Discover();
  HMODULE LoadModule(const GUID& clsid, std::string* path);
  IUnknown* CreateObject(HMODULE module, const GUID& clsid, REFIID iid);
  void ApplyFilters(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario);
  void Hand(const GivenCredentials& credentials);
  void Enumerate(size_t provider);
  void ReadFields(Provider& p, Tile& t);
  void DropTiles(Provider& p);
  bool SelectTile(size_t provider, size_t tile, int depth);  // true when it submitted
  void SubmitTile(int depth);
  void Logon(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& s, int depth);
  void RecordStatus(LPWSTR text, CREDENTIAL_PROVIDER_STATUS_ICON icon);
  void RecordLogon(HANDLE token);
  void HandleQueued();
  std::vector<BYTE> Serialize(const GivenCredentials& c, const GUID& clsid, ULONG* package);

  DWORD session_;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario_ = CPUS_INVALID;
  bool live_ = false;
  std::vector<std::unique_ptr<Provider>> providers_;
  std::vector<std::unique_ptr<Filter>> filters_;
  std::vector<HMODULE> modules_;
  std::vector<GivenCredentials> pending_;
  std::optional<std::pair<size_t, size_t>> selected_;
  std::unique_ptr<CredentialEvents> credential_events_;
  std::unique_ptr<ProviderEvents> provider_events_;

  std::recursive_mutex model_mu_;  // the tiles' fields, the status and the answers
  StatusView status_;
  std::optional<LsaAnswer> answer_;
  std::string last_serialization_;
  int results_ = 0;
  int reenumerations_ = 0;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<UINT_PTR> queue_;
};

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::optional<GUID> ParseClsid(const std::string& text);
std::string ClsidText(const GUID& clsid);

}  // namespace winsim::logonui
