#include "winsim/logonui/host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/core/session.h"
#include "winsim/dpapi/api.h"
#include "winsim/gdi/api.h"
#include "winsim/lsa/records.h"
#include "winsim/netapi/api.h"
#include "winsim/registry/api.h"
#include "winsim/security/api.h"
#include "winsim/wts/wts.h"

namespace winsim::logonui {
namespace {

constexpr char16_t kProvidersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers";
constexpr char16_t kFiltersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Provider Filters";
constexpr char16_t kLogonUiKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI";
// The Windows password provider, whose class a remote-desktop client's credentials name.
constexpr char kPasswordProvider[] = "{60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}";
// How many automatic submits one event may chain (a tile that always asks for one would
// otherwise keep the host busy for good).
constexpr int kMaxChain = 8;
constexpr DWORD kMaxTiles = 64;

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();

std::u16string W(const std::string& s) { return core::Utf8ToUtf16(s); }
std::string N(const std::u16string& s) { return core::Utf16ToUtf8(s); }
std::string N(LPCWSTR s) { return s == nullptr ? std::string() : core::Utf16ZToUtf8(s); }

struct Key {
  HKEY h = nullptr;
  Key(HKEY root, const std::u16string& path) {
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) h = nullptr;
  }
  ~Key() {
    if (h != nullptr) RegCloseKey(h);
  }
};

std::optional<std::u16string> ReadText(HKEY root, const std::u16string& path, LPCWSTR value) {
  WCHAR buffer[1024] = {};
  DWORD bytes = sizeof(buffer) - sizeof(WCHAR);
  if (RegGetValueW(root, path.c_str(), value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, buffer,
                   &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::u16string(buffer);
}

bool Disabled(const std::u16string& path) {
  DWORD value = 0, bytes = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), u"Disabled", RRF_RT_REG_DWORD, nullptr, &value,
                   &bytes) != ERROR_SUCCESS) {
    return false;
  }
  return value != 0;
}

std::vector<std::u16string> Subkeys(const std::u16string& path) {
  std::vector<std::u16string> out;
  Key key(HKEY_LOCAL_MACHINE, path);
  if (key.h == nullptr) return out;
  for (DWORD i = 0;; ++i) {
    WCHAR name[260];
    DWORD chars = 260;
    if (RegEnumKeyExW(key.h, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    out.emplace_back(name, chars);
  }
  return out;
}

std::string StatusName(NTSTATUS s) {
  struct {
    NTSTATUS code;
    const char* name;
  } const names[] = {
      {STATUS_SUCCESS, "STATUS_SUCCESS"},
      {STATUS_LOGON_FAILURE, "STATUS_LOGON_FAILURE"},
      {STATUS_WRONG_PASSWORD, "STATUS_WRONG_PASSWORD"},
      {STATUS_NO_SUCH_USER, "STATUS_NO_SUCH_USER"},
      {STATUS_ACCOUNT_RESTRICTION, "STATUS_ACCOUNT_RESTRICTION"},
      {STATUS_PASSWORD_EXPIRED, "STATUS_PASSWORD_EXPIRED"},
      {STATUS_ACCOUNT_DISABLED, "STATUS_ACCOUNT_DISABLED"},
      {STATUS_PASSWORD_MUST_CHANGE, "STATUS_PASSWORD_MUST_CHANGE"},
      {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
      {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED"},
      {STATUS_NO_LOGON_SERVERS, "STATUS_NO_LOGON_SERVERS"},
      {STATUS_LOGON_TYPE_NOT_GRANTED, "STATUS_LOGON_TYPE_NOT_GRANTED"},
      {STATUS_NO_SUCH_PACKAGE, "STATUS_NO_SUCH_PACKAGE"},
  };
  for (const auto& n : names) {
    if (n.code == s) return n.name;
  }
  return core::Format("0x%08x", static_cast<uint32_t>(s));
}

const char* IconName(CREDENTIAL_PROVIDER_STATUS_ICON icon) {
  switch (icon) {
    case CPSI_ERROR:
      return "error";
    case CPSI_WARNING:
      return "warning";
    case CPSI_SUCCESS:
      return "success";
    default:
      return "none";
  }
}

bool Shown(CREDENTIAL_PROVIDER_FIELD_STATE s) {
  return s == CPFS_DISPLAY_IN_SELECTED_TILE || s == CPFS_DISPLAY_IN_BOTH;
}

bool Lower(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), Lower);
}

// A logon record or a password change, told apart by shape (where the first text lies), never
// by what the tile meant: message type 7 is an unlock in one and a change in the other.
enum class Shape { kLogon, kChange, kOther };
Shape ShapeOf(const BYTE* data, ULONG size) {
  if (data == nullptr || size < 24) return Shape::kOther;
  uint64_t first = 0;
  std::memcpy(&first, data + 16, 8);
  if (first == 64 && size >= 64) return Shape::kLogon;
  if (first == 80 && size >= 80) return Shape::kChange;
  return Shape::kOther;
}

std::string Describe(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& s) {
  std::string out =
      core::Format("class %s, package %d, %d bytes: ", ClsidText(s.clsidCredentialProvider),
                   s.ulAuthenticationPackage, s.cbSerialization);
  Shape shape = ShapeOf(s.rgbSerialization, s.cbSerialization);
  if (shape == Shape::kLogon) {
    auto r = lsa::ReadInteractiveLogon(s.rgbSerialization, s.cbSerialization);
    if (!r.ok()) return out + "a logon record that does not hold together";
    std::u16string copy = r->password + u'\0';
    CRED_PROTECTION_TYPE type = CredUnprotected;
    bool sealed = CredIsProtectedW(copy.data(), &type) && type != CredUnprotected;
    return out + core::Format("%s of %s\\%s, password %s",
                              r->message_type == 7 ? "unlock" : "interactive logon", N(r->domain),
                              N(r->user),
                              r->password.empty() ? "empty"
                              : sealed            ? "protected"
                                                  : "plain");
  }
  if (shape == Shape::kChange) {
    auto r = lsa::ReadChangePassword(s.rgbSerialization, s.cbSerialization);
    if (!r.ok()) return out + "a password change that does not hold together";
    return out + core::Format("password change of %s\\%s", N(r->domain), N(r->account));
  }
  return out + "no record the host knows";
}

}  // namespace

std::optional<GUID> ParseClsid(const std::string& text) {
  GUID g{};
  std::u16string wide = W(text);
  if (FAILED(CLSIDFromString(wide.c_str(), &g))) return std::nullopt;
  return g;
}

std::string ClsidText(const GUID& clsid) {
  WCHAR buffer[40];
  if (StringFromGUID2(clsid, buffer, 40) == 0) return "{?}";
  return N(buffer);
}

struct Host::Tile {
  ICredentialProviderCredential* credential = nullptr;
  std::vector<FieldView> fields;
};

struct Host::Provider {
  GUID clsid{};
  std::string name;
  std::string module_path;
  bool allowed = true;
  HMODULE module = nullptr;
  ICredentialProvider* object = nullptr;
  std::vector<FieldView> descriptors;
  std::vector<Tile> tiles;
  DWORD default_tile = CREDENTIAL_PROVIDER_NO_DEFAULT;
  bool auto_logon = false;
};

struct Host::Filter {
  GUID clsid{};
  ICredentialProviderFilter* object = nullptr;
};

class Host::ProviderEvents : public ICredentialProviderEvents {
 public:
  explicit ProviderEvents(Host* host) : host_(host) {}
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderEvents)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  IFACEMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  IFACEMETHODIMP_(ULONG) Release() override { return --refs_; }
  IFACEMETHODIMP CredentialsChanged(UINT_PTR context) override {
    host_->CredentialsChanged(context);
    return S_OK;
  }

 private:
  Host* host_;
  std::atomic<ULONG> refs_{1};
};

