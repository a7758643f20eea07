#include "tools/enroll/platform.h"

#include "core/format.h"
#include "mdm/mdm.h"
#include "platform/brand/brand.h"
#include "platform/config/config.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/unicode/unicode.h"
#include "platform/windows/rdp.h"
#include "settings/store.h"

namespace enroll {
namespace {

void Declare(cli::SetWrapper& set, featureSettingBool& sw, char letter, const char* help) {
  if (!sw.Allow) return;
  const char* def = sw.DefaultValue ? "true" : "false";
  sw.FinalValueArgRef =
      set.StringLong(sw.Name, letter, def, core::Format(help, sw.DefaultValue), "<true/false>");
  sw.option = set.Lookup(sw.Name);
}

void Parse(featureSettingBool& sw) {
  if (!sw.Allow || sw.FinalValueArgRef == nullptr) return;
  sw.FinalValue = unicode::EqualFold(*sw.FinalValueArgRef, "true");
  sw.given = sw.option != nullptr && sw.option->seen();
  sw.FinalValueArgRef = nullptr;
  sw.option = nullptr;
  logging::Infof("Parse value for %s: %v", sw.Name, sw.FinalValue);
}

// A switch that is on is stored; one given as off is stored too, so that an earlier
// enrollment's "true" does not stay against it; one left out stores nothing.
void Store(const featureSettingBool& sw, const char* setting, const char* written,
           const char* skipped) {
  if (!sw.Allow) return;
  if (!sw.FinalValue && !sw.Given()) {
    logging::Infof(skipped, sw.FinalValue);
    return;
  }
  if (core::Status st = settings::SetSetting(setting, false, sw.FinalValue); !st.ok()) {
    logging::Warnf("Unable to save setting %s: %v", setting, st.error());
  }
  logging::Infof(written, sw.FinalValue);
}

}  // namespace

void windowsPlatformHandler::Init() {
  const bool allowed = !brand::IsMarvalenAgent();
  systray_ = featureSettingBool{allowed, "systray", false};
  vesk_ = featureSettingBool{allowed, "vesk", false};
  mdm_ = featureSettingBool{allowed, "mdm", false};
}

void windowsPlatformHandler::SetExtraArgs(cli::SetWrapper& set) {
  Declare(set, systray_, 'T', "Turn on/off the system tray. (default: %v)");
  Declare(set, vesk_, 'z', "Turn on/off the vesk feature. (default: %v)");
  Declare(set, mdm_, 'm', "Turn on/off the MDM feature. (default: %v)");
}

void windowsPlatformHandler::ParseExtraArgs() {
  Parse(systray_);
  Parse(vesk_);
  Parse(mdm_);
}

int windowsPlatformHandler::PostEnroll(const std::shared_ptr<rest::CloudClient>& client) {
  if (settings::IsEnabled(config::FEATURE_AGENTAUTH)) {
    // None of these stops the enrollment: each logs its own failure.
    (void)windows::SetNetworkLevelAuthentication(false);
    (void)windows::SetTerminalServerConnection(true);
    (void)osapi::EnableCredentialProvider(true);
    logging::Info("Credential Provider is enabled for agentauth");
  }
  Store(systray_, "EnableSystray", "Set Enable Systray %v",
        "Set Enable Systray %v, but not assign to registry as default");
  Store(vesk_, "EnableVesk", "Set Enable vesk %v",
        "Set Enable vesk %v, but not assign to registry");
  if (mdm_.Allow && mdm_.FinalValue) {
    core::Result<bool> allowed = mdm::IsEnrollmentAllow();
    if (!allowed.ok())
      logging::Warnf("Cannot tell whether mdm enrollment is allowed: %v", allowed.error());
    if (!allowed.ok() || !*allowed) {
      logging::Info("Machine cannot allow for mdm enrollment");
      return kMdmEnrollNotAllowed;
    }
    if (core::Status st = mdm::PerformEnrollment(osapi::GetDeviceID(), client); !st.ok()) {
      logging::Warnf("Fails to convert to mdm enrollment. %v", st.error());
      return kMdmEnrollFailed;
    }
  }
  return kPostEnrollDone;
}

}  // namespace enroll
