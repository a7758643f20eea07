// Records of a vault account and the permissions on it, the JSON text in which an account
// request travels between the account-set tool and the service, and the two permission
// helpers of the command lines: the permission option parser and the translation of the
// rights a user writes into the names the privileged-access service expects.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "rest/cloudclient_interface.h"

namespace kesmo {

// The records are shared with the cloud client's vault operations, which declare them.
using rest::AccountSettings;
using rest::ApproverSettings;
using rest::Permission;
using rest::WrellTargetType;

// The names of the target types 0, 1 and 2 in that order; the computer-by-device-id type has
// no name of its own and is never listed.
std::vector<std::string> GetAllWrellTargetTypesString();
// "system", "domain" or "database"; the device-id type prints as "system" as well.
std::string WrellTargetTypeName(WrellTargetType type);

// "[user:|role:]<name>:<right>[,<right2>,...]" as a Permission without an id.
core::Result<Permission> ParsePermissionOption(const std::string& option);

// The rights text with each right of an "account" permission renamed to the service's name;
// "resource" rights keep their names. Unknown rights are logged and passed on as written, so
// that the cloud decides about them.
std::string CheckAndConvertRights(const std::string& rights, const std::string& kind);

// The JSON forms. A permission is an object of "Principal", "PrincipalId", "PType", "Rights".
nlohmann::ordered_json PermissionToJson(const Permission& p);
// An array of permission objects, as the cloud's "Grants" take them.
nlohmann::ordered_json PermissionsToJson(const std::vector<Permission>& list);
core::Result<Permission> PermissionFromJson(const nlohmann::ordered_json& j);

// The account request as JSON text. "EncryptedPassword" is always written as null: the secret
// never travels in this text, the reader fills it from "Password".
core::Result<std::string> AccountSettingsToJson(const AccountSettings& s);
// Keys match without regard to case and unknown keys are ignored; a value of the wrong JSON
// type, or an "EncryptedPassword" that is not null, fails the whole text. The result's
// EncryptedPassword is left absent.
core::Result<AccountSettings> AccountSettingsFromJson(const std::string& text);

}  // namespace kesmo
