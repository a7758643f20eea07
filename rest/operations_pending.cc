// The REST operations of the cloud client whose bodies are not written yet: each answers
// "Not implemented yet!!" until its own file takes it over.
#include <type_traits>

#include "platform/common/common.h"
#include "rest/cloudclient.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace rest {

#define REST_PENDING(ret, name, params) \
  ret CloudClientData::name params { return ret(common::ErrNotImplementedYet); }
REST_CLOUD_CLIENT_OPERATIONS(REST_PENDING)
#undef REST_PENDING

}  // namespace rest
