// Whether the brand's client service is running, as the service control manager reports it.
#pragma once

#include <string>

namespace cli {

// The client service's name: "ostrel" for the main brand, "TalvenorSvc" for the second.
std::string OstrelServiceName();

// True only when the service is installed and reports running. Not installed, any other state,
// or a query the caller may not make all answer false (with a debug log line saying which).
bool CheckOstrelServiceStatus();

}  // namespace cli
