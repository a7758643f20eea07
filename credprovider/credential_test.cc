// The tile's object, fields and layouts, with recording sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "credprovider/credential.h"
#include "credprovider/module.h"
#include "credprovider/testing/recording_events.h"
#include "winsim/com/com.h"
#include "winsim/core/session.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace credprovider {
namespace {

using testing::RecordingEvents;

MfaCredential* NewTile(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario = CPUS_LOGON,
                       const WCHAR* error = nullptr) {
  auto* tile = new MfaCredential;
  tile->Initialize(scenario, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs,
                   scenario == CPUS_UNLOCK_WORKSTATION, false, false, false, WSTR("alice"),
                   WSTR("pw"), error);
  return tile;
}

TEST(Tile, ObjectAndFields) {
  LONG before = g_dllRefCount;
  auto* tile = NewTile();
  EXPECT_EQ(g_dllRefCount, before + 1);
  void* out = nullptr;
  EXPECT_EQ(tile->QueryInterface(IID_ICredentialProviderCredential2, &out), E_NOINTERFACE);
  EXPECT_EQ(tile->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<ICredentialProviderCredential*>(tile));
  tile->Release();
  CREDENTIAL_PROVIDER_FIELD_STATE state;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive;
  ASSERT_EQ(tile->GetFieldState(MFA_FIELD_RESET_LINK, &state, &interactive), S_OK);
  EXPECT_EQ(state, CPFS_HIDDEN);
  EXPECT_EQ(tile->GetFieldState(15, &state, &interactive), E_INVALIDARG);
  DWORD adjacent = 0;
  ASSERT_EQ(tile->GetSubmitButtonValue(MFA_FIELD_SUBMIT_BUTTON, &adjacent), S_OK);
  EXPECT_EQ(adjacent, static_cast<DWORD>(MFA_FIELD_USERNAME));
  EXPECT_EQ(tile->GetSubmitButtonValue(MFA_FIELD_PASSWORD, &adjacent), E_INVALIDARG);
  for (DWORD field : {1u, 7u, 14u, 15u}) {
    EXPECT_EQ(tile->SetStringValue(field, WSTR("x")), E_INVALIDARG) << field;
  }
  EXPECT_EQ(tile->FieldText(MFA_FIELD_LARGE_TEXT), WString(WSTR("User")));
  EXPECT_EQ(tile->SetStringValue(MFA_FIELD_MFA_ANSWER, WSTR("42")), S_OK);
  LPWSTR text = nullptr;
  ASSERT_EQ(tile->GetStringValue(MFA_FIELD_MFA_ANSWER, &text), S_OK);
  EXPECT_EQ(WString(text), WString(WSTR("42")));
  CoTaskMemFree(text);
  DWORD items = 9, selected = 9;
  EXPECT_EQ(tile->GetComboBoxValueCount(MFA_FIELD_MFA_OPTION, &items, &selected), S_OK);
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(tile->GetComboBoxValueAt(MFA_FIELD_MFA_OPTION, 0, &text), S_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(tile->GetCheckboxValue(0, nullptr, nullptr), E_NOTIMPL);
  // A failed copy leaves the stored text empty.
  winsim::FailNextTaskAllocations(1);
  EXPECT_EQ(tile->SetStringValue(MFA_FIELD_MFA_ANSWER, WSTR("43")), E_OUTOFMEMORY);
  EXPECT_EQ(tile->GetStringValue(MFA_FIELD_MFA_ANSWER, &text), E_INVALIDARG);
  // Another Initialize replaces the texts.
  tile->Initialize(CPUS_LOGON, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs, false, false,
                   false, false, WSTR("bob"), nullptr, nullptr);
  EXPECT_EQ(tile->FieldText(MFA_FIELD_USERNAME), WString(WSTR("bob")));
  EXPECT_EQ(tile->FieldText(MFA_FIELD_PASSWORD), WString());
  EXPECT_EQ(tile->Release(), 0u);
  EXPECT_EQ(g_dllRefCount, before);
}

TEST(Tile, InitializeWithAnErrorAndFailedLabelCopies) {
  auto* tile = NewTile(CPUS_LOGON, WSTR("Invalid OTP"));
  EXPECT_EQ(tile->AuthState(), 2);
  EXPECT_EQ(tile->ErrorText(), WString(WSTR("Invalid OTP")));
  tile->Release();
  // The label copies fail from the first on: every descriptor and state stays empty, S_OK.
  auto* partial = new MfaCredential;
  winsim::FailNextTaskAllocations(100);
  HRESULT hr = partial->Initialize(CPUS_LOGON, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs,
                                   false, false, false, false, nullptr, nullptr, nullptr);
  winsim::FailNextTaskAllocations(0);
  EXPECT_EQ(hr, S_OK);
  CREDENTIAL_PROVIDER_FIELD_STATE state;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive;
  ASSERT_EQ(partial->GetFieldState(MFA_FIELD_USERNAME, &state, &interactive), S_OK);
  EXPECT_EQ(state, CPFS_HIDDEN);
  EXPECT_EQ(interactive, CPFIS_NONE);
  EXPECT_EQ(partial->SetStringValue(MFA_FIELD_USERNAME, WSTR("x")), E_INVALIDARG);
  partial->Release();
}

TEST(Tile, AdviseKeepsOneReference) {
  auto* tile = NewTile();
  RecordingEvents events(true);
  tile->Advise(&events);
  tile->Advise(&events);
  EXPECT_EQ(events.refs(), 3u);  // ours, the tile's, and its second interface
  tile->UnAdvise();
  EXPECT_EQ(events.refs(), 1u);
  tile->Release();
}

bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(Tile, EveryLayoutWithAndWithoutTheSecondEvents) {
  winsim::testing::TempMachine machine;
  struct Case {
    int ui;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {"state 3 SELECTED", "submit 5 beside 3", "state 14 SELECTED", "state 5 SELECTED"}},
      {1, {"state 9 SELECTED", "string 9 'Connecting to the authentication service...'"}},
      {3, {"state 9 SELECTED", "state 14 SELECTED"}},
      {4, {"state 4 SELECTED", "interactive 4 FOCUSED", "submit 5 beside 4", "state 14 SELECTED"}},
      {5, {"state 4 SELECTED", "state 11 SELECTED", "interactive 11 NONE", "state 12 SELECTED",
           "submit 5 beside 12"}},
  };
  for (bool second : {true, false}) {
    for (const auto& c : cases) {
      auto* tile = NewTile();
      RecordingEvents events(second);
      tile->Advise(&events);
      events.Clear();
      tile->UpdateUI(c.ui);
      auto calls = events.Calls();
      EXPECT_EQ(Has(calls, "begin"), second) << c.ui;
      EXPECT_EQ(!calls.empty() && calls.back() == "end", second) << c.ui;
      EXPECT_TRUE(Has(calls, "state 0 BOTH")) << c.ui;
      for (const auto& e : c.expected) EXPECT_TRUE(Has(calls, e)) << c.ui << ": " << e;
      EXPECT_EQ(tile->UiState(), c.ui);
      tile->UnAdvise();
      tile->Release();
    }
  }
  auto* tile = NewTile();
  tile->UpdateUI(4);  // no events yet: recorded only
  EXPECT_EQ(tile->UiState(), 4);
  tile->Release();
}

TEST(Tile, TheUnlockLayoutShowsTheSessionUser) {
  winsim::testing::TempMachine machine;
  ASSERT_EQ(winsim::tool::SessionCommand({"logon", "1", ".\\bob"}), 0);
  winsim::SetCurrentSessionId(1);
  auto* tile = NewTile(CPUS_UNLOCK_WORKSTATION);
  RecordingEvents events(true);
  tile->Advise(&events);
  tile->UpdateUI(0);
  auto calls = events.Calls();
  EXPECT_TRUE(Has(calls, "string 3 '.\\bob'"));
  EXPECT_TRUE(Has(calls, "string 1 'bob'"));
  EXPECT_TRUE(Has(calls, "submit 5 beside 1"));
  EXPECT_EQ(tile->UserName(), WString(WSTR(".\\bob")));
  EXPECT_EQ(tile->FieldText(MFA_FIELD_USERNAME), WString(WSTR(".\\bob")));
  winsim::SetCurrentSessionId(0);
  tile->UnAdvise();
  tile->Release();
}

}  // namespace
}  // namespace credprovider