class Host::CredentialEvents : public ICredentialProviderCredentialEvents2 {
 public:
  explicit CredentialEvents(Host* host) : host_(host) {}
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_ICredentialProviderCredentialEvents) ||
        IsEqualIID(riid, IID_ICredentialProviderCredentialEvents2)) {
      *ppv = static_cast<ICredentialProviderCredentialEvents2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  IFACEMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  IFACEMETHODIMP_(ULONG) Release() override { return --refs_; }
  IFACEMETHODIMP SetFieldState(ICredentialProviderCredential* c, DWORD f,
                               CREDENTIAL_PROVIDER_FIELD_STATE s) override {
    host_->OnFieldState(c, f, s);
    return S_OK;
  }
  IFACEMETHODIMP SetFieldInteractiveState(ICredentialProviderCredential* c, DWORD f,
                                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE s) override {
    host_->OnFieldInteractive(c, f, s);
    return S_OK;
  }
  IFACEMETHODIMP SetFieldString(ICredentialProviderCredential* c, DWORD f, LPCWSTR t) override {
    host_->OnFieldString(c, f, t);
    return S_OK;
  }
  IFACEMETHODIMP SetFieldCheckbox(ICredentialProviderCredential* c, DWORD f, BOOL b,
                                  LPCWSTR) override {
    host_->OnCheckbox(c, f, b);
    return S_OK;
  }
  IFACEMETHODIMP SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) override {
    return S_OK;
  }
  IFACEMETHODIMP SetFieldComboBoxSelectedItem(ICredentialProviderCredential* c, DWORD f,
                                              DWORD i) override {
    host_->OnComboSelected(c, f, i);
    return S_OK;
  }
  IFACEMETHODIMP DeleteFieldComboBoxItem(ICredentialProviderCredential* c, DWORD f,
                                         DWORD i) override {
    host_->OnComboDelete(c, f, i);
    return S_OK;
  }
  IFACEMETHODIMP AppendFieldComboBoxItem(ICredentialProviderCredential* c, DWORD f,
                                         LPCWSTR t) override {
    host_->OnComboAppend(c, f, t);
    return S_OK;
  }
  IFACEMETHODIMP SetFieldSubmitButton(ICredentialProviderCredential* c, DWORD f, DWORD a) override {
    host_->OnSubmitButton(c, f, a);
    return S_OK;
  }
  IFACEMETHODIMP OnCreatingWindow(HWND* phwnd) override {
    if (phwnd != nullptr) *phwnd = nullptr;
    return E_NOTIMPL;
  }
  IFACEMETHODIMP BeginFieldUpdates() override { return S_OK; }
  IFACEMETHODIMP EndFieldUpdates() override { return S_OK; }
  IFACEMETHODIMP SetFieldOptions(ICredentialProviderCredential*, DWORD,
                                 CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) override {
    return S_OK;
  }

 private:
  Host* host_;
  std::atomic<ULONG> refs_{1};
};

Host::Host(DWORD session)
    : session_(session),
      credential_events_(std::make_unique<CredentialEvents>(this)),
      provider_events_(std::make_unique<ProviderEvents>(this)) {
  SetCurrentSessionId(session);
}

