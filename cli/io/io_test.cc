#include "cli/io/io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/common/secret.h"
#include "platform/logging/logging.h"
#include "winsim/testing/temp_machine.h"

namespace io {
namespace {

namespace fs = std::filesystem;

class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::SetSettingSource(
        [](std::string_view) { return core::Result<std::string>(std::string("DEBUG")); });
    logging::SetAdminCheck([] { return core::Result<bool>(true); });
    logging::Initialize("skarrow.log");
    SetStreams(&out_, &err_);
  }
  void TearDown() override {
    SetStreams(nullptr, nullptr);
    gVerbose = false;
    logging::Shutdown();
    logging::SetSettingSource(nullptr);
    logging::SetAdminCheck(nullptr);
  }
  std::string Log() {
    logging::Shutdown();
    std::ifstream in(machine_.root() / "C" / "ProgramData" / "Marvalen" / "Logs" / "skarrow.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  winsim::testing::TempMachine machine_;
  std::ostringstream out_, err_;
};

TEST_F(IoTest, StreamsLevelsAndLines) {
  struct Case {
    std::function<void()> call;
    std::string out, err, level;
  };
  const Case cases[] = {
      {[] { USER_DATA("value %s=%d", "k", 1); }, "value k=1\n", "", "DEBUG"},
      {[] { USER_INFO("info %v", true); }, "", "info true\n", "INFO "},
      {[] { USER_WARN("warn %s", "w"); }, "", "warn w\n", "WARN "},
      {[] { USER_ERROR("error %d%%", 5); }, "", "error 5%\n", "ERROR"},
      {[] { USER_VERBOSE("quiet %s", "v"); }, "", "", "DEBUG"},
      {[] {
         gVerbose = true;
         USER_VERBOSE("loud %s", "v");
       },
       "", "Verbose: loud v\n", "DEBUG"},
  };
  for (const Case& c : cases) {
    out_.str("");
    err_.str("");
    c.call();
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str(), c.err);
  }
  std::string log = Log();
  // Every message is logged once, at its level, without the line end or the verbose prefix.
  for (const char* line : {"DEBUG: ", "INFO : ", "WARN : ", "ERROR: "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  for (const char* text : {"] value k=1\n", "] info true\n", "] warn w\n", "] error 5%\n",
                           "] quiet v\n", "] loud v\n"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  EXPECT_EQ(log.find("Verbose:"), std::string::npos);
}

TEST_F(IoTest, SecretsNeverReachTheLog) {
  const std::string canary = "canary-8c1f3e";
  common::SecretStringData secret(canary);
  PrintUnlogged(canary + "\n");
  USER_DATA("password: %v", secret);
  USER_INFO("password: %s", secret);
  EXPECT_EQ(out_.str(), canary + "\npassword: ******\n");
  EXPECT_EQ(err_.str(), "password: ******\n");
  std::string log = Log();
  EXPECT_NE(log.find("password: ******"), std::string::npos);
  EXPECT_EQ(log.find(canary), std::string::npos);
}

TEST_F(IoTest, DataIsAnArgumentNeverAFormat) {
  USER_INFO("%s", "100%d %s");
  EXPECT_EQ(err_.str(), "100%d %s\n");
}

TEST_F(IoTest, FailedWritesAreDroppedAndLaterOnesWork) {
  err_.setstate(std::ios::badbit);
  USER_ERROR("lost");
  USER_ERROR("kept");
  EXPECT_EQ(err_.str(), "kept\n");
}

}  // namespace
}  // namespace io
