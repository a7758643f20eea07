// The principals of a list of permissions resolved to their cloud ids through the principal
// lookups of a cloud client; a principal that cannot be resolved costs only its permission.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "errors/errors.h"
#include "rest/cloudclient_interface.h"
#include "rest/kesmo/kesmo.h"

namespace kesmo::client {

// The principal-lookup view of the service's confidential cloud client (scope "ostrel").
core::Result<std::shared_ptr<rest::KesmoCloudClient>> GetKesmoClient();

struct PrincipalGuid {
  std::string Id;
  std::string Type;  // "User" or "Role"
};

// `type` "User" or "Role" asks that lookup only; any other type asks both and needs exactly
// one of them to know the name. On failure the caller's type stands.
core::Result<PrincipalGuid> GetPrincipalGuid(rest::KesmoCloudClient& client,
                                             const std::string& name, const std::string& type);

struct ValidatedPermissions {
  std::vector<Permission> valid;
  std::vector<errors::Warning> warnings;
};

// Each permission with its principal's id and type filled in and its rights converted for
// `kind` ("account" or "resource"); those whose principal cannot be resolved are left out,
// each with a warning. Both lists keep the input order.
ValidatedPermissions ValidatePermissions(rest::KesmoCloudClient& client,
                                         const std::vector<Permission>& permissions,
                                         const std::string& kind);

}  // namespace kesmo::client