Host::~Host() {
  Release();
  for (HMODULE m : modules_) FreeLibrary(m);
}

void Host::DropTiles(Provider& p) {
  std::vector<Tile> tiles;
  {
    std::lock_guard lock(model_mu_);
    tiles.swap(p.tiles);
  }
  for (Tile& t : tiles) {
    t.credential->UnAdvise();
    t.credential->Release();
  }
}

void Host::Release() {
  for (auto& p : providers_) {
    if (p->object == nullptr) continue;
    DropTiles(*p);
    p->object->UnAdvise();
    p->object->Release();
    p->object = nullptr;
  }
  for (auto& f : filters_) {
    if (f->object != nullptr) f->object->Release();
  }
  filters_.clear();
  providers_.clear();
  selected_.reset();
  live_ = false;
  std::lock_guard lock(queue_mu_);
  queue_.clear();
}

HMODULE Host::LoadModule(const GUID& clsid, std::string* path) {
  std::u16string key = u"SOFTWARE\\Classes\\CLSID\\" + W(ClsidText(clsid)) + u"\\InprocServer32";
  auto file = ReadText(HKEY_LOCAL_MACHINE, key, nullptr);
  if (!file) return nullptr;
  *path = N(*file);
  HMODULE module = LoadLibraryExW(file->c_str(), nullptr, 0);
  if (module == nullptr) {
    std::fprintf(stderr, "logonui: %s does not load (error %u)\n", path->c_str(), GetLastError());
    return nullptr;
  }
  if (std::find(modules_.begin(), modules_.end(), module) == modules_.end()) {
    modules_.push_back(module);
  } else {
    FreeLibrary(module);  // one reference per module is enough
  }
  return module;
}

IUnknown* Host::CreateObject(HMODULE module, const GUID& clsid, REFIID iid) {
  FARPROC proc = GetProcAddress(module, "DllGetClassObject");
  if (proc == nullptr) return nullptr;
  auto get = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void (*)()>(proc));
  IClassFactory* factory = nullptr;
  if (FAILED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      factory == nullptr) {
    return nullptr;
  }
  IUnknown* object = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
  factory->Release();
  return SUCCEEDED(hr) ? object : nullptr;
}

core::Status Host::Discover() {
  for (const auto& name : Subkeys(kProvidersKey)) {
    std::u16string path = std::u16string(kProvidersKey) + u"\\" + name;
    auto clsid = ParseClsid(N(name));
    if (!clsid || Disabled(path)) continue;
    auto p = std::make_unique<Provider>();
    p->clsid = *clsid;
    p->name = N(ReadText(HKEY_LOCAL_MACHINE, path, nullptr).value_or(u""));
    providers_.push_back(std::move(p));
  }
  for (const auto& name : Subkeys(kFiltersKey)) {
    std::u16string path = std::u16string(kFiltersKey) + u"\\" + name;
    auto clsid = ParseClsid(N(name));
    if (!clsid || Disabled(path)) continue;
    auto f = std::make_unique<Filter>();
    f->clsid = *clsid;
    filters_.push_back(std::move(f));
  }
  return core::Ok();
}

void Host::ApplyFilters(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario) {
  std::vector<GUID> clsids;
  for (const auto& p : providers_) clsids.push_back(p->clsid);
  for (auto& f : filters_) {
    std::string path;
    HMODULE module = LoadModule(f->clsid, &path);
    if (module == nullptr) continue;
    f->object = static_cast<ICredentialProviderFilter*>(
        CreateObject(module, f->clsid, IID_ICredentialProviderFilter));
    if (f->object == nullptr) continue;
    // Each filter starts from every provider allowed; a FALSE from any of them hides one.
    std::vector<BOOL> allow(clsids.size(), TRUE);
    f->object->Filter(scenario, 0, clsids.data(), allow.data(), static_cast<DWORD>(clsids.size()));
    for (size_t i = 0; i < allow.size(); ++i) {
      if (!allow[i]) providers_[i]->allowed = false;
    }
  }
}

