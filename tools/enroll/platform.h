// What the enrollment does on this platform once the cloud has enrolled the computer: the logon
// tile and remote-desktop switches for agent authentication, and under the second brand the
// system tray, vesk and device-management switches of its command line.
#pragma once

#include <memory>
#include <string>

#include "cli/cli.h"
#include "rest/cloudclient_interface.h"

namespace enroll {

// The result of PostEnroll.
enum detailedStatus : int {
  kPostEnrollDone = 0,
  kMdmEnrollFailed = 101,
  kMdmEnrollNotAllowed = 102,
};

// One true/false switch of the command line.
struct featureSettingBool {
  bool Allow = false;  // the switch exists in this build
  std::string Name;    // its option name
  bool DefaultValue = false;
  // The option's text and the option itself, owned by the command line's option set: read by
  // ParseExtraArgs and dropped there, as the set ends with the reading of the command line.
  const std::string* FinalValueArgRef = nullptr;
  const cli::Option* option = nullptr;
  bool FinalValue = false;  // the parsed value
  bool given = false;       // whether the command line named it
  bool Given() const { return given; }
};

class platformHandler {
 public:
  virtual ~platformHandler() = default;
  virtual void Init() = 0;
  virtual void ParseExtraArgs() = 0;
  virtual int PostEnroll(const std::shared_ptr<rest::CloudClient>& client) = 0;
  virtual void SetExtraArgs(cli::SetWrapper& set) = 0;
};

class windowsPlatformHandler : public platformHandler {
 public:
  void Init() override;
  void ParseExtraArgs() override;
  int PostEnroll(const std::shared_ptr<rest::CloudClient>& client) override;
  void SetExtraArgs(cli::SetWrapper& set) override;

  const featureSettingBool& systray() const { return systray_; }
  const featureSettingBool& vesk() const { return vesk_; }
  const featureSettingBool& mdm() const { return mdm_; }

 private:
  featureSettingBool systray_, vesk_, mdm_;
};

}  // namespace enroll
