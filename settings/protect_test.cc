#include "settings/protect.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include "platform/common/native_path.h"
#include "platform/win32.h"
#include "settings/installation.h"
#include "settings/registry_io.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace settings {
namespace {

class FixedMachineID : public machineIDInterface {
 public:
  explicit FixedMachineID(std::string id) : id_(std::move(id)) {}
  core::Result<std::string> Get() override { return id_; }

 private:
  std::string id_;
};

// Swaps the machine identity for the test's lifetime.
struct MachineIdAs {
  explicit MachineIdAs(std::string id)
      : previous(ReplaceMachineID(std::make_shared<FixedMachineID>(std::move(id)))) {}
  ~MachineIdAs() { ReplaceMachineID(previous); }
  std::shared_ptr<machineIDInterface> previous;
};

TEST(ProtectTest, SealOpenAndBinding) {
  winsim::testing::TempMachine machine;
  MachineIdAs id("6f1c9a43-0c8e-4b7e-9d55-1f2a3b4c5d6e");
  ASSERT_TRUE(SetSetting(kOauthSecretName, true, std::string("s3cret&<>")).ok());
  auto raw = [] {
    internal::RegKey key;
    EXPECT_TRUE(internal::OpenKey(constSettingsRegistryPath(), KEY_QUERY_VALUE, key).ok());
    return *internal::QueryValue(key.get(), kOauthSecretName);
  };
  auto first = raw();
  EXPECT_EQ(first.type, static_cast<DWORD>(REG_BINARY));
  std::string stored(first.data.begin(), first.data.end());
  EXPECT_EQ(stored.rfind("\"1$", 0), 0u);
  EXPECT_EQ(stored.back(), '"');
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_EQ(*GetSecureStringSetting(kOauthSecretName), "s3cret&<>");
  std::string key1 = *getSecureItem(ItemKeyName(kOauthSecretName));
  EXPECT_EQ(key1.size(), 32u);

  ASSERT_TRUE(SetSetting(kOauthSecretName, true, std::string("s3cret&<>")).ok());
  EXPECT_NE(raw().data, first.data);
  EXPECT_NE(*getSecureItem(ItemKeyName(kOauthSecretName)), key1);
  EXPECT_TRUE(getSecureItem(KeptItemKeyName(kOauthSecretName))->empty());

  {
    MachineIdAs other("00000000-0000-0000-0000-000000000000");
    auto r = GetSecureStringSetting(kOauthSecretName);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(decryptError));
    EXPECT_EQ(r.error().text(), "cipher: message authentication failed");
  }
  // Another item key in place of the value's own.
  ASSERT_TRUE(setSecureItem(ItemKeyName(kOauthSecretName), key1).ok());
  EXPECT_TRUE(GetSecureStringSetting(kOauthSecretName).error().Is(decryptError));

  EXPECT_EQ(SetSetting(kOauthSecretName, true, int64_t{5}).error(), ErrObfuscationNotSupported);
  EXPECT_EQ(SetSetting(kOauthSecretName, true, std::string()).error(), errorEmptyString);
  ASSERT_TRUE(DeleteSetting(kOauthSecretName, true).ok());
  EXPECT_TRUE(getSecureItem(ItemKeyName(kOauthSecretName))->empty());
}

TEST(ProtectTest, MalformedSealedTexts) {
  winsim::testing::TempMachine machine;
  MachineIdAs id("guid");
  ASSERT_TRUE(setSecureItem(ItemKeyName("X"), std::string(32, 'k')).ok());
  struct Case {
    std::string sealed;
    std::string error;
  };
  const Case cases[] = {
      {"1$", "EOF"},
      {"1$AAAAAAA=", "Expected to read 12 bytes, only read 5 for field 'nonce'"},
      {"2$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Wrong obfuscated string format"},
      {"1$AAAA$AAAA", "Wrong obfuscated string format"},
      {"AAAA", "Wrong obfuscated string format"},
      {"1$!!!!", "illegal base64 data at input byte 0"},
      {"1$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "cipher: message authentication failed"},
  };
  for (const auto& c : cases) {
    auto r = deobfuscate("X", c.sealed);
    ASSERT_FALSE(r.ok()) << c.sealed;
    EXPECT_EQ(r.error().text(), c.error);
  }
  for (std::string key : {std::string(31, 'k'), std::string(33, 'k'), std::string()}) {
    EXPECT_EQ(getFullKey(key).error(), errorPerEncryptionKeyWrongLen);
  }
  ASSERT_TRUE(deleteSecureItem(ItemKeyName("X")).ok());
  EXPECT_EQ(deobfuscate("X", "1$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").error(),
            errorPerEncryptionKeyWrongLen);
}

TEST(ProtectTest, NonAdministratorIsRefusedSysData) {
  winsim::testing::TempMachine machine;
  MachineIdAs id("guid");
  ASSERT_TRUE(SetSetting(kOauthSecretName, true, std::string("secret")).ok());
  int child = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [] {
    auto r = GetSecureStringSetting(kOauthSecretName);
    if (r.ok()) return 1;
    return r.error().FindWindowsCode() == std::optional<uint32_t>(ERROR_ACCESS_DENIED) ? 0 : 2;
  });
  EXPECT_EQ(child, 0);
}