std::vector<BYTE> Host::Serialize(const GivenCredentials& c, const GUID&, ULONG* package) {
  std::u16string domain = W(c.domain), user = W(c.user), password = W(c.password);
  if (c.protect && !password.empty()) {
    std::u16string clear = password + u'\0';
    DWORD chars = 0;
    CRED_PROTECTION_TYPE type;
    CredProtectW(FALSE, clear.data(), static_cast<DWORD>(clear.size()), nullptr, &chars, &type);
    std::u16string sealed(chars, u'\0');
    if (CredProtectW(FALSE, clear.data(), static_cast<DWORD>(clear.size()), sealed.data(), &chars,
                     &type)) {
      password = std::u16string(sealed.c_str());
    }
    SecureZeroMemory(clear.data(), clear.size() * sizeof(char16_t));
  }
  size_t d = domain.size() * 2, u = user.size() * 2, w = password.size() * 2;
  std::vector<BYTE> out(64 + d + u + w, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
  auto put64 = [&](size_t at, uint64_t v) { std::memcpy(out.data() + at, &v, 8); };
  uint32_t interactive = KerbInteractiveLogon;
  std::memcpy(out.data(), &interactive, 4);
  put16(8, static_cast<uint16_t>(d));
  put16(10, static_cast<uint16_t>(d));
  put64(16, 64);
  put16(24, static_cast<uint16_t>(u));
  put16(26, static_cast<uint16_t>(u));
  put64(32, 64 + d);
  put16(40, static_cast<uint16_t>(w));
  put16(42, static_cast<uint16_t>(w));
  put64(48, 64 + d + u);
  std::memcpy(out.data() + 64, domain.data(), d);
  std::memcpy(out.data() + 64 + d, user.data(), u);
  std::memcpy(out.data() + 64 + d + u, password.data(), w);
  SecureZeroMemory(password.data(), password.size() * sizeof(char16_t));
  HANDLE lsa = nullptr;
  *package = 0;
  if (LsaConnectUntrusted(&lsa) == STATUS_SUCCESS) {
    char name[] = "Negotiate";
    LSA_STRING s{9, 10, name};
    LsaLookupAuthenticationPackage(lsa, &s, package);
    LsaDeregisterLogonProcess(lsa);
  }
  return out;
}

// Hands credentials to every live provider, as Windows does (each provider takes only those
// of its own class): stored ones name the provider they are given to unless told otherwise; a
// remote client's name the Windows password provider and pass every filter first.
void Host::Hand(const GivenCredentials& c) {
  for (auto& p : providers_) {
    if (p->object == nullptr) continue;
    GUID clsid = c.from ? *c.from : c.remote ? *ParseClsid(kPasswordProvider) : p->clsid;
    ULONG package = 0;
    std::vector<BYTE> record = Serialize(c, clsid, &package);
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION s{
        package, clsid, static_cast<ULONG>(record.size()), record.data()};
    std::vector<std::pair<BYTE*, ULONG>> copies;
    if (c.remote) {
      for (auto& f : filters_) {
        if (f->object == nullptr) continue;
        CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION out{};
        if (SUCCEEDED(f->object->UpdateRemoteCredential(&s, &out)) &&
            out.rgbSerialization != nullptr) {
          s = out;
          copies.push_back({out.rgbSerialization, out.cbSerialization});
        }
      }
    }
    p->object->SetSerialization(&s);
    for (auto [bytes, size] : copies) {
      SecureZeroMemory(bytes, size);
      CoTaskMemFree(bytes);
    }
    SecureZeroMemory(record.data(), record.size());
  }
}

core::Status Host::Start(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario) {
  Release();
  scenario_ = scenario;
  {
    std::lock_guard lock(model_mu_);
    status_ = {};
    answer_.reset();
    last_serialization_.clear();
  }
  if (scenario == CPUS_UNLOCK_WORKSTATION && SessionUser().empty()) {
    return core::Errorf("session %d has no user to unlock", session_);
  }
  RETURN_IF_ERROR(Discover());
  ApplyFilters(scenario);
  for (size_t i = 0; i < providers_.size(); ++i) {
    Provider& p = *providers_[i];
    if (!p.allowed) continue;
    p.module = LoadModule(p.clsid, &p.module_path);
    if (p.module == nullptr) continue;
    p.object =
        static_cast<ICredentialProvider*>(CreateObject(p.module, p.clsid, IID_ICredentialProvider));
    if (p.object == nullptr) continue;
    if (FAILED(p.object->SetUsageScenario(scenario, 0))) {
      p.object->Release();
      p.object = nullptr;
    }
  }
  live_ = true;
  std::vector<GivenCredentials> given;
  given.swap(pending_);
  for (const auto& c : given) {
    if (!c.after_advise) Hand(c);
  }
  for (size_t i = 0; i < providers_.size(); ++i) {
    Provider& p = *providers_[i];
    if (p.object == nullptr) continue;
    p.object->Advise(provider_events_.get(), i);
    DWORD count = 0;
    p.object->GetFieldDescriptorCount(&count);
    for (DWORD d = 0; d < count && d < 64; ++d) {
      CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* desc = nullptr;
      if (FAILED(p.object->GetFieldDescriptorAt(d, &desc)) || desc == nullptr) continue;
      FieldView f;
      f.id = desc->dwFieldID;
      f.type = desc->cpft;
      f.label = N(desc->pszLabel);
      p.descriptors.push_back(f);
      CoTaskMemFree(desc->pszLabel);
      CoTaskMemFree(desc);
    }
  }
  for (const auto& c : given) {
    if (c.after_advise) Hand(c);
  }
  for (size_t i = 0; i < providers_.size(); ++i) {
    if (providers_[i]->object != nullptr) Enumerate(i);
  }
  // The tile to select: a provider's default that asks for an automatic logon, else the
  // first provider's default tile, else its first.
  std::optional<std::pair<size_t, size_t>> choice;
  bool submit = false;
  for (size_t i = 0; i < providers_.size() && !submit; ++i) {
    Provider& p = *providers_[i];
    if (p.object == nullptr || p.tiles.empty()) continue;
    size_t t = p.default_tile < p.tiles.size() ? p.default_tile : 0;
    if (p.auto_logon && p.default_tile < p.tiles.size()) {
      choice = {i, t};
      submit = true;
    } else if (!choice) {
      choice = {i, t};
    }
  }
  if (choice) {
    // One submission, whether the provider or the tile asked for it.
    if (!SelectTile(choice->first, choice->second, 0) && submit) SubmitTile(1);
  }
  return core::Ok();
}

core::Status Host::Scenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario) {
  if (!live_) return core::Errorf("no scenario is running");
  for (auto& p : providers_) {
    if (p->object != nullptr) p->object->SetUsageScenario(scenario, 0);
  }
  return core::Ok();
}

