// The tile's transitions on the user interface's side: SetSelected, GetSerialization in each
// authentication state, the rescue rule of a submission, ReportResult and the reset of a
// pending password change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "credprovider/credential.h"
#include "credprovider/serialization.h"
#include "credprovider/testing/recording_events.h"
#include "winsim/core/boot.h"
#include "winsim/testing/temp_machine.h"

namespace credprovider {
namespace {

using namespace std::chrono_literals;
using testing::Narrow;

struct Tile {
  explicit Tile(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario = CPUS_LOGON, bool magic = false) {
    tile = new MfaCredential;
    tile->Initialize(scenario, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs,
                     scenario == CPUS_UNLOCK_WORKSTATION, magic, false, false, WSTR("bob"),
                     WSTR("pw"), nullptr);
    tile->Advise(&events);
    tile->SetProviderEvents(&provider, 1);
  }
  ~Tile() {
    tile->UnAdvise();
    tile->ClearProviderEvents();
    tile->Release();
  }
  struct Answer {
    HRESULT hr;
    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION s{};
    std::string text;
    CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
    bool has_text = false;
  };
  Answer Serialize() {
    Answer a;
    LPWSTR text = nullptr;
    a.hr = tile->GetSerialization(&a.response, &a.s, &text, &a.icon);
    a.has_text = text != nullptr;
    if (text != nullptr) a.text = Narrow(text);
    CoTaskMemFree(text);
    return a;
  }
  std::string Report(NTSTATUS status, NTSTATUS substatus) {
    LPWSTR text = nullptr;
    CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
    EXPECT_EQ(tile->ReportResult(status, substatus, &text, &icon), S_OK);
    EXPECT_EQ(icon, CPSI_NONE);
    std::string out = text != nullptr ? Narrow(text) : "<none>";
    CoTaskMemFree(text);
    return out;
  }
  BOOL Select() {
    BOOL auto_logon = TRUE;
    EXPECT_EQ(tile->SetSelected(&auto_logon), S_OK);
    return auto_logon;
  }
  testing::RecordingEvents events{true};
  testing::RecordingProviderEvents provider;
  MfaCredential* tile;
};

TEST(TileStates, SelectionShowsTheRecordedLayoutAndAsksForAutoLogon) {
  winsim::testing::TempMachine machine;
  Tile t;
  t.tile->ShowUiState(2);  // the worker's challenge result
  EXPECT_EQ(t.tile->UiState(), 6);
  EXPECT_FALSE(t.Select());
  EXPECT_EQ(t.tile->UiState(), 2);
  EXPECT_FALSE(t.Select());  // again the choice, now recorded as 2
  EXPECT_EQ(t.tile->UiState(), 2);
  t.tile->ShowUiState(4);
  EXPECT_FALSE(t.Select());
  EXPECT_EQ(t.tile->UiState(), 4);
  for (int state : {2, 3}) {
    t.tile->SetAuthState(state, false);
    EXPECT_TRUE(t.Select()) << state;
  }
  t.tile->SetAuthState(6, false);
  EXPECT_FALSE(t.Select());
  EXPECT_EQ(t.tile->AuthState(), 7);
  EXPECT_EQ(t.tile->UiState(), 5);
}

TEST(TileStates, TradedCredentialsLogOnWhateverTheState) {
  winsim::testing::TempMachine machine;
  Tile t(CPUS_LOGON, true);
  EXPECT_TRUE(t.Select());
  EXPECT_EQ(t.tile->AuthState(), 3);
  t.tile->SetAuthState(1, false);
  Tile::Answer a = t.Serialize();
  EXPECT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
  ASSERT_GE(a.s.cbSerialization, 64u);
  EXPECT_TRUE(IsEqualCLSID(a.s.clsidCredentialProvider, CLSID_MfaProvider));
  CoTaskMemFree(a.s.rgbSerialization);
}

TEST(TileStates, SerializationByAuthenticationState) {
  winsim::testing::TempMachine machine;
  {
    Tile t;
    t.tile->Fail(WSTR("Invalid OTP"));
    Tile::Answer a = t.Serialize();
    EXPECT_EQ(a.hr, S_FALSE);
    EXPECT_EQ(a.response, CPGSR_NO_CREDENTIAL_FINISHED);
    EXPECT_EQ(a.icon, CPSI_ERROR);
    EXPECT_EQ(a.text, "Invalid OTP");
    EXPECT_EQ(t.tile->AuthState(), 0);
    EXPECT_EQ(t.tile->UiState(), 0);
    EXPECT_EQ(t.tile->ErrorText(), WString());
  }
  {
    Tile t;
    t.tile->SetAuthState(6, false);
    Tile::Answer a = t.Serialize();
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
    EXPECT_FALSE(a.has_text);
    EXPECT_EQ(t.tile->AuthState(), 6);
  }
  {
    Tile t;
    t.tile->SetAuthState(5, false);
    t.tile->SetStringValue(MFA_FIELD_PASSWORD, WSTR("typed"));
    int before = t.provider.count();
    EXPECT_EQ(t.Serialize().response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
    EXPECT_EQ(t.tile->AuthState(), 3);
    EXPECT_EQ(t.tile->Password(), WString(WSTR("typed")));
    EXPECT_EQ(t.provider.count(), before + 1);
    Tile::Answer a = t.Serialize();
    EXPECT_EQ(a.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
    EXPECT_EQ(t.tile->AuthState(), 0);
    CoTaskMemFree(a.s.rgbSerialization);
  }
}

// New and confirm passwords compare exactly: one that differs only in letter case (Caps Lock)
// would set a password the user never meant.
TEST(TileStates, PasswordChangeComparesExactly) {
  winsim::testing::TempMachine machine;
  Tile t;
  t.tile->SetAuthState(6, false);
  t.Select();
  ASSERT_EQ(t.tile->AuthState(), 7);
  t.tile->SetStringValue(MFA_FIELD_USERNAME, WSTR("bob"));
  t.tile->SetStringValue(MFA_FIELD_PASSWORD, WSTR("old"));
  t.tile->SetStringValue(MFA_FIELD_NEW_PASSWORD, WSTR("New-Pass1"));
  for (const WCHAR* confirm : {WSTR("new-pass1"), WSTR("New-Pass2")}) {
    t.tile->SetStringValue(MFA_FIELD_CONFIRM_PASSWORD, confirm);
    Tile::Answer a = t.Serialize();
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED) << Narrow(confirm);
    EXPECT_EQ(a.text, "Password does not match the confirm password.");
    EXPECT_EQ(a.s.rgbSerialization, nullptr);
    EXPECT_EQ(t.tile->AuthState(), 7);
  }
  t.tile->SetStringValue(MFA_FIELD_CONFIRM_PASSWORD, WSTR("New-Pass1"));
  Tile::Answer a = t.Serialize();
  EXPECT_EQ(a.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
  ASSERT_GE(a.s.cbSerialization, 80u);
  uint32_t type = 0;
  uint64_t first_text = 0;
  std::memcpy(&type, a.s.rgbSerialization, 4);
  std::memcpy(&first_text, a.s.rgbSerialization + 16, 8);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(first_text, 80u);
  CoTaskMemFree(a.s.rgbSerialization);
  // The change went through: back to the user entry.
  EXPECT_EQ(t.Report(STATUS_SUCCESS, STATUS_SUCCESS), "<none>");
  EXPECT_EQ(t.tile->AuthState(), 0);
  EXPECT_EQ(t.tile->UiState(), 0);
}

TEST(TileStates, ReportResult) {
  winsim::testing::TempMachine machine;
  const std::string generic =
      "Authentication (login or challenge) has failed.  Please try again or contact your "
      "system administrator.";
  const std::string expired_on_unlock =
      "Your password has expired. To change the password, click OK, return to the lock "
      "screen, click Switch user, and then sign in.";
  struct Case {
    const char* name;
    bool unlock;
    int state_before;
    NTSTATUS status, substatus;
    int state_after;
    std::string text;
  } cases[] = {
      {"must change", false, 0, STATUS_PASSWORD_MUST_CHANGE, 0, 6, "<none>"},
      {"expired", false, 0, STATUS_PASSWORD_EXPIRED, 0, 6, "<none>"},
      {"change required", false, 0, STATUS_PASSWORD_CHANGE_REQUIRED, 0, 6, "<none>"},
      {"restriction, expired", false, 0, STATUS_ACCOUNT_RESTRICTION, STATUS_PASSWORD_EXPIRED, 6,
       "<none>"},
      {"expired on unlock", true, 0, STATUS_ACCOUNT_RESTRICTION, STATUS_PASSWORD_EXPIRED, 0,
       expired_on_unlock},
      {"must change on unlock", true, 0, STATUS_PASSWORD_MUST_CHANGE, 0, 0, expired_on_unlock},
      {"wrong password", false, 0, STATUS_LOGON_FAILURE, STATUS_WRONG_PASSWORD, 0, generic},
      {"disabled", false, 0, STATUS_ACCOUNT_RESTRICTION, STATUS_ACCOUNT_DISABLED, 0, generic},
      {"failed change", false, 7, STATUS_WRONG_PASSWORD, 0, 6, "<none>"},
      {"success", false, 0, STATUS_SUCCESS, 0, 0, "<none>"},
  };
  for (const auto& c : cases) {
    Tile t(c.unlock ? CPUS_UNLOCK_WORKSTATION : CPUS_LOGON);
    t.tile->SetAuthState(c.state_before, false);
    EXPECT_EQ(t.Report(c.status, c.substatus), c.text) << c.name;
    EXPECT_EQ(t.tile->AuthState(), c.state_after) << c.name;
  }
  // A pending error text is what the result shows.
  Tile t;
  t.tile->Initialize(CPUS_LOGON, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs, false, false,
                     false, false, WSTR("bob"), nullptr, WSTR("Invalid OTP"));
  EXPECT_EQ(t.Report(STATUS_LOGON_FAILURE, 0), "Invalid OTP");
}

TEST(TileStates, ALaterScenarioDropsAPendingPasswordChangeWithoutRedrawing) {
  winsim::testing::TempMachine machine;
  for (int state : {6, 7, 1}) {
    Tile t;
    t.tile->SetAuthState(state, false);
    t.tile->ShowUiState(4);
    t.events.Clear();
    t.tile->ResetPendingPasswordChange();
    EXPECT_EQ(t.tile->AuthState(), state == 1 ? 1 : 0) << state;
    EXPECT_EQ(t.tile->UiState(), state == 1 ? 7 : 0) << state;
    for (const auto& call : t.events.Calls()) {
      EXPECT_EQ(call.rfind("SetFieldState", 0), std::string::npos) << call;
    }
  }
}

// A submission while the service cannot be reached: before the computer has been up for
// 30 seconds the worker tries (and reports the pipe's text); after, the rescue logon.
TEST(TileStates, TheRescueRuleGoesByTheTimeSinceStart) {
  winsim::testing::TempMachine machine;
  {
    ASSERT_TRUE(winsim::RecordBoot(20s).ok());
    Tile t;
    t.tile->SetStringValue(MFA_FIELD_USERNAME, WSTR("bob"));
    EXPECT_EQ(t.Serialize().hr, S_OK);
    EXPECT_TRUE(t.provider.WaitFor(1, 10s));
    t.tile->StopAsyncThread();
    EXPECT_EQ(t.tile->AuthState(), 2);
    EXPECT_EQ(Narrow(t.tile->ErrorText()), "Unable to connect to service");
  }
  ASSERT_TRUE(winsim::RecordBoot(5min).ok());
  Tile t;
  t.tile->SetStringValue(MFA_FIELD_USERNAME, WSTR("bob"));
  EXPECT_EQ(t.Serialize().hr, S_OK);
  EXPECT_EQ(t.tile->AuthState(), 4);
  EXPECT_EQ(t.tile->UiState(), 4);
  EXPECT_EQ(t.provider.count(), 0);
}

}  // namespace
}  // namespace credprovider
