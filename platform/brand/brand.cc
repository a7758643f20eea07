// One brand variant; the build gives its values as definitions.
#include "platform/brand/brand.h"

#ifndef OSTREL_BRAND_COMPANY
#error "OSTREL_BRAND_COMPANY must be defined by the build"
#endif

namespace brand {

// constinit: other packages build their tables from these during start-up, so the values must
// be in place before any dynamic initialisation runs.
constinit const std::string_view COMPANY = OSTREL_BRAND_COMPANY;
constinit const std::string_view VERSION = "19.3";
constinit const std::string_view BUILD_NUM = "135";
constinit const std::string_view NOTYET = OSTREL_BRAND_NOTYET;
constinit const std::string_view DEBUG = OSTREL_BRAND_DEBUG;

}  // namespace brand