core::Status Host::Give(const GivenCredentials& c) {
  if (!live_) {
    pending_.push_back(c);
    return core::Ok();
  }
  Hand(c);
  return core::Ok();
}

void Host::ReadFields(Provider& p, Tile& t) {
  t.fields.clear();
  for (const FieldView& d : p.descriptors) {
    FieldView f = d;
    t.credential->GetFieldState(f.id, &f.state, &f.interactive);
    switch (f.type) {
      case CPFT_TILE_IMAGE: {
        HBITMAP bitmap = nullptr;
        f.image_result = t.credential->GetBitmapValue(f.id, &bitmap);
        if (SUCCEEDED(f.image_result) && bitmap != nullptr) {
          BITMAP info{};
          if (GetObjectW(bitmap, sizeof info, &info) == sizeof info) {
            f.image_width = info.bmWidth;
            f.image_height = info.bmHeight;
          }
          DeleteObject(bitmap);
        }
        break;
      }
      case CPFT_CHECKBOX: {
        BOOL checked = FALSE;
        LPWSTR label = nullptr;
        t.credential->GetCheckboxValue(f.id, &checked, &label);
        f.checked = checked != FALSE;
        CoTaskMemFree(label);
        break;
      }
      case CPFT_COMBOBOX: {
        DWORD count = 0, selected = 0;
        t.credential->GetComboBoxValueCount(f.id, &count, &selected);
        for (DWORD i = 0; i < count && i < 256; ++i) {
          LPWSTR item = nullptr;
          if (SUCCEEDED(t.credential->GetComboBoxValueAt(f.id, i, &item)) && item != nullptr) {
            f.items.push_back(item);
          }
          CoTaskMemFree(item);
        }
        f.selected = selected;
        break;
      }
      default: {
        LPWSTR text = nullptr;
        if (SUCCEEDED(t.credential->GetStringValue(f.id, &text)) && text != nullptr) {
          f.text = text;
        }
        CoTaskMemFree(text);
        if (f.type == CPFT_SUBMIT_BUTTON) t.credential->GetSubmitButtonValue(f.id, &f.adjacent);
      }
    }
    t.fields.push_back(f);
  }
}

void Host::Enumerate(size_t index) {
  Provider& p = *providers_[index];
  DropTiles(p);
  DWORD count = 0, default_tile = CREDENTIAL_PROVIDER_NO_DEFAULT;
  BOOL auto_logon = FALSE;
  if (FAILED(p.object->GetCredentialCount(&count, &default_tile, &auto_logon))) count = 0;
  std::vector<Tile> tiles;
  for (DWORD i = 0; i < count && i < kMaxTiles; ++i) {
    ICredentialProviderCredential* c = nullptr;
    if (FAILED(p.object->GetCredentialAt(i, &c)) || c == nullptr) continue;
    Tile t;
    t.credential = c;
    c->Advise(credential_events_.get());
    ReadFields(p, t);
    tiles.push_back(std::move(t));
  }
  std::lock_guard lock(model_mu_);
  p.tiles = std::move(tiles);
  p.default_tile = default_tile;
  p.auto_logon = auto_logon != FALSE;
  ++reenumerations_;
}

Host::Tile* Host::Selected() {
  if (!selected_) return nullptr;
  auto [p, t] = *selected_;
  if (p >= providers_.size() || t >= providers_[p]->tiles.size()) return nullptr;
  return &providers_[p]->tiles[t];
}

bool Host::SelectTile(size_t provider, size_t tile, int depth) {
  selected_ = {provider, tile};
  Tile* t = Selected();
  if (t == nullptr) return false;
  BOOL auto_logon = FALSE;
  t->credential->SetSelected(&auto_logon);
  if (!auto_logon) return false;
  SubmitTile(depth + 1);
  return true;
}

void Host::RecordStatus(LPWSTR text, CREDENTIAL_PROVIDER_STATUS_ICON icon) {
  std::lock_guard lock(model_mu_);
  if (text == nullptr && icon == CPSI_NONE) return;
  status_.set = true;
  status_.icon = icon;
  status_.text = text != nullptr ? std::u16string(text) : std::u16string();
  ++results_;
  std::printf("status %s: %s\n", IconName(icon), N(status_.text).c_str());
  std::fflush(stdout);
}

void Host::SubmitTile(int depth) {
  if (depth > kMaxChain) return;
  Tile* t = Selected();
  if (t == nullptr) return;
  CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION s{};
  LPWSTR text = nullptr;
  CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
  HRESULT hr = t->credential->GetSerialization(&response, &s, &text, &icon);
  RecordStatus(text, icon);
  CoTaskMemFree(text);
  if (SUCCEEDED(hr) && response == CPGSR_RETURN_CREDENTIAL_FINISHED) {
    {
      std::lock_guard lock(model_mu_);
      last_serialization_ = Describe(s);
    }
    Logon(s, depth);
  }
  if (s.rgbSerialization != nullptr) {
    SecureZeroMemory(s.rgbSerialization, s.cbSerialization);
    CoTaskMemFree(s.rgbSerialization);
  }
}

