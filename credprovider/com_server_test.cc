// The COM server, the filter and the provider in this process: the factory and unload tables,
// the filter's hiding and redirection, and the provider's scenarios, descriptors, pre-filled
// names and incoming serializations (the one-time-code trade against the scripted service).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "credprovider/dll.h"
#include "credprovider/filter.h"
#include "credprovider/module.h"
#include "credprovider/provider.h"
#include "credprovider/serialization.h"
#include "credprovider/testing/fake_service.h"
#include "credprovider/testing/recording_events.h"
#include "credprovider/testing/replies.h"
#include "credprovider/util.h"
#include "winsim/core/session.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace credprovider {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::Hex;
using testing::Narrow;
using winsim::testing::TempMachine;

const std::string kPipe = "\\\\.\\pipe\\ostrel";
const WCHAR* kOurs = WSTR("{9AF332A3-53CB-4400-A116-86F69585988C}");
const WCHAR* kPasswordProvider = WSTR("{60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}");
const WCHAR* kPinProvider = WSTR("{6F45DC1E-5384-457A-BC13-2CD81B0D28ED}");
const WCHAR* kOtherDefault = WSTR("{F8A0B131-5F68-486C-8040-7E8FC3C85BB6}");
const WCHAR* kKept = WSTR("{8FD7E19C-3BF7-489B-A72C-846AB3678C96}");
const WCHAR* kUnlisted = WSTR("{11111111-2222-3333-4444-555555555555}");

CLSID Clsid(const WCHAR* text) {
  CLSID c{};
  EXPECT_EQ(CLSIDFromString(text, &c), S_OK);
  return c;
}

void SetString(HKEY root, const WString& key, const WCHAR* name, const WString& v) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}
void SetAgent(const WCHAR* name, const WString& v) {
  SetString(HKEY_LOCAL_MACHINE, kAgentKey, name, v);
}
void SetDword(const WString& key, const WCHAR* name, DWORD v) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  RegCloseKey(h);
}

template <typename T>
T* Make(REFIID iid) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_MfaProvider, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, iid, &out), S_OK);
  factory->Release();
  return static_cast<T*>(out);
}

TEST(ComServer, FactoryTable) {
  TempMachine machine;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(Clsid(kPasswordProvider), IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // A factory asked for an interface it lacks is gone with that answer.
  EXPECT_EQ(DllGetClassObject(CLSID_MfaProvider, IID_ICredentialProvider, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_MfaProvider, IID_IUnknown, reinterpret_cast<void**>(&factory)),
            S_OK);
  struct Case {
    const char* name;
    IUnknown* outer;
    const IID* iid;
    HRESULT hr;
  };
  IUnknown* some_outer = reinterpret_cast<IUnknown*>(factory);
  const Case cases[] = {
      {"provider", nullptr, &IID_ICredentialProvider, S_OK},
      {"filter", nullptr, &IID_ICredentialProviderFilter, S_OK},
      {"IUnknown", nullptr, &IID_IUnknown, CLASS_E_NOAGGREGATION},
      {"tile", nullptr, &IID_ICredentialProviderCredential, CLASS_E_NOAGGREGATION},
      {"aggregated provider", some_outer, &IID_ICredentialProvider, CLASS_E_NOAGGREGATION},
  };
  LONG before = g_dllRefCount;
  for (const Case& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &object), c.hr) << c.name;
    if (c.hr != S_OK) {
      EXPECT_EQ(object, nullptr) << c.name;
      continue;
    }
    auto* unknown = static_cast<IUnknown*>(object);
    void* again = nullptr;
    EXPECT_EQ(unknown->QueryInterface(*c.iid, &again), S_OK) << c.name;
    unknown->Release();
    unknown->Release();
  }
  EXPECT_EQ(g_dllRefCount, before);
  void* other = nullptr;
  EXPECT_EQ(factory->QueryInterface(IID_ICredentialProvider, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST(ComServer, UnloadFollowsObjectsAndLocks) {
  TempMachine machine;
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  auto* filter = Make<ICredentialProviderFilter>(IID_ICredentialProviderFilter);
  auto* provider = Make<ICredentialProvider>(IID_ICredentialProvider);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  filter->Release();
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  ICredentialProviderCredential* tile = nullptr;
  ASSERT_EQ(provider->GetCredentialAt(0, &tile), S_OK);
  provider->Release();
  // The provider let its tile go; the user interface still holds it.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  tile->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  provider = Make<ICredentialProvider>(IID_ICredentialProvider);
  provider->Release();  // never asked for its tile
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_MfaProvider, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(DllGetClassObject(CLSID_MfaProvider, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComServer, DllMainAnswersTrueAndKeepsItsHandle) {
  TempMachine machine;
  HINSTANCE before = g_hInstance;
  auto* handle = reinterpret_cast<HINSTANCE>(0x7f0012345000);
  for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH,
                       DLL_PROCESS_DETACH}) {
    EXPECT_TRUE(DllMain(handle, reason, nullptr)) << reason;
    EXPECT_EQ(g_hInstance, handle);
  }
  g_hInstance = before;
}

struct FilterCase {
  const char* name;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
  std::vector<const WCHAR*> providers;
  std::vector<BOOL> allowed;  // from all TRUE
};

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filter_ = Make<ICredentialProviderFilter>(IID_ICredentialProviderFilter);
  }
  void TearDown() override { filter_->Release(); }
  std::vector<BOOL> Run(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario,
                        const std::vector<const WCHAR*>& providers, BOOL start = TRUE) {
    std::vector<CLSID> ids;
    for (const WCHAR* p : providers) ids.push_back(Clsid(p));
    std::vector<BOOL> allow(ids.size(), start);
    EXPECT_EQ(filter_->Filter(scenario, 0, ids.data(), allow.data(),
                              static_cast<DWORD>(ids.size())),
              S_OK);
    return allow;
  }
  TempMachine machine_;
  ICredentialProviderFilter* filter_ = nullptr;
};

