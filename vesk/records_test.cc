// The feature switch, the records codec and the pending slot with its account lookup.
#include "vesk/records.h"

#include <gtest/gtest.h>

#include "settings/store.h"
#include "vesk/resource.h"
#include "vesk/testing/fixtures.h"
#include "winsim/testing/temp_machine.h"

namespace vesk {
namespace {

using testing::AddUserWithProfile;
using testing::MarkOwned;

std::string Stored() { return settings::GetStringSetting(kRecordsSetting).value_or("(absent)"); }

TEST(Records, TheTextReadsInPairs) {
  struct Case {
    const char* stored;  // null: never written
    std::vector<recordData> records;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"S-1|aa", {{"S-1", "aa"}}},
      {"S-1|aa|S-2|bb", {{"S-1", "aa"}, {"S-2", "bb"}}},
      {"S-1|aa|S-2", {{"S-1", "aa"}}},  // the unpaired identifier is dropped
      {"S-1", {}},
      {"S-1||S-2|bb", {{"S-1", ""}, {"S-2", "bb"}}},
  };
  winsim::testing::TempMachine machine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    (void)settings::DeleteSetting(kRecordsSetting, false);
    if (c.stored) {
      ASSERT_TRUE(settings::SetSetting(kRecordsSetting, false, std::string(c.stored)).ok());
    }
    auto records = getRecordFromSetting();
    ASSERT_TRUE(records.ok());
    EXPECT_EQ(*records, c.records);
  }
}

TEST(Records, AUserHasOneRecordAtTheEnd) {
  winsim::testing::TempMachine machine;
  // Never written: the first record is stored all the same.
  ASSERT_TRUE(AddRecord("S-1", "aa").ok());
  ASSERT_TRUE(AddRecord("S-2", "bb").ok());
  EXPECT_EQ(Stored(), "S-1|aa|S-2|bb");
  ASSERT_TRUE(AddRecord("S-1", "cc").ok());
  EXPECT_EQ(Stored(), "S-2|bb|S-1|cc");
  for (auto [uid, thumbprint] : {std::pair{"", "dd"}, std::pair{"S-3", ""}}) {
    auto st = AddRecord(uid, thumbprint);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "Invalid parameter");
  }
  EXPECT_EQ(Stored(), "S-2|bb|S-1|cc");

  EXPECT_EQ(GetRecordByIdentifier("S-1"), "cc");
  EXPECT_EQ(GetRecordByIdentifier("s-1"), "");  // exact
  EXPECT_EQ(GetRecordByIdentifier(""), "");
  ASSERT_TRUE(removeRecord("S-9").ok());
  EXPECT_EQ(Stored(), "S-2|bb|S-1|cc");
  ASSERT_TRUE(removeRecord("S-2").ok());
  EXPECT_EQ(Stored(), "S-1|cc");
  ASSERT_TRUE(removeRecord("").ok());
  EXPECT_EQ(Stored(), "S-1|cc");
}

TEST(Records, UnreadableRecordsAreReturnedOrReadAsNone) {
  winsim::testing::TempMachine machine;
  ASSERT_TRUE(settings::SetSetting(kRecordsSetting, false, 7).ok());  // not a text
  EXPECT_FALSE(AddRecord("S-1", "aa").ok());
  EXPECT_FALSE(removeRecord("S-1").ok());
  EXPECT_EQ(GetRecordByIdentifier("S-1"), "");
}

TEST(Records, TheFeatureIsOnOnlyWhenTheSwitchReadsTrue) {
  winsim::testing::TempMachine machine;
  EXPECT_FALSE(IsFeatureEnable());
  ASSERT_TRUE(settings::SetSetting(kFeatureSetting, false, true).ok());
  EXPECT_TRUE(IsFeatureEnable());
  ASSERT_TRUE(settings::SetSetting(kFeatureSetting, false, false).ok());
  EXPECT_FALSE(IsFeatureEnable());
  ASSERT_TRUE(settings::SetSetting(kFeatureSetting, false, std::string("yes")).ok());
  EXPECT_FALSE(IsFeatureEnable());
}

