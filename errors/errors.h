// Coded errors of the console programs: every tool ends on one of these values (or success),
// and the value's number becomes the tool's exit status. The texts live in one process-wide
// table keyed by namespace and code, so one number reads differently in different namespaces.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace errors {

// The programs' view of a coded error.
class CLIError {
 public:
  virtual ~CLIError() = default;
  virtual int Errno() const = 0;
  virtual std::string Error() const = 0;
};

class CLIErrorType : public CLIError {
 public:
  constexpr CLIErrorType(int ns, int code) : namespace_(ns), errno_(code) {}

  int Errno() const override { return errno_; }
  int Namespace() const { return namespace_; }
  const std::string& Message() const { return message_; }
  // The table's text for (namespace, code), then ": " and the message when there is one.
  std::string Error() const override;

  // A copy that carries `message` after the table's text (a prompt's read error, say).
  CLIErrorType WithMessage(std::string message) const;

  // The same error as an ordinary error value: its text, its number and namespace, and an
  // identity shared by every value of this (namespace, code), whatever its message.
  core::Error AsError() const;
  operator core::Error() const { return AsError(); }

  friend bool operator==(const CLIErrorType& a, const CLIErrorType& b) {
    return a.namespace_ == b.namespace_ && a.errno_ == b.errno_ && a.message_ == b.message_;
  }

 private:
  int namespace_;
  int errno_;
  std::string message_;
};

// Makes a value and registers its text in the table (a later call for the same pair replaces
// the text). Programs use the predefined values below; these exist for those.
CLIErrorType newCLIError(int code, std::string text);
CLIErrorType newCLIErrorEx(int ns, int code, std::string text);

// The table's text for (namespace, code); empty when it has none.
std::string TableText(int ns, int code);

// Whether `err` (or one of its causes) is `target`'s (namespace, code).
bool Is(const core::Error& err, const CLIErrorType& target);
// The coded error that `err` (or its first coded cause) carries.
std::optional<CLIErrorType> AsCLIError(const core::Error& err);

std::string FormatValue(const CLIErrorType& e);

struct Warning {
  std::string Message;
  std::string Detail;
  friend bool operator==(const Warning&, const Warning&) = default;
};

// Pairs each message with the detail at its position; when the counts differ no detail is
// trusted ("N/A" everywhere) and the second member is true.
std::pair<std::vector<Warning>, bool> GenerateWarnings(const std::vector<std::string>& messages,
                                                       const std::vector<std::string>& details);

// The predefined values.
inline const CLIErrorType ERR_SUCCESS{0, 0};
inline const CLIErrorType ERR_OTHERS{0, 6};
inline const CLIErrorType ERR_USAGES{0, 7};
inline const CLIErrorType ERR_OP_ABORTED{0, 8};
inline const CLIErrorType ERR_ROOT_PRIV{0, 9};
inline const CLIErrorType ERR_NOT_CLOUD_JOINED{0, 10};
inline const CLIErrorType ERR_ALREADY_CLOUD_JOINED{0, 11};
inline const CLIErrorType ERR_HOLLIN_DOWN{0, 13};
inline const CLIErrorType ERR_HOLLIN_STARTUP{0, 15};
inline const CLIErrorType ERR_INSUFFICIENT_PERM{0, 27};
inline const CLIErrorType ERR_CRED_INVALID{0, 30};
inline const CLIErrorType ERR_OPEN_FILE{0, 40};
inline const CLIErrorType ERR_UNLICENSED_FEATURE{0, 51};
inline const CLIErrorType ERR_SUCCESS_WITH_WARNING{0, 64};
inline const CLIErrorType ERR_CONNECT_CLOUD{0, 80};
inline const CLIErrorType ERR_GET_OTP{0, 81};
inline const CLIErrorType ERR_KRB_CRED_INVALID{0, 82};
inline const CLIErrorType ERR_READ_USER_INPUT{0, 83};
inline const CLIErrorType ERR_READ_PASSWORD{0, 84};
inline const CLIErrorType ERR_WRITE_FILE{0, 85};
inline const CLIErrorType ERR_CERT_CRED_INVALID{0, 86};
inline const CLIErrorType ERR_INCOMPATIBLE{0, 87};
inline const CLIErrorType ERR_NOT_UNIQUE_INSTANCE{0, 88};
inline const CLIErrorType ERR_TIMEDOUT{0, 110};
inline const CLIErrorType ERR_BAD_TARGET_NAME_FORMAT{0, 111};
inline const CLIErrorType ERR_ENROLL{1, 156};
inline const CLIErrorType ERR_RESOURCE_POLICY_INVALID{1, 157};
inline const CLIErrorType ERR_ENABLE_FEATURE{1, 158};
inline const CLIErrorType ERR_POSTENROLL_HOOK{1, 159};
inline const CLIErrorType ERR_PREENROLL_CLEAN_UP{1, 160};
inline const CLIErrorType ERR_RESOURCE_SETTING_INVALID{1, 161};
inline const CLIErrorType ERR_LEAVE_CLEAN_UP{2, 156};
inline const CLIErrorType ERR_RESTORE_CONFIG{2, 157};
inline const CLIErrorType ERR_DISABLE_FEATURE{2, 158};
inline const CLIErrorType ERR_UNENROLL{2, 159};
inline const CLIErrorType ERR_CREATE_SUPPORT_FILE{3, 156};
inline const CLIErrorType ERR_WORKFLOW_APPROVER_NOT_FOUND{4, 156};
inline const CLIErrorType ERR_OSTREL_RUNNING{5, 156};
inline const CLIErrorType ERR_RELOAD_MARVALENCONF{6, 156};
inline const CLIErrorType ERR_FLUSH_FAILED{7, 157};
inline const CLIErrorType ERR_NO_MACHINE_CERT{8, 156};
inline const CLIErrorType ERR_GET_MACHINE_CERT{8, 157};
inline const CLIErrorType ERR_BAD_MACHINE_CERT{8, 158};
inline const CLIErrorType ERR_UNSUPPORTED_MACHINE_CERT{8, 159};
inline const CLIErrorType ERR_BAD_CONFIGURATION{8, 160};
inline const CLIErrorType ERR_ALREADY_OAUTH_CLIENT{8, 161};
inline const CLIErrorType ERR_NO_COMPATIBLE_AGENT{8, 162};
inline const CLIErrorType ERR_INCOMPATIBLE_BACKEND{8, 163};
inline const CLIErrorType ERR_UNKNOWN_PARAM{9, 156};
inline const CLIErrorType ERR_READ_ONLY{9, 157};
inline const CLIErrorType ERR_REQUIRE_INTEGER{9, 158};
inline const CLIErrorType ERR_REQUIRE_DURATION{9, 159};
inline const CLIErrorType ERR_REQUIRE_BOOL{9, 160};
inline const CLIErrorType ERR_INTERNAL_PARAM{9, 161};
inline const CLIErrorType ERR_SETTINGS_ONLY{9, 162};
inline const CLIErrorType ERR_CANNOT_ROTATE_LOG{10, 156};
inline const CLIErrorType ERR_CANNOT_RESTORE_SELINUX_CONTEXT{10, 157};

}  // namespace errors