TEST_F(FilterTest, HidesTheDefaultsOrTheList) {
  const std::vector<const WCHAR*> three = {kPasswordProvider, kOurs, kUnlisted};
  const FilterCase cases[] = {
      {"logon, no list", CPUS_LOGON, three, {FALSE, TRUE, TRUE}},
      {"unlock, all defaults", CPUS_UNLOCK_WORKSTATION,
       {kPasswordProvider, kPinProvider, kOtherDefault, kOurs}, {FALSE, FALSE, FALSE, TRUE}},
      {"credential UI", CPUS_CREDUI, three, {TRUE, TRUE, TRUE}},
      {"change password", CPUS_CHANGE_PASSWORD, three, {TRUE, TRUE, TRUE}},
      {"no providers", CPUS_LOGON, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.scenario, c.providers), c.allowed) << c.name;
  // Allow flags are written whatever they held before.
  EXPECT_EQ(Run(CPUS_LOGON, three, FALSE), (std::vector<BOOL>{FALSE, TRUE, TRUE}));
  // The policy's list wins over the agent's; entries are taken exactly as written.
  SetString(HKEY_LOCAL_MACHINE, kPolicyKey, WSTR("ExcludedCredProviders"),
            WString(kPasswordProvider) + WSTR(",") + kPinProvider + WSTR(", ") + kUnlisted);
  SetAgent(WSTR("ExcludedCredProviders"), kOtherDefault);
  EXPECT_EQ(Run(CPUS_LOGON, {kPasswordProvider, kPinProvider, kOtherDefault, kUnlisted, kOurs}),
            (std::vector<BOOL>{FALSE, FALSE, TRUE, TRUE, TRUE}));
  // Switched off: nothing is written.
  SetDword(kAgentKey, WSTR("FilterOthers"), 0);
  EXPECT_EQ(Run(CPUS_LOGON, three, FALSE), (std::vector<BOOL>{FALSE, FALSE, FALSE}));
}

