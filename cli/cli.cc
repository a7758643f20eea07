#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/csv.h"
#include "core/format.h"
#include "errors/errors.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "platform/version/version.h"
#include "platform/windows/token.h"
#include "settings/store.h"

namespace cli {

SetWrapper::SetWrapper(std::string programName, std::ostream* stdErr, std::ostream* stdOut,
                       std::vector<std::string> expectedPositionalParams)
    : expectedPositionalParams_(std::move(expectedPositionalParams)),
      programName_(std::move(programName)),
      stdErr_(stdErr != nullptr ? stdErr : &std::cerr),
      stdOut_(stdOut != nullptr ? stdOut : &std::cout) {
  std::string params;
  for (const auto& p : expectedPositionalParams_) params += (params.empty() ? "" : " ") + p;
  SetParameters(params);
  SetProgram(programName_);
}

std::unique_ptr<SetWrapper> NewGetOptSet(std::string programName, std::ostream* stdErr,
                                         std::ostream* stdOut,
                                         std::vector<std::string> expectedPositionalParams) {
  SetDisplayWidth(100);
  SetHelpColumn(36);
  return std::make_unique<SetWrapper>(std::move(programName), stdErr, stdOut,
                                      std::move(expectedPositionalParams));
}

core::Result<bool> SetWrapper::AddDefaultOptsAndParseArgs(const std::vector<std::string>& args) {
  bool* version = BoolLong("version", 'v', "print version information and exit.");
  bool* help = BoolLong("help", 'h', "print this help information and exit.");
  if (core::Status parsed = Parse(args); !parsed.ok()) {
    *stdErr_ << parsed.error().text() << "\n" << Usage();
    stdErr_->flush();
    return parsed.error();
  }
  if (*help) {
    *stdOut_ << Usage();
    stdOut_->flush();
    return true;
  }
  if (*version) {
    *stdOut_ << version::GetVersionString(programName_) << "\n";
    stdOut_->flush();
    return true;
  }
  RETURN_IF_ERROR(checkArgCount());
  return false;
}

core::Status SetWrapper::checkArgCount() {
  if (Args().size() == expectedPositionalParams_.size()) return core::Ok();
  core::Error err = core::Errorf("Error: Expected %d argument(s) but given %d",
                                 expectedPositionalParams_.size(), Args().size());
  *stdErr_ << err.text() << "\n" << Usage();
  stdErr_->flush();
  return err;
}

std::vector<std::string>& SetWrapper::QuotableListLong(std::string long_name, char letter,
                                                       std::string help, std::string arg_name) {
  lists_.push_back(std::make_unique<std::vector<std::string>>());
  std::vector<std::string>* list = lists_.back().get();
  AddOption(std::make_unique<quotableList>(list), std::move(long_name), letter, std::move(help),
            std::move(arg_name));
  return *list;
}

core::Status quotableList::Set(std::string_view text, const Option& option) {
  ASSIGN_OR_RETURN(std::vector<std::string> fields, ReadCsvRecord(text));
  if (option.count() == 1) list_->clear();
  list_->insert(list_->end(), fields.begin(), fields.end());
  return core::Ok();
}

std::string quotableList::String() const {
  std::string out;
  for (size_t i = 0; i < list_->size(); ++i) out += (i == 0 ? "" : ",") + (*list_)[i];
  return out;
}

int ExitCode(const std::optional<core::Error>& err) {
  if (!err) return 0;
  if (auto coded = errors::AsCLIError(*err)) return coded->Errno();
  return errors::ERR_OTHERS.Errno();
}

int ExitCode(const core::Status& status) {
  return status.ok() ? 0 : ExitCode(std::optional<core::Error>(status.error()));
}

void Exit(const std::optional<core::Error>& err) {
  const int code = ExitCode(err);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  base::Exit();
  std::_Exit(code);
}

void Exit(const core::Status& status) {
  Exit(status.ok() ? std::nullopt : std::optional<core::Error>(status.error()));
}

bool IsJoined() {
  core::Result<std::string> uri = settings::GetStringSetting("ServiceURI");
  if (!uri.ok()) {
    logging::Errorf("Cannot get information about registered tenant. Assume not joined. error: %v",
                    uri.error());
    return false;
  }
  return !uri->empty();
}

bool UserIsPrivileged(const CurrentUserFunc* override_func) {
  if (override_func != nullptr && *override_func) {
    logging::Warn("Overriding current uesr function is not supported in windows platform");
    return false;
  }
  core::Result<windows::TokenHandle> token = windows::GetCurrentToken(false);
  if (!token.ok()) {
    logging::Errorf("Fail to get current user token -- %v. Assume it is not privileged user",
                    token.error());
    return false;
  }
  core::Result<bool> admin = windows::IsAdminsFromToken(token->get());
  if (!admin.ok()) {
    logging::Errorf("Fail to get members from user token -- %v. Assume it is not privileged user",
                    admin.error());
    return false;
  }
  return *admin;
}

}  // namespace cli