void Host::Logon(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& s, int depth) {
  LsaAnswer answer{STATUS_INVALID_PARAMETER, STATUS_SUCCESS};
  HANDLE lsa = nullptr;
  HANDLE token = nullptr;
  Shape shape = ShapeOf(s.rgbSerialization, s.cbSerialization);
  if (LsaConnectUntrusted(&lsa) == STATUS_SUCCESS) {
    // The LSA gets a copy: the record is the provider's buffer.
    std::vector<BYTE> record(s.rgbSerialization, s.rgbSerialization + s.cbSerialization);
    if (shape == Shape::kChange) {
      PVOID reply = nullptr;
      ULONG reply_bytes = 0;
      NTSTATUS protocol = STATUS_SUCCESS;
      answer.status =
          LsaCallAuthenticationPackage(lsa, s.ulAuthenticationPackage, record.data(),
                                       s.cbSerialization, &reply, &reply_bytes, &protocol);
      if (answer.status == STATUS_SUCCESS) answer.status = protocol;
      if (reply != nullptr) LsaFreeReturnBuffer(reply);
    } else if (shape == Shape::kLogon) {
      uint32_t message = 0;
      std::memcpy(&message, record.data(), 4);
      auto sessions = wts::ReadSessions();
      bool rdp = false;
      for (const auto& session : sessions.value_or(std::vector<wts::Session>{})) {
        if (session.id == session_) rdp = session.rdp;
      }
      SECURITY_LOGON_TYPE type = message == KerbWorkstationUnlockLogon ? Unlock
                                 : rdp                                 ? RemoteInteractive
                                                                       : Interactive;
      char origin_text[] = "Winlogon";
      LSA_STRING origin{8, 8, origin_text};
      TOKEN_SOURCE source{};
      std::memcpy(source.SourceName, "User32 ", 7);
      AllocateLocallyUniqueId(&source.SourceIdentifier);
      PVOID profile = nullptr;
      ULONG profile_bytes = 0;
      LUID logon_id{};
      QUOTA_LIMITS quotas{};
      answer.status = LsaLogonUser(lsa, &origin, type, s.ulAuthenticationPackage, record.data(),
                                   s.cbSerialization, nullptr, &source, &profile, &profile_bytes,
                                   &logon_id, &token, &quotas, &answer.substatus);
      if (profile != nullptr) LsaFreeReturnBuffer(profile);
      // Only the session's own user unlocks it.
      if (answer.status == STATUS_SUCCESS && type == Unlock) {
        TOKEN_USER* user = nullptr;
        std::vector<BYTE> info(512);
        DWORD bytes = 0;
        std::string session_user = SessionUser();
        PSID session_sid = nullptr;
        BYTE sid_buffer[68];
        DWORD sid_bytes = sizeof sid_buffer;
        WCHAR domain[256];
        DWORD domain_chars = 256;
        SID_NAME_USE use;
        std::u16string wide = W(session_user);
        if (LookupAccountNameW(nullptr, wide.c_str(), sid_buffer, &sid_bytes, domain, &domain_chars,
                               &use)) {
          session_sid = sid_buffer;
        }
        if (GetTokenInformation(token, TokenUser, info.data(), static_cast<DWORD>(info.size()),
                                &bytes)) {
          user = reinterpret_cast<TOKEN_USER*>(info.data());
        }
        if (user == nullptr || session_sid == nullptr || !EqualSid(user->User.Sid, session_sid)) {
          answer = {STATUS_ACCESS_DENIED, STATUS_SUCCESS};
        }
      }
      SecureZeroMemory(record.data(), record.size());
    }
    LsaDeregisterLogonProcess(lsa);
  }
  {
    std::lock_guard lock(model_mu_);
    answer_ = answer;
    ++results_;
  }
  std::printf("lsa: %s (%s)\n", StatusName(answer.status).c_str(),
              StatusName(answer.substatus).c_str());
  std::fflush(stdout);
  if (answer.status == STATUS_SUCCESS && token != nullptr) RecordLogon(token);
  if (token != nullptr) CloseHandle(token);
  Tile* t = Selected();
  if (t == nullptr) return;
  LPWSTR text = nullptr;
  CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
  t->credential->ReportResult(answer.status, answer.substatus, &text, &icon);
  RecordStatus(text, icon);
  CoTaskMemFree(text);
  // The desktop takes the session over: the logon interface releases its providers.
  if (answer.status == STATUS_SUCCESS && shape == Shape::kLogon) {
    Release();
    return;
  }
  // After a failure the user acknowledges the message and the tile is selected again.
  if (answer.status != STATUS_SUCCESS && selected_) {
    SelectTile(selected_->first, selected_->second, depth);
  }
}