TEST_F(FilterTest, TheSymantecProviderIsHiddenOnlyWithoutAList) {
  const WString providers =
      WSTR("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\");
  SetString(HKEY_LOCAL_MACHINE, providers + kUnlisted, nullptr, WSTR("EEDCREDENTIALPROVIDER"));
  // The filter looks the provider up when it is made.
  filter_->Release();
  filter_ = Make<ICredentialProviderFilter>(IID_ICredentialProviderFilter);
  EXPECT_EQ(Run(CPUS_LOGON, {kUnlisted, kOurs}), (std::vector<BOOL>{FALSE, TRUE}));
  SetAgent(WSTR("ExcludedCredProviders"), kPinProvider);
  EXPECT_EQ(Run(CPUS_LOGON, {kUnlisted, kOurs}), (std::vector<BOOL>{TRUE, TRUE}));
}

TEST_F(FilterTest, RemoteCredentialsAreCopiedAndRedirected) {
  BYTE bytes[] = {2, 0, 0, 0, 9, 8, 7};
  struct Case {
    const WCHAR* from;
    bool switched_off;
    const WCHAR* to;
  } cases[] = {
      {kKept, false, kKept},
      {kPasswordProvider, false, kOurs},
      {kKept, true, kKept},
      {kPasswordProvider, true, kPasswordProvider},
  };
  for (const auto& c : cases) {
    SetDword(kAgentKey, WSTR("RemoteCredsToUs"), c.switched_off ? 0 : 1);
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION in{3, Clsid(c.from), sizeof bytes, bytes};
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION out{};
    ASSERT_EQ(filter_->UpdateRemoteCredential(&in, &out), S_OK);
    EXPECT_TRUE(IsEqualCLSID(out.clsidCredentialProvider, Clsid(c.to))) << Narrow(c.from);
    EXPECT_EQ(out.ulAuthenticationPackage, 3u);
    ASSERT_EQ(out.cbSerialization, sizeof bytes);
    EXPECT_NE(out.rgbSerialization, bytes);
    EXPECT_EQ(std::memcmp(out.rgbSerialization, bytes, sizeof bytes), 0);
    CoTaskMemFree(out.rgbSerialization);
  }
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION empty{3, Clsid(kKept), 0, nullptr};
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION untouched{7, Clsid(kKept), 9, nullptr};
  EXPECT_EQ(filter_->UpdateRemoteCredential(&empty, &untouched), S_OK);
  EXPECT_EQ(untouched.ulAuthenticationPackage, 7u);
  EXPECT_EQ(filter_->UpdateRemoteCredential(nullptr, &untouched), S_OK);
  EXPECT_EQ(filter_->UpdateRemoteCredential(&empty, nullptr), S_OK);
}

// A packed interactive logon of this provider's class (or another's).
struct Serialized {
  Serialized(const WCHAR* user, const WCHAR* domain, const WCHAR* password,
             const WCHAR* clsid = nullptr, ULONG package = 3) {
    KERB_INTERACTIVE_UNLOCK_LOGON logon{};
    InitUnlockLogon(domain, user, password, CPUS_LOGON, &logon);
    PackUnlockLogon(logon, &bytes, &size);
    s = {package, clsid ? Clsid(clsid) : CLSID_MfaProvider, size, bytes};
  }
  ~Serialized() { CoTaskMemFree(bytes); }
  BYTE* bytes = nullptr;
  DWORD size = 0;
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION s{};
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = Make<MfaProvider>(IID_ICredentialProvider);
  }
  void TearDown() override {
    provider_->UnAdvise();
    provider_->Release();
    winsim::SetCurrentSessionId(0);
  }
  MfaCredential* Tile() { return provider_->credential(); }
  WString PrefilledName() {
    EXPECT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    ICredentialProviderCredential* c = nullptr;
    EXPECT_EQ(provider_->GetCredentialAt(0, &c), S_OK);
    c->Release();
    return Tile()->FieldText(MFA_FIELD_USERNAME);
  }
  BOOL AutoLogon() {
    DWORD count = 0, def = 9;
    BOOL auto_logon = FALSE;
    EXPECT_EQ(provider_->GetCredentialCount(&count, &def, &auto_logon), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(def, 0u);
    return auto_logon;
  }
  TempMachine machine_;
  MfaProvider* provider_ = nullptr;
  testing::RecordingProviderEvents events_;
};

TEST_F(ProviderTest, ScenariosDescriptorsAndTheOneTile) {
  for (auto s : {CPUS_CHANGE_PASSWORD, CPUS_CREDUI, CPUS_PLAP}) {
    EXPECT_EQ(provider_->SetUsageScenario(s, 0), E_NOTIMPL) << s;
  }
  EXPECT_EQ(provider_->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
  EXPECT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  DWORD count = 0;
  EXPECT_EQ(provider_->GetFieldDescriptorCount(&count), S_OK);
  EXPECT_EQ(count, 15u);
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* d = nullptr;
  EXPECT_EQ(provider_->GetFieldDescriptorAt(15, &d), E_INVALIDARG);
  EXPECT_EQ(provider_->GetFieldDescriptorAt(0, nullptr), E_INVALIDARG);
  ASSERT_EQ(provider_->GetFieldDescriptorAt(14, &d), S_OK);
  EXPECT_EQ(Narrow(d->pszLabel), "Start over");
  EXPECT_EQ(d->cpft, CPFT_COMMAND_LINK);
  CoTaskMemFree(d->pszLabel);
  CoTaskMemFree(d);
  ICredentialProviderCredential* first = nullptr;
  ICredentialProviderCredential* seventh = nullptr;
  ASSERT_EQ(provider_->GetCredentialAt(0, &first), S_OK);
  ASSERT_EQ(provider_->GetCredentialAt(7, &seventh), S_OK);
  EXPECT_EQ(first, seventh);
  first->Release();
  seventh->Release();
  EXPECT_EQ(provider_->GetCredentialAt(0, nullptr), E_INVALIDARG);
  EXPECT_FALSE(AutoLogon());
}

TEST_F(ProviderTest, PrefilledUserName) {
  const WString logon_ui =
      WSTR("Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI");
  SetString(HKEY_LOCAL_MACHINE, logon_ui, WSTR("LastLoggedOnSAMUser"), WSTR(".\\bob"));
  SetAgent(WSTR("user-ours-bob"), WSTR("\"alice\""));
  winsim::SetCurrentSessionId(1);
  EXPECT_EQ(Narrow(PrefilledName()), "alice");
}

TEST(Provider, PrefilledUserNameRules) {
  const WString logon_ui =
      WSTR("Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI");
  const WString policy = WSTR("Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");
  struct Case {
    const char* name;
    std::vector<std::string> session_command;  // winsim session ... before
    bool mapping;
    bool dont_display;
    DWORD session;
    const char* expected;
  } cases[] = {
      {"last user, not mapped", {}, false, false, 1, ".\\bob"},
      {"another session has a user", {"logon", "2", "DEMO\\carol"}, true, false, 1, ""},
      {"last user hidden by policy", {}, true, true, 1, ""},
      {"the session's own user, mapped", {"logon", "1", ".\\bob"}, true, false, 1, "alice"},
      {"the session's own user", {"logon", "1", "DEMO\\carol"}, false, false, 1, "DEMO\\carol"},
  };
  for (const auto& c : cases) {
    TempMachine machine;
    ASSERT_EQ(winsim::tool::SessionCommand({"add", "2"}), 0);
    if (!c.session_command.empty()) {
      ASSERT_EQ(winsim::tool::SessionCommand(c.session_command), 0);
    }
    SetString(HKEY_LOCAL_MACHINE, logon_ui, WSTR("LastLoggedOnSAMUser"), WSTR(".\\bob"));
    if (c.mapping) SetAgent(WSTR("user-ours-bob"), WSTR("\"alice\""));
    if (c.dont_display) SetDword(policy, WSTR("dontdisplaylastusername"), 1);
    winsim::SetCurrentSessionId(c.session);
    MfaProvider* p = Make<MfaProvider>(IID_ICredentialProvider);
    ASSERT_EQ(p->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    ICredentialProviderCredential* tile = nullptr;
    ASSERT_EQ(p->GetCredentialAt(0, &tile), S_OK);
    EXPECT_EQ(Narrow(p->credential()->FieldText(MFA_FIELD_USERNAME)), c.expected) << c.name;
    tile->Release();
    p->Release();
    winsim::SetCurrentSessionId(0);
  }
}

TEST_F(ProviderTest, UnlockIsNeverPrefilled) {
  const WString logon_ui =
      WSTR("Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI");
  SetString(HKEY_LOCAL_MACHINE, logon_ui, WSTR("LastLoggedOnSAMUser"), WSTR(".\\bob"));
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
  ICredentialProviderCredential* tile = nullptr;
  ASSERT_EQ(provider_->GetCredentialAt(0, &tile), S_OK);
  EXPECT_EQ(Narrow(Tile()->FieldText(MFA_FIELD_USERNAME)), "");
  tile->Release();
}

TEST_F(ProviderTest, SerializationsOfOtherClassesOrThatDoNotUnpackChangeNothing) {
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  Serialized other(WSTR("bob"), WSTR("DEMO"), WSTR("pw"), kPasswordProvider);
  EXPECT_EQ(provider_->SetSerialization(&other.s), S_OK);
  EXPECT_EQ(Tile(), nullptr);
  Serialized broken(WSTR("bob"), WSTR("DEMO"), WSTR("pw"));
  broken.s.cbSerialization = 40;
  EXPECT_EQ(provider_->SetSerialization(&broken.s), S_OK);
  EXPECT_EQ(Tile(), nullptr);
  EXPECT_FALSE(AutoLogon());
  // Another package: taken as remote credentials with nothing in them.
  Serialized kerberos(WSTR("bob"), WSTR("DEMO"), WSTR("pw"), nullptr, 2);
  EXPECT_EQ(provider_->SetSerialization(&kerberos.s), S_OK);
  ASSERT_NE(Tile(), nullptr);
  EXPECT_EQ(Tile()->UserName(), WString());
  EXPECT_EQ(Tile()->Password(), WString());
}

TEST_F(ProviderTest, RemoteCredentialsAreQualified) {
  WString netbios = Util::GetComputerNetbiosName();
  WString lower;
  for (WCHAR c : netbios) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c + 32) : c);
  struct Case {
    WString user, domain;
    WString qualified;
    bool local;
  } cases[] = {
      {WSTR("bob"), lower, netbios + WSTR("\\bob"), true},
      {WSTR("bob"), WSTR("CORP"), WSTR("bob@CORP"), false},
      {WSTR("CORP\\bob"), WSTR("ANY"), WSTR("CORP\\bob"), false},
      {WSTR("bob"), WSTR(""), WSTR("bob"), false},
  };
  for (const auto& c : cases) {
    // A provider of its own each time: the tile keeps its authentication state across
    // serializations.
    provider_->Release();
    provider_ = Make<MfaProvider>(IID_ICredentialProvider);
    ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    ASSERT_EQ(provider_->Advise(&events_, 5), S_OK);
    int before = events_.count();
    Serialized s(c.user.c_str(), c.domain.empty() ? nullptr : c.domain.c_str(), WSTR("rdp-pw"));
    EXPECT_EQ(provider_->SetSerialization(&s.s), S_OK);
    EXPECT_EQ(Tile()->UserName(), c.qualified) << Narrow(c.user);
    EXPECT_EQ(Tile()->Password(), WString(WSTR("rdp-pw")));
    EXPECT_EQ(events_.count(), before + 1);
    EXPECT_EQ(events_.last_context(), 5u);
    // Only the first count after remote credentials asks for the automatic logon.
    EXPECT_TRUE(AutoLogon());
    EXPECT_FALSE(AutoLogon());
    // A local account's remote credentials log on at once.
    BOOL auto_logon = FALSE;
    EXPECT_EQ(Tile()->SetSelected(&auto_logon), S_OK);
    EXPECT_EQ(auto_logon != FALSE, c.local) << Narrow(c.user);
    provider_->UnAdvise();
  }
}

// The one-time-code trade: the service's answer decides, and either branch hands the tile the
// provider's sink so that the tile can report what follows.
TEST(Provider, OneTimeCodeTrade) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // the service's
    bool traded;
    const char* error;  // or the user traded for
  } cases[] = {
      {"success", {"reply " + Hex(testing::LoginReply("DEMO-PC\\alice1", "Pw-1"))}, true,
       "DEMO-PC\\alice1"},
      {"success byte 0, LoginSuccess",
       {"reply " + Hex(std::string(1, '\0') + "\nLoginSuccess\n\nalice1\nPw-1\n")}, true,
       "alice1"},
      {"LoginSuccess without a password",
       {"reply " + Hex(testing::LoginReply("alice1", ""))}, false, ""},
      {"Invalid OTP", {"reply " + Hex(testing::FailureReply("Invalid OTP"))}, false,
       "Invalid OTP"},
      {"closed", {"close"}, false, ""},
      {"no service", {}, false, "Unable to connect to service"},
  };
  for (const auto& c : cases) {
    for (bool advise_first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (advise_first ? ", after Advise" : ", before Advise"));
      TempMachine machine;
      std::unique_ptr<FakeService> service;
      if (!c.steps.empty()) {
        service = std::make_unique<FakeService>(kPipe, c.steps);
        ASSERT_TRUE(service->ready());
      }
      testing::RecordingProviderEvents events;
      MfaProvider* p = Make<MfaProvider>(IID_ICredentialProvider);
      ASSERT_EQ(p->SetUsageScenario(CPUS_LOGON, 0), S_OK);
      if (advise_first) {
        ASSERT_EQ(p->Advise(&events, 9), S_OK);
      }
      Serialized s(WSTR("alice@example.com"), nullptr, WSTR("123456:_KNYUX:EBWX_:"));
      EXPECT_EQ(p->SetSerialization(&s.s), S_OK);
      if (!advise_first) {
        ASSERT_EQ(p->Advise(&events, 9), S_OK);
      }
      MfaCredential* tile = p->credential();
      ASSERT_NE(tile, nullptr);
      if (service) {
        ASSERT_TRUE(service->WaitForRequests(1, 5s));
        EXPECT_EQ(service->Requests()[0],
                  "0300" + Hex("alice@example.com\n123456:_KNYUX:EBWX_:\n"));
      }
      EXPECT_EQ(events.count(), advise_first ? 1 : 0);
      DWORD count = 0, def = 0;
      BOOL auto_logon = FALSE;
      p->GetCredentialCount(&count, &def, &auto_logon);
      EXPECT_EQ(auto_logon != FALSE, c.traded);
      p->GetCredentialCount(&count, &def, &auto_logon);
      EXPECT_EQ(auto_logon != FALSE, c.traded);  // stays on after a trade
      if (c.traded) {
        EXPECT_EQ(Narrow(tile->UserName()), c.error);
        EXPECT_EQ(tile->AuthState(), 0);
      } else {
        EXPECT_EQ(tile->AuthState(), 2);
        EXPECT_EQ(Narrow(tile->ErrorText()), c.error);
      }
      // Either way the tile holds the provider's sink: its next result reaches the interface.
      int before = events.count();
      tile->CredentialsChanged();
      EXPECT_EQ(events.count(), before + 1);
      p->UnAdvise();
      p->Release();
    }
  }
}

