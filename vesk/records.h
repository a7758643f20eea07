// The vesk feature's switch and its records of which user received which certificate, kept in
// the setting "VeskUserCertThumbprint" as "uid|thumbprint|uid|thumbprint|...".
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "vesk/platform.h"

namespace vesk {

struct recordData {
  std::string userIdentifier;  // the user's SID text
  std::string thumbprint;      // of the user certificate handed out
  friend bool operator==(const recordData&, const recordData&) = default;
};

// "EnableVesk" reads true; absent or unreadable is off.
bool IsFeatureEnable();
// A workstation edition of Windows (false when no platform object is set).
bool IsSupportedPlatform();
// SHA-1 of the DER encoding, 40 lower-case hexadecimal digits.
std::string GetThumbprint(const Certificate& certificate);

// An absent setting is an empty list; an unpaired last piece is dropped.
core::Result<std::vector<recordData>> getRecordFromSetting();
core::Status setRecordToSetting(const std::vector<recordData>& records);
std::vector<recordData> removeUidInRecords(std::vector<recordData> records, const std::string& uid);

// Fails with "Invalid parameter" when either is empty; the user's record goes to the end.
core::Status AddRecord(const std::string& uid, const std::string& thumbprint);
// Empty when there is none or the records cannot be read.
std::string GetRecordByIdentifier(const std::string& uid);
std::string GetRecordByName(const std::string& name);
core::Status removeRecord(const std::string& uid);

inline constexpr char kRecordsSetting[] = "VeskUserCertThumbprint";
inline constexpr char kCaThumbprintSetting[] = "VeskCACertThumbprint";
inline constexpr char kFeatureSetting[] = "EnableVesk";

// A plain text setting, absent read as empty.
core::Result<std::string> ReadTextSetting(const char* name);

}  // namespace vesk
