// The information tool: shows the computer's enrollment state from the settings store, checks
// whether a cloud address can be reached, and shows the cloud service's version. It changes
// nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace info {

// The parsed command line.
struct Config {
  std::string backendCheckURL;
  bool displayAddress = false;
  bool displayAgentStatus = false;
  bool displayOwner = false;  // never set under the second brand
  bool displayResourceName = false;
  bool displayServiceURL = false;
  bool displayTenantID = false;
  bool fetchCurrentBackendVer = false;
  bool generateSupportFile = false;
  std::string httpProxyURL;
  bool verbose = false;

  // A message for the user when the options do not go together.
  std::optional<std::string> verify() const;
};

// The address --connect tries: "https://" goes in front only of a text without any scheme.
// "http://host" keeps its text here, but the transport sends every request over https, so it is
// tried as "https://host".
std::string BackendCheckURL(const std::string& text);

// Whether `text` is an absolute address with a scheme and a host; the error is the URL
// parser's own ("Bad scheme", "No host part in the URL"), which never holds the text itself
// (a proxy address can carry a password).
core::Status ParseAbsoluteURL(const std::string& text);
bool IsAbsoluteURL(const std::string& text);

// The whole run. The error's code is the exit status (none: 0).
core::Status run(const std::vector<std::string>& args);

}  // namespace info
