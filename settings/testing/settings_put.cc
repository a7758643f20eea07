// Writes the settings that no deliverable writes, for tests and the demo.
//
//   settings_put NAME JSON                 a plain setting: JSON text (as the store keeps it)
//   settings_put --protected NAME TEXT     a protected setting holding TEXT
//   settings_put --offline-password USER   "offline-pw-<user>": base64 of a cost-4 bcrypt hash
//                                          of the password read from standard input
// Exit status 0, 1 when the write fails, 2 for a usage error.
#include <cstdio>
#include <iostream>
#include <string>

#include "agent/logon/names.h"
#include "platform/common/bcrypt/bcrypt.h"
#include "settings/json.h"
#include "settings/seal.h"
#include "settings/store.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: settings_put NAME JSON\n"
               "       settings_put --protected NAME TEXT\n"
               "       settings_put --offline-password USER   (the password on standard "
               "input)\n");
  return 2;
}

int Done(const core::Status& st) {
  if (st.ok()) return 0;
  std::fprintf(stderr, "settings_put: %s\n", st.error().text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--protected") {
    return Done(settings::SetSetting(argv[2], true, std::string(argv[3])));
  }
  if (argc == 3 && std::string(argv[1]) == "--offline-password") {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    auto hash = common::BcryptHash(password, 4);
    if (!hash.ok()) return Done(hash.error());
    return Done(settings::SetSetting("offline-pw-" + agent::LowerName(argv[2]), true,
                                     settings::Base64Encode(settings::AsBytes(*hash))));
  }
  if (argc == 3 && argv[1][0] != '-') {
    auto value = settings::ParseJson(argv[2]);
    if (!value.ok()) return Done(value.error());
    std::optional<std::string> text;
    if (value->is_string()) text = value->get<std::string>();
    auto json = settings::WriteJson(*value);
    if (!json.ok()) return Done(json.error());
    return Done(settings::WriteSettingData(argv[1], false, *json, text));
  }
  return Usage();
}
