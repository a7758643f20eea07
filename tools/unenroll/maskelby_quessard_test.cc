// The second brand's build of the tool: its usage names its platform, its service program is
// "TalvenorSvc" beside it, and its credential provider has a class id of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/utf.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "tools/enroll/controller/testing/agent_double.h"
#include "winsim/testing/temp_machine.h"

namespace {

using winsim::testing::ProgramResult;

const std::string kUsage =
    "Usage: maskelby [-CdfhmRVv] [-u value]\n"
    " -C, --noconf      do not update the configuration upon unenrolling from the\n"
    "                   Quessard identity platform.\n"
    " -d, --delete      delete this computer account from the Quessard identity\n"
    "                   platform, including all resource information and all associated\n"
    "                   accounts.\n"
    " -f, --force       force an unenroll operation locally without connecting to the\n"
    "                   Quessard identity platform.\n"
    " -h, --help        print this help information and exit.\n"
    " -m, --machine     use the machine credentials to unenroll from the Quessard\n"
    "                   identity platform.\n"
    " -R, --restore     restore configuration without unenrolling from Quessard identity\n"
    "                   platform.\n"
    " -u, --user=value  administrative user used to unenroll from the Quessard identity\n"
    "                   platform.\n"
    " -V, --verbose     print debug information for each operation.\n"
    " -v, --version     print version information and exit.\n";

const std::string kProviders =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\";
const std::string kFilters =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Provider "
    "Filters\\";
const std::string kClassId = "{1DAF20DC-B849-4A2C-9BCC-1D2395E15DA2}";

void SetDisabled(const std::string& key, DWORD data) {
  WString k = core::Utf8ToUtf16(key);
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(h, WSTR("Disabled"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                 sizeof(data));
  RegCloseKey(h);
}

DWORD Disabled(const std::string& key) {
  WString k = core::Utf8ToUtf16(key);
  DWORD data = 0xFFFFFFFF, bytes = sizeof(data);
  RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), WSTR("Disabled"), RRF_RT_REG_DWORD, nullptr, &data,
               &bytes);
  return data;
}

TEST(MaskelbyQuessardTest, TheSecondBrandsPlatformServiceAndProvider) {
  winsim::testing::TempMachine machine;
  winsim::testing::TempDir dir;
  auto maskelby = controller::testing::CopyProgram("maskelby_quessard", dir.path(), "maskelby");
  controller::testing::AgentDouble agent(dir.path(), "TalvenorSvc");
  auto run = [&](const std::vector<std::string>& args) {
    return winsim::testing::RunProgram(maskelby.string(), "maskelby", args);
  };
  ProgramResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);

  ASSERT_TRUE(settings::SetSetting("ServiceURI", false, std::string("https://tenant/")).ok());
  SetDisabled(kProviders + kClassId, 0);
  SetDisabled(kFilters + kClassId, 0);
  ProgramResult r = run({"-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Successfully Unenrolled.\n");
  EXPECT_EQ(agent.Operations(), (std::vector<std::string>{"stop", "uninstall"}));
  EXPECT_FALSE(settings::GetStringSetting("ServiceURI").ok());
  EXPECT_EQ(Disabled(kProviders + kClassId), 1u);
  EXPECT_EQ(Disabled(kFilters + kClassId), 1u);
}

}  // namespace