void Host::RecordLogon(HANDLE token) {
  std::vector<BYTE> info(512);
  DWORD bytes = 0;
  if (!GetTokenInformation(token, TokenUser, info.data(), static_cast<DWORD>(info.size()),
                           &bytes)) {
    return;
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  WCHAR name[256], domain[256];
  DWORD name_chars = 256, domain_chars = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &name_chars, domain, &domain_chars, &use)) return;
  std::string user = N(name), dom = N(domain);
  auto sessions = wts::ReadSessions();
  if (sessions.ok()) {
    for (auto& s : *sessions) {
      if (s.id == session_) {
        s.domain = dom;
        s.user = user;
      }
    }
    (void)wts::WriteSessions(*sessions);
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogonUiKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    std::u16string last = W(dom + "\\" + user);
    RegSetValueExW(key, u"LastLoggedOnSAMUser", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(last.c_str()),
                   static_cast<DWORD>((last.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }
  std::printf("logged on: %s\\%s in session %u\n", dom.c_str(), user.c_str(), session_);
  std::fflush(stdout);
}

core::Status Host::Type(DWORD field, const std::u16string& text) {
  Tile* t = Selected();
  if (t == nullptr) return core::Errorf("no tile is selected");
  {
    std::lock_guard lock(model_mu_);
    FieldView* f = FieldOf(t->credential, field);
    if (f == nullptr) return core::Errorf("the tile has no field %d", field);
    if (f->type != CPFT_EDIT_TEXT && f->type != CPFT_PASSWORD_TEXT) {
      return core::Errorf("field %d takes no typing", field);
    }
    if (!Shown(f->state)) return core::Errorf("field %d is hidden", field);
    f->text = text;
  }
  std::u16string copy = text;
  t->credential->SetStringValue(field, copy.c_str());
  SecureZeroMemory(copy.data(), copy.size() * sizeof(char16_t));
  return core::Ok();
}

core::Status Host::Pick(DWORD item) {
  Tile* t = Selected();
  if (t == nullptr) return core::Errorf("no tile is selected");
  DWORD field = 0;
  {
    std::lock_guard lock(model_mu_);
    auto it = std::find_if(t->fields.begin(), t->fields.end(), [](const FieldView& f) {
      return f.type == CPFT_COMBOBOX && Shown(f.state);
    });
    if (it == t->fields.end()) return core::Errorf("no combo box is shown");
    if (item >= it->items.size()) {
      return core::Errorf("the combo box has %d items", it->items.size());
    }
    it->selected = item;
    field = it->id;
  }
  t->credential->SetComboBoxSelectedValue(field, item);
  return core::Ok();
}

core::Status Host::Click(DWORD field) {
  Tile* t = Selected();
  if (t == nullptr) return core::Errorf("no tile is selected");
  {
    std::lock_guard lock(model_mu_);
    FieldView* f = FieldOf(t->credential, field);
    if (f == nullptr || f->type != CPFT_COMMAND_LINK) {
      return core::Errorf("field %d is no command link", field);
    }
    if (!Shown(f->state)) return core::Errorf("field %d is hidden", field);
  }
  t->credential->CommandLinkClicked(field);
  return core::Ok();
}

core::Status Host::Submit() {
  Tile* t = Selected();
  if (t == nullptr) return core::Errorf("no tile is selected");
  {
    std::lock_guard lock(model_mu_);
    bool button = std::any_of(t->fields.begin(), t->fields.end(), [](const FieldView& f) {
      return f.type == CPFT_SUBMIT_BUTTON && Shown(f.state);
    });
    if (!button) return core::Errorf("no submit button is shown");
  }
  {
    std::lock_guard lock(model_mu_);
    status_ = {};
  }
  SubmitTile(0);
  return core::Ok();
}

core::Status Host::Select() {
  if (!selected_) return core::Errorf("no tile to select");
  SelectTile(selected_->first, selected_->second, 0);
  return core::Ok();
}

core::Status Host::Deselect() {
  Tile* t = Selected();
  if (t == nullptr) return core::Errorf("no tile is selected");
  t->credential->SetDeselected();
  return core::Ok();
}

void Host::CredentialsChanged(UINT_PTR context) {
  {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(context);
  }
  queue_cv_.notify_all();
}

void Host::HandleQueued() {
  for (;;) {
    UINT_PTR context = 0;
    {
      std::lock_guard lock(queue_mu_);
      if (queue_.empty()) return;
      context = queue_.front();
      queue_.pop_front();
    }
    if (context >= providers_.size() || providers_[context]->object == nullptr) continue;
    Enumerate(context);
    Provider& p = *providers_[context];
    if (p.auto_logon && p.default_tile < p.tiles.size()) {
      if (!SelectTile(context, p.default_tile, 0)) SubmitTile(1);
    } else if (selected_ && selected_->first == context) {
      size_t t = selected_->second < p.tiles.size() ? selected_->second : 0;
      if (!p.tiles.empty()) SelectTile(context, t, 0);
    }
  }
}

bool Host::Wait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
  for (;;) {
    HandleQueued();
    if (done()) return true;
    std::unique_lock lock(queue_mu_);
    if (!queue_cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
      lock.unlock();
      HandleQueued();
      return done();
    }
  }
}

FieldView* Host::FieldOf(ICredentialProviderCredential* c, DWORD field) {
  for (auto& p : providers_) {
    for (auto& t : p->tiles) {
      if (t.credential != c) continue;
      for (auto& f : t.fields) {
        if (f.id == field) return &f;
      }
    }
  }
  return nullptr;
}

void Host::OnFieldState(ICredentialProviderCredential* c, DWORD field,
                        CREDENTIAL_PROVIDER_FIELD_STATE state) {
  std::lock_guard lock(model_mu_);
  if (FieldView* f = FieldOf(c, field)) f->state = state;
}

void Host::OnFieldInteractive(ICredentialProviderCredential* c, DWORD field,
                              CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE state) {
  std::lock_guard lock(model_mu_);
  FieldView* f = FieldOf(c, field);
  if (f == nullptr) return;
  // One field has the focus.
  if (state == CPFIS_FOCUSED) {
    for (auto& p : providers_) {
      for (auto& t : p->tiles) {
        if (t.credential != c) continue;
        for (auto& other : t.fields) {
          if (other.interactive == CPFIS_FOCUSED) other.interactive = CPFIS_NONE;
        }
      }
    }
  }
  f->interactive = state;
}

void Host::OnFieldString(ICredentialProviderCredential* c, DWORD field, LPCWSTR text) {
  std::lock_guard lock(model_mu_);
  if (FieldView* f = FieldOf(c, field)) f->text = text != nullptr ? text : u"";
}

void Host::OnCheckbox(ICredentialProviderCredential* c, DWORD field, BOOL checked) {
  std::lock_guard lock(model_mu_);
  if (FieldView* f = FieldOf(c, field)) f->checked = checked != FALSE;
}

void Host::OnComboSelected(ICredentialProviderCredential* c, DWORD field, DWORD item) {
  std::lock_guard lock(model_mu_);
  if (FieldView* f = FieldOf(c, field)) f->selected = item;
}

void Host::OnComboDelete(ICredentialProviderCredential* c, DWORD field, DWORD item) {
  std::lock_guard lock(model_mu_);
  FieldView* f = FieldOf(c, field);
  if (f != nullptr && item < f->items.size()) f->items.erase(f->items.begin() + item);
}

void Host::OnComboAppend(ICredentialProviderCredential* c, DWORD field, LPCWSTR text) {
  std::lock_guard lock(model_mu_);
  if (FieldView* f = FieldOf(c, field)) f->items.push_back(text != nullptr ? text : u"");
}

void Host::OnSubmitButton(ICredentialProviderCredential* c, DWORD field, DWORD adjacent) {
  std::lock_guard lock(model_mu_);
  if (FieldView* f = FieldOf(c, field)) f->adjacent = adjacent;
}

std::optional<FieldView> Host::Field(DWORD id) {
  std::lock_guard lock(model_mu_);
  Tile* t = Selected();
  if (t == nullptr) return std::nullopt;
  for (const auto& f : t->fields) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

std::optional<DWORD> Host::FieldByName(const std::string& name) {
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
      name.size() < 6) {
    return static_cast<DWORD>(std::stoul(name));
  }
  std::lock_guard lock(model_mu_);
  Tile* t = Selected();
  if (t == nullptr) return std::nullopt;
  for (const auto& f : t->fields) {
    if (SameText(f.label, name)) return f.id;
  }
  return std::nullopt;
}

StatusView Host::Status() {
  std::lock_guard lock(model_mu_);
  return status_;
}

std::optional<LsaAnswer> Host::Result() {
  std::lock_guard lock(model_mu_);
  return answer_;
}

int Host::results() {
  std::lock_guard lock(model_mu_);
  return results_;
}

int Host::reenumerations() {
  std::lock_guard lock(model_mu_);
  return reenumerations_;
}

std::string Host::SessionUser() {
  auto sessions = wts::ReadSessions();
  if (!sessions.ok()) return {};
  for (const auto& s : *sessions) {
    if (s.id == session_ && !s.user.empty()) {
      return s.domain.empty() ? s.user : s.domain + "\\" + s.user;
    }
  }
  return {};
}

std::optional<bool> Host::ProviderAllowed(const GUID& clsid) {
  for (const auto& p : providers_) {
    if (IsEqualGUID(p->clsid, clsid)) return p->allowed;
  }
  return std::nullopt;
}

std::vector<HRESULT> Host::CanUnloadNow() {
  std::vector<HRESULT> out;
  for (HMODULE m : modules_) {
    FARPROC proc = GetProcAddress(m, "DllCanUnloadNow");
    if (proc == nullptr) continue;
    out.push_back(reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(proc))());
  }
  return out;
}