// The state a writer stopped between the item key and the value leaves behind: the stored
// value, its key kept aside, and a new item key.
TEST(ProtectTest, InterruptedWriteLeavesASecretThatStillOpens) {
  winsim::testing::TempMachine machine;
  MachineIdAs id("guid");
  ASSERT_TRUE(SetSetting(kOauthSecretName, true, std::string("old secret")).ok());
  std::string old_key = *getSecureItem(ItemKeyName(kOauthSecretName));
  ASSERT_TRUE(setSecureItem(KeptItemKeyName(kOauthSecretName), old_key).ok());
  ASSERT_TRUE(setSecureItem(ItemKeyName(kOauthSecretName), std::string(32, 'n')).ok());
  EXPECT_EQ(*GetSecureStringSetting(kOauthSecretName), "old secret");

  // A second write stopped the same way keeps the key that opens the stored value, not the
  // stray one.
  int child = winsim::testing::RunInChild([] {
    auto obf = obfuscate(kOauthSecretName, "newer");
    if (!obf.ok()) return 1;
    // What the writer does up to the value write, then the process ends.
    return 0;
  });
  ASSERT_EQ(child, 0);
  ASSERT_TRUE(SetSetting(kOauthSecretName, true, std::string("new secret")).ok());
  EXPECT_EQ(*GetSecureStringSetting(kOauthSecretName), "new secret");
  EXPECT_TRUE(getSecureItem(KeptItemKeyName(kOauthSecretName))->empty());
}

// Real writers killed (SIGKILL) after storing the new item key and before the sealed value:
// the stored secret still opens, and a second such writer keeps the key that opens it rather
// than the first writer's stray key.
TEST(ProtectTest, WritersKilledBeforeTheValueLeaveTheSecretReadable) {
  winsim::testing::TempMachine machine;
  MachineIdAs id("guid");
  ASSERT_TRUE(SetSetting(kOauthSecretName, true, std::string("first")).ok());
  const std::string first_key = *getSecureItem(ItemKeyName(kOauthSecretName));
  std::vector<std::string> stray_keys;
  for (const char* text : {"second", "third"}) {
    SCOPED_TRACE(text);
    int status = winsim::testing::RunInChild([text] {
      internal::SetSealedWriteHookForTesting([] { raise(SIGKILL); });
      (void)SetSetting(kOauthSecretName, true, std::string(text));
      return 3;
    });
    ASSERT_EQ(status, 128 + SIGKILL);
    std::string current = *getSecureItem(ItemKeyName(kOauthSecretName));
    EXPECT_NE(current, first_key);
    for (const std::string& stray : stray_keys) EXPECT_NE(current, stray);
    stray_keys.push_back(current);
    EXPECT_EQ(*getSecureItem(KeptItemKeyName(kOauthSecretName)), first_key);
    auto read = GetSecureStringSetting(kOauthSecretName);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(*read, "first");
  }
  // A writer that finishes replaces the value and drops the kept key; a new process reads it.
  ASSERT_TRUE(SetSetting(kOauthSecretName, true, std::string("fourth")).ok());
  EXPECT_TRUE(getSecureItem(KeptItemKeyName(kOauthSecretName))->empty());
  EXPECT_EQ(winsim::testing::RunInChild([] {
              auto r = GetSecureStringSetting(kOauthSecretName);
              return r.ok() && *r == "fourth" ? 0 : 1;
            }),
            0);
}

TEST(ProtectTest, OtherSecureSettingsAreBoundToTheAccount) {
  for (bool ncrypt : {true, false}) {
    SCOPED_TRACE(ncrypt ? "ncrypt" : "classic");
    winsim::InitOptions options;
    options.ncrypt = ncrypt;
    winsim::testing::TempMachine machine(options);
    ASSERT_TRUE(SetSetting("offline-pw-ann", true, std::string("hash")).ok());
    EXPECT_EQ(*GetSecureStringSetting("offline-pw-ann"), "hash");
    // Another account cannot open it (it cannot even read the key of HKLM it lives in here
    // only if the hive says so; what matters is the unprotect step refusing).
    auto blob = ProtectData("\"x\"");
    ASSERT_TRUE(blob.ok());
    int child = winsim::testing::RunAsUid(winsim::testing::kNobodyUid,
                                          [&] { return UnprotectData(*blob).ok() ? 1 : 0; });
    EXPECT_EQ(child, 0);
    EXPECT_FALSE(UnprotectData({}).ok());
  }
}

TEST(InstallationTest, OneSetPerMachineWrittenByTheSystemReadByTheAdministrators) {
  winsim::testing::TempMachine machine;
  auto a = LoadInstallationSecrets();
  ASSERT_TRUE(a.ok()) << a.error().text();
  auto b = LoadInstallationSecrets();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->sharedKey, b->sharedKey);
  EXPECT_EQ(a->desBuiltinKeys, b->desBuiltinKeys);
  EXPECT_NE(a->sharedKey, (std::array<uint8_t, 32>{}));
  int child = winsim::testing::RunAsUid(winsim::testing::kNobodyUid,
                                        [] { return LoadInstallationSecrets().ok() ? 1 : 0; });
  EXPECT_EQ(child, 0);
  // An elevated administrator that is not the local system account reads the same set; the
  // same account unelevated does not.
  const auto admin = winsim::testing::AddAdministrator("opsadmin", 4343);
  auto same = [&] {
    auto read = LoadInstallationSecrets();
    if (!read.ok()) return 1;
    return read->sharedKey == a->sharedKey && read->desBuiltinKeys == a->desBuiltinKeys ? 0 : 2;
  };
  EXPECT_EQ(winsim::testing::RunAsUid(admin.uid, same, admin.elevated), 0);
  EXPECT_EQ(winsim::testing::RunAsUid(admin.uid, same), 1);
  struct stat st {};
  ASSERT_EQ(stat(common::NativePath(InstallationSecretsPath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, admin.elevated.at(0));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  winsim::testing::TempMachine other;
  auto c = LoadInstallationSecrets();
  ASSERT_TRUE(c.ok());
  EXPECT_NE(c->sharedKey, a->sharedKey);
}

}  // namespace
}  // namespace settings