TEST_F(ProviderTest, OnlyTheExactMarkerStartsATrade) {
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  Serialized s(WSTR("bob"), nullptr, WSTR("123456:_knyux:ebwx_:"));
  EXPECT_EQ(provider_->SetSerialization(&s.s), S_OK);
  ASSERT_NE(Tile(), nullptr);
  EXPECT_EQ(Tile()->AuthState(), 0);  // remote credentials, no trade (no service here)
  EXPECT_EQ(Narrow(Tile()->Password()), "123456:_knyux:ebwx_:");
}

TEST_F(ProviderTest, AdviseHandsTheSinkToAnExistingTileAndUnAdviseTakesItBack) {
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  Serialized s(WSTR("bob"), nullptr, WSTR("pw"));
  ASSERT_EQ(provider_->SetSerialization(&s.s), S_OK);
  ASSERT_EQ(provider_->Advise(&events_, 3), S_OK);
  ASSERT_EQ(provider_->Advise(&events_, 4), S_OK);
  Tile()->CredentialsChanged();
  EXPECT_EQ(events_.count(), 1);
  EXPECT_EQ(events_.last_context(), 4u);
  ASSERT_EQ(provider_->UnAdvise(), S_OK);
  Tile()->CredentialsChanged();
  EXPECT_EQ(events_.count(), 1);
}

}  // namespace
}  // namespace credprovider