std::string Host::Show() {
  std::lock_guard lock(model_mu_);
  std::ostringstream out;
  for (const auto& p : providers_) {
    out << "provider " << ClsidText(p->clsid) << " " << p->name << ": "
        << (p->allowed ? "allowed" : "hidden")
        << (p->allowed && p->object == nullptr ? ", not running" : "") << "\n";
  }
  Tile* selected = Selected();
  if (selected != nullptr) {
    out << "tile:\n";
    for (const auto& f : selected->fields) {
      if (!Shown(f.state)) continue;
      out << "  [" << f.id << "] " << f.label << ": ";
      switch (f.type) {
        case CPFT_TILE_IMAGE:
          if (FAILED(f.image_result)) {
            out << core::Format("image error 0x%08x", static_cast<uint32_t>(f.image_result));
          } else {
            out << "image " << f.image_width << "x" << f.image_height;
          }
          break;
        case CPFT_PASSWORD_TEXT:
          out << "[" << (f.text.empty() ? "" : "********") << "]";
          break;
        case CPFT_EDIT_TEXT:
          out << "[" << N(f.text) << "]";
          break;
        case CPFT_COMBOBOX:
          for (size_t i = 0; i < f.items.size(); ++i) {
            out << (i ? " | " : "") << (i == f.selected ? "*" : "") << N(f.items[i]);
          }
          break;
        case CPFT_SUBMIT_BUTTON:
          out << "beside " << f.adjacent;
          break;
        case CPFT_CHECKBOX:
          out << (f.checked ? "[x]" : "[ ]");
          break;
        default:
          out << "\"" << N(f.text) << "\"";
      }
      if (f.interactive == CPFIS_FOCUSED) out << "  <focus>";
      out << "\n";
    }
  }
  if (status_.set) out << "status " << IconName(status_.icon) << ": " << N(status_.text) << "\n";
  if (!last_serialization_.empty()) out << "serialization: " << last_serialization_ << "\n";
  if (answer_) {
    out << "lsa: " << StatusName(answer_->status) << " (" << StatusName(answer_->substatus)
        << ")\n";
  }
  std::string user = SessionUser();
  out << "session " << session_ << " user: " << (user.empty() ? "-" : user) << "\n";
  return out.str();
}

}  // namespace winsim::logonui
