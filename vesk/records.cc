#include "vesk/records.h"

#include <openssl/evp.h>

#include "settings/store.h"
#include "vesk/resource.h"

namespace vesk {

core::Result<std::string> ReadTextSetting(const char* name) {
  auto text = settings::GetStringSetting(name);
  // Never written yet: nothing recorded, nothing installed.
  if (!text.ok() && text.error().Is(settings::ErrSettingNotFound)) return std::string();
  return text;
}

bool IsFeatureEnable() { return settings::GetBoolSettingWithDefault(kFeatureSetting, false).value; }

bool IsSupportedPlatform() {
  platformInterface* platform = PlatformInstance();
  return platform != nullptr && platform->IsSupportedPlatform();
}

std::string GetThumbprint(const Certificate& certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(certificate.der.data(), certificate.der.size(), digest, &n, EVP_sha1(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

core::Result<std::vector<recordData>> getRecordFromSetting() {
  ASSIGN_OR_RETURN(std::string text, ReadTextSetting(kRecordsSetting));
  std::vector<recordData> records;
  if (text.empty()) return records;
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    pieces.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) records.push_back({pieces[i], pieces[i + 1]});
  return records;
}

core::Status setRecordToSetting(const std::vector<recordData>& records) {
  std::string text;
  for (const recordData& r : records) {
    if (!text.empty()) text += '|';
    text += r.userIdentifier + "|" + r.thumbprint;
  }
  return settings::SetSetting(kRecordsSetting, false, text);
}

std::vector<recordData> removeUidInRecords(std::vector<recordData> records,
                                           const std::string& uid) {
  std::erase_if(records, [&](const recordData& r) { return r.userIdentifier == uid; });
  return records;
}

core::Status AddRecord(const std::string& uid, const std::string& thumbprint) {
  if (uid.empty() || thumbprint.empty()) return core::Error("Invalid parameter");
  ASSIGN_OR_RETURN(std::vector<recordData> records, getRecordFromSetting());
  records = removeUidInRecords(std::move(records), uid);
  records.push_back({uid, thumbprint});
  return setRecordToSetting(records);
}

std::string GetRecordByIdentifier(const std::string& uid) {
  if (uid.empty()) return "";
  auto records = getRecordFromSetting();
  if (!records.ok()) return "";
  for (const recordData& r : *records) {
    if (r.userIdentifier == uid) return r.thumbprint;
  }
  return "";
}

std::string GetRecordByName(const std::string& name) {
  resourcePlatformInterface* resources = ResourcePlatformInstance();
  if (resources == nullptr) return "";
  return GetRecordByIdentifier(resources->GetUid(name));
}

core::Status removeRecord(const std::string& uid) {
  if (uid.empty()) return core::Ok();
  ASSIGN_OR_RETURN(std::vector<recordData> records, getRecordFromSetting());
  return setRecordToSetting(removeUidInRecords(std::move(records), uid));
}

}  // namespace vesk
