#include "errors/errors.h"

#include <gtest/gtest.h>

#include "core/format.h"
#include "platform/brand/brand.h"
#include "platform/config/config.h"

namespace errors {
namespace {

TEST(CLIErrorTypeTest, PredefinedValuesCarryTheirTableText) {
  const std::string phrase = config::MARVALEN_IDENTITY_PLATFORM();
  struct Case {
    CLIErrorType err;
    int ns, code;
    std::string text;
  };
  const Case cases[] = {
      {ERR_SUCCESS, 0, 0, "Success"},
      {ERR_ROOT_PRIV, 0, 9, "Root privilege is required for the operation"},
      {ERR_NOT_CLOUD_JOINED, 0, 10, "Machine is not enrolled in " + phrase},
      {ERR_ALREADY_CLOUD_JOINED, 0, 11, "Machine has enrolled in " + phrase},
      {ERR_HOLLIN_DOWN, 0, 13, "hollin is not running/not available"},
      {ERR_CONNECT_CLOUD, 0, 80, "Failed to connect to " + phrase},
      {ERR_GET_OTP, 0, 81, "Failed to get one-time password from " + phrase},
      {ERR_INCOMPATIBLE, 0, 87, "Not compatible with the " + phrase},
      {ERR_BAD_TARGET_NAME_FORMAT, 0, 111,
       "Please specify target in which the account belongs to in format <target name>/<account "
       "name>"},
      {ERR_ENROLL, 1, 156, "Failed to enroll in " + phrase},
      {ERR_PREENROLL_CLEAN_UP, 1, 160, "Failed to clean up data directory"},
      {ERR_LEAVE_CLEAN_UP, 2, 156, "Failed to clean up data directory"},
      {ERR_UNENROLL, 2, 159, "Failed to unenroll in " + phrase},
      {ERR_WORKFLOW_APPROVER_NOT_FOUND, 4, 156, "Approver not found on " + phrase},
      {ERR_OSTREL_RUNNING, 5, 156, "ostrel has not been shut down"},
      {ERR_FLUSH_FAILED, 7, 157, "Failed to flush hollin cache"},
      {ERR_INCOMPATIBLE_BACKEND, 8, 163, "Backend version is not compatible."},
      {ERR_UNKNOWN_PARAM, 9, 156, "Unknown parameter."},
      {ERR_INTERNAL_PARAM, 9, 161, "Parameter is for Marvalen internal use only."},
      {ERR_SETTINGS_ONLY, 9, 162, "Parameter must be implemented as a setting."},
      {ERR_CANNOT_RESTORE_SELINUX_CONTEXT, 10, 157,
       "Cannot run restorecon to set SELinux context."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.err.Namespace(), c.ns);
    EXPECT_EQ(c.err.Errno(), c.code);
    EXPECT_EQ(c.err.Error(), c.text);
    EXPECT_EQ(c.err.AsError().text(), c.text);
  }
}

TEST(CLIErrorTypeTest, FilledTextsNameTheBuildsBrand) {
  EXPECT_EQ(ERR_NOT_CLOUD_JOINED.Error(),
            "Machine is not enrolled in " + std::string(brand::COMPANY) + " identity platform");
  // The fixed text keeps the main brand whatever the build's brand is.
  EXPECT_EQ(ERR_INTERNAL_PARAM.Error(), "Parameter is for Marvalen internal use only.");
}

TEST(CLIErrorTypeTest, SameCodeInOtherNamespaceIsAnotherError) {
  EXPECT_EQ(ERR_UNKNOWN_PARAM.Errno(), ERR_ENROLL.Errno());
  EXPECT_NE(ERR_UNKNOWN_PARAM.Error(), ERR_ENROLL.Error());
  EXPECT_FALSE(Is(ERR_UNKNOWN_PARAM, ERR_ENROLL));
  EXPECT_TRUE(Is(ERR_UNKNOWN_PARAM, ERR_UNKNOWN_PARAM));
  // Same text, still two errors.
  EXPECT_FALSE(Is(ERR_PREENROLL_CLEAN_UP, ERR_LEAVE_CLEAN_UP));
  EXPECT_FALSE(ERR_UNKNOWN_PARAM.AsError() == ERR_ENROLL.AsError());
}

TEST(CLIErrorTypeTest, WithMessageAppendsAndKeepsIdentity) {
  CLIErrorType e = ERR_READ_USER_INPUT.WithMessage("EOF");
  EXPECT_EQ(e.Error(), "Failed to get user input from interactive prompt: EOF");
  EXPECT_EQ(e.Errno(), 83);
  EXPECT_EQ(ERR_READ_USER_INPUT.Error(), "Failed to get user input from interactive prompt");
  core::Error err = e;
  EXPECT_TRUE(Is(err, ERR_READ_USER_INPUT));
  ASSERT_TRUE(err.cli().has_value());
  EXPECT_EQ(err.cli()->number, 83);
  EXPECT_EQ(err.cli()->ns, "0");
  // A wrapped coded error is still found, message and all.
  core::Error wrapped = err.Wrap("reading answer");
  auto back = AsCLIError(wrapped);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, e);
  EXPECT_FALSE(AsCLIError(core::Error("plain")).has_value());
  EXPECT_EQ(core::Format("%v", e), e.Error());
}

TEST(CLIErrorTypeTest, UnknownPairHasEmptyTextAndNewCodesRegister) {
  EXPECT_EQ(CLIErrorType(7, 156).Error(), "");
  EXPECT_EQ(CLIErrorType(42, 1).Error(), "");
  CLIErrorType made = newCLIErrorEx(10, 170, "first");
  EXPECT_EQ(made.Error(), "first");
  newCLIErrorEx(10, 170, "second");
  EXPECT_EQ(made.Error(), "second");
  EXPECT_EQ(newCLIError(200, "two hundred").Namespace(), 0);
  EXPECT_EQ(CLIErrorType(0, 200).Error(), "two hundred");
}

TEST(GenerateWarningsTest, PairsOrMarksMismatch) {
  struct Case {
    std::vector<std::string> messages, details;
    std::vector<Warning> want;
    bool differ;
  };
  const Case cases[] = {
      {{"a", "b"}, {"x", "y"}, {{"a", "x"}, {"b", "y"}}, false},
      {{"a", "b"}, {"x"}, {{"a", "N/A"}, {"b", "N/A"}}, true},
      {{}, {"x", "y"}, {}, true},
      {{}, {}, {}, false},
  };
  for (const auto& c : cases) {
    auto [got, differ] = GenerateWarnings(c.messages, c.details);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(differ, c.differ);
  }
}

}  // namespace
}  // namespace errors
