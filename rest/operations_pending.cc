// The REST operations of the cloud client whose bodies are not written yet: each answers
// "Not implemented yet!!" until its own file takes it over.
#include <type_traits>

#include "platform/common/common.h"
#include "rest/cloudclient.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace rest {

// Operations written in their own files: `REST_DONE_<name>` expands to "~, 1" for each, so
// that REST_IS_DONE(name) is 1 for them and 0 for every other name.
#define REST_DONE_ConvertMachineAccount ~, 1
#define REST_DONE_DisableFeatures ~, 1
#define REST_DONE_EnableFeaturesV2 ~, 1
#define REST_DONE_EnrollV2 ~, 1
#define REST_DONE_EnrollV3 ~, 1
#define REST_DONE_GetOfflineOTP ~, 1
#define REST_DONE_GetUserMobileDevices ~, 1
#define REST_DONE_GetVeskCert ~, 1
#define REST_DONE_GetVeskHostInfo ~, 1
#define REST_DONE_ObtainDeviceSettings ~, 1
#define REST_DONE_PreWinMdmEnroll ~, 1
#define REST_DONE_RegisterV2 ~, 1
#define REST_DONE_RegisterV3 ~, 1
#define REST_DONE_RemoveMobileDevice ~, 1
#define REST_DONE_Unenroll ~, 1
#define REST_DONE_UpdateDeviceInformation ~, 1
#define REST_DONE_UpdateInformation ~, 1
#define REST_DONE_Ping ~, 1
#define REST_DONE_GetBackendVersion ~, 1
#define REST_DONE_CheckAgentAuthPermission ~, 1
#define REST_DONE_GetGroupById ~, 1
#define REST_DONE_GetGroupByName ~, 1
#define REST_DONE_GetGroupMembers ~, 1
#define REST_DONE_GetUserById ~, 1
#define REST_DONE_GetUserByName ~, 1
#define REST_DONE_GetUserGroups ~, 1
#define REST_DONE_GetUserInfo ~, 1
#define REST_DONE_GetUsersLocalGroups ~, 1
#define REST_DONE_VerifyUserCanLogin ~, 1
#define REST_DONE_VerifyPassword ~, 1
#define REST_DONE_AddAccount ~, 1
#define REST_DONE_CheckoutPassword ~, 1
#define REST_DONE_DeleteAccount ~, 1
#define REST_DONE_GetAccountUuid ~, 1
#define REST_DONE_GetCloudRoleGuid ~, 1
#define REST_DONE_GetCloudUserGuid ~, 1
#define REST_DONE_GetResourceUuid ~, 1
#define REST_DONE_RotatePassword ~, 1
#define REST_DONE_SetAccountPermissions ~, 1
#define REST_DONE_SetResourcePermissions ~, 1
#define REST_DONE_UpdateAccount ~, 1
#define REST_DONE_UpdateAccountPassword ~, 1
#define REST_DONE_AdvanceAuthentication ~, 1
#define REST_DONE_StartAuthentication ~, 1
#define REST_DONE_StartOnDemandChallenge ~, 1
#define REST_DONE_TradeOtcForUsername ~, 1

#define REST_CAT(a, b) REST_CAT_(a, b)
#define REST_CAT_(a, b) a##b
#define REST_SECOND(a, b, ...) b
#define REST_SECOND_(...) REST_SECOND(__VA_ARGS__)
#define REST_IS_DONE(name) REST_SECOND_(REST_CAT(REST_DONE_, name), 0, ~)
#define REST_PENDING_0(ret, name, params) \
  ret CloudClientData::name params { return ret(common::ErrNotImplementedYet); }
#define REST_PENDING_1(ret, name, params)
#define REST_PENDING(ret, name, params) \
  REST_CAT(REST_PENDING_, REST_IS_DONE(name))(ret, name, params)
REST_CLOUD_CLIENT_OPERATIONS(REST_PENDING)
#undef REST_PENDING

}  // namespace rest