// A local account gives its SID only when the service set it up for that cloud user.
TEST(GetUid, ALocalAccountCountsOnlyWhenMarkedAsTheNamesOwn) {
  winsim::testing::TempMachine machine;
  std::string alice = AddUserWithProfile("alice");
  std::string alice_tenant = AddUserWithProfile("alice.tenant");
  std::string bob = AddUserWithProfile("bob");
  std::string carol = AddUserWithProfile("carol");
  MarkOwned("alice", "alice@other");
  MarkOwned("alice.tenant", "alice@tenant");
  MarkOwned("bob", "BOB@Tenant");
  ASSERT_TRUE(
      settings::SetSetting("localuser-map-alice@tenant", false, std::string("alice.tenant")).ok());
  resourcePlatformConcrete resources;
  struct Case {
    const char* name;
    std::string sid;
  } cases[] = {
      {"alice@tenant", alice_tenant},  // the name's recorded account, not "alice"
      {"alice@other", alice},          // the part before "@", owned by that name
      {"bob@tenant", bob},             // the mark's case does not count
      {"carol@tenant", ""},            // carol is not the service's
      {"alice", ""},                   // "alice" is alice@other's
      {"zed@tenant", ""},
      {"a@b@c", ""},
      {"Users", ""},  // a group
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resources.GetUid(c.name), c.sid);
  }
  // The mark alone decides: once "alice" is marked for it, the bare name resolves.
  MarkOwned("alice", "alice");
  EXPECT_EQ(resources.GetUid("alice"), alice);
  EXPECT_EQ(resources.GetUid("alice@other"), "");
}

TEST(PendingSlot, OneBundleBoundToTheIdOfItsName) {
  winsim::testing::TempMachine machine;
  std::string bob = AddUserWithProfile("bob");
  MarkOwned("bob", "bob@tenant");
  resourcePlatformConcrete resources;
  VeskResource bundle{{1, 2, 3}, "", "vesk.tenant.example"};

  resources.SetResource("bob@tenant", bundle);
  for (int i = 0; i < 2; ++i) {  // reading leaves it pending
    auto got = resources.GetResource(bob);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->VeskP12, bundle.VeskP12);
    EXPECT_EQ(got->Hostname, "vesk.tenant.example");
  }
  EXPECT_FALSE(resources.GetResource(""));
  EXPECT_FALSE(resources.GetResource("S-1-5-18"));

  // Another user's refresh drops it, fetched or not; so does a clearing refresh.
  resources.SetResource("zed@tenant", VeskResource{{9}, "", "h"});
  EXPECT_FALSE(resources.GetResource(bob));
  resources.SetResource("bob@tenant", bundle);
  resources.SetResource("bob@tenant", std::nullopt);
  EXPECT_FALSE(resources.GetResource(bob));
  resources.SetResource("", bundle);
  EXPECT_FALSE(resources.GetResource(bob));
}

TEST(PendingSlot, ANameWithoutAnAccountYetIsResolvedAtEachRead) {
  winsim::testing::TempMachine machine;
  std::string alice = AddUserWithProfile("alice");
  MarkOwned("alice", "alice@other");
  ASSERT_TRUE(
      settings::SetSetting("localuser-map-alice@tenant", false, std::string("alice.tenant")).ok());
  resourcePlatformConcrete resources;
  resources.SetResource("alice@tenant", VeskResource{{7}, "", "h"});
  EXPECT_FALSE(resources.GetResource(alice));  // someone else's "alice"
  // Provisioning makes and marks the account after the refresh.
  std::string alice_tenant = AddUserWithProfile("alice.tenant");
  EXPECT_FALSE(resources.GetResource(alice_tenant));  // not marked yet
  MarkOwned("alice.tenant", "alice@tenant");
  EXPECT_TRUE(resources.GetResource(alice_tenant));
  EXPECT_FALSE(resources.GetResource(alice));
}

TEST(PendingSlot, PackageCallsDoNothingWithoutAPlatformObject) {
  winsim::testing::TempMachine machine;
  testing::SetPlatformInstancesForTesting(nullptr, nullptr);
  SetResource("bob@tenant", VeskResource{{1}, "", "h"});
  EXPECT_FALSE(GetResource("S-1"));
  EXPECT_EQ(GetRecordByName("bob@tenant"), "");
  EXPECT_FALSE(IsSupportedPlatform());
  testing::ResetPlatformInstancesForTesting();
}

}  // namespace
}  // namespace vesk
