// The cloud's directory query service as the client uses it: the request of a query, the
// escaping of text literals put into a query, and the reader of one column of the first row.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"
#include "rest/vimbry-kit/restapi/restapi.h"

namespace rest {

inline constexpr char kDirectoryQueryPath[] = "/quendry/query";

// The controller prefix of the agent calls: "serveragent", or "talvenor" in the second brand.
const std::string& agentController();

// `text` with every single quote doubled, so that it stays one literal inside '...'.
std::string QuoteLiteral(std::string_view text);

// The request of a query: "Script" and "Args".
nlohmann::json DirectoryQueryArgs(const std::string& script, nlohmann::json args);
// The arguments of the single-row lookups: results are never served from the cloud's cache.
inline nlohmann::json UncachedQueryArgs() { return nlohmann::json{{"Caching", -1}}; }

// The text in `column` of the first row of a successful query reply; `notFound` when there is
// no row.
core::Result<std::string> getSingleResult(const restapi::GenericMapResponse& reply,
                                          const std::string& column, const core::Error& notFound);
core::Result<std::string> getSingleResult(const restapi::GenericMapResponse& reply,
                                          const std::string& column, const std::string& notFound);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" (RFC 3339) as a point in time.
core::Result<std::chrono::system_clock::time_point> ParseRfc3339Time(const std::string& text);

}  // namespace rest
