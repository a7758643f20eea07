#include "rest/kesmo/client/client.h"

#include "core/format.h"
#include "rest/restclient/restclient.h"

namespace kesmo::client {

core::Result<std::shared_ptr<rest::KesmoCloudClient>> GetKesmoClient() {
  ASSIGN_OR_RETURN(std::shared_ptr<rest::CloudClient> client,
                   restclient::GetClient(restclient::constDefaultOauthScope));
  return std::shared_ptr<rest::KesmoCloudClient>(std::move(client));
}

core::Result<PrincipalGuid> GetPrincipalGuid(rest::KesmoCloudClient& client,
                                             const std::string& name, const std::string& type) {
  if (type == "User") {
    ASSIGN_OR_RETURN(std::string id, client.GetCloudUserGuid(name));
    return PrincipalGuid{std::move(id), "User"};
  }
  if (type == "Role") {
    ASSIGN_OR_RETURN(std::string id, client.GetCloudRoleGuid(name));
    return PrincipalGuid{std::move(id), "Role"};
  }
  // An untyped name: only whether each lookup finds it counts, not why it does not.
  auto user = client.GetCloudUserGuid(name);
  auto role = client.GetCloudRoleGuid(name);
  bool is_user = user.ok() && !user->empty();
  bool is_role = role.ok() && !role->empty();
  if (is_user && is_role) {
    return core::Error("Supplied identity can be a user or a role. Please specify the type");
  }
  if (is_user) return PrincipalGuid{*user, "User"};
  if (is_role) return PrincipalGuid{*role, "Role"};
  return core::Error("No user or role can be found for the supplied identity");
}

ValidatedPermissions ValidatePermissions(rest::KesmoCloudClient& client,
                                         const std::vector<Permission>& permissions,
                                         const std::string& kind) {
  ValidatedPermissions out;
  for (const Permission& p : permissions) {
    auto found = GetPrincipalGuid(client, p.Principal, p.PType);
    if (!found.ok()) {
      out.warnings.push_back(errors::Warning{
          core::Format("Failed to identify the user or role. Skip setting this permission "
                       "(Name: [%s] Type: [%s] Rights: [%s])",
                       p.Principal, p.PType, p.Rights),
          found.error().text()});
      continue;
    }
    out.valid.push_back(
        Permission{p.Principal, found->Id, found->Type, CheckAndConvertRights(p.Rights, kind)});
  }
  return out;
}

}  // namespace kesmo::client
