#include "rest/directory_query.h"

#include "platform/logging/logging.h"

namespace rest {

std::string QuoteLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

nlohmann::json DirectoryQueryArgs(const std::string& script, nlohmann::json args) {
  return nlohmann::json{{"Script", script}, {"Args", std::move(args)}};
}

core::Result<std::string> getSingleResult(const restapi::GenericMapResponse& reply,
                                          const std::string& column, const std::string& notFound) {
  static constexpr char kUnexpected[] =
      "Failed to get result from quendry query reply: unexpected reply.";
  auto unexpected = [] {
    logging::Debugf("%s", kUnexpected);
    return core::Error(kUnexpected);
  };
  const nlohmann::json& result = reply.TypedResult;
  auto results = result.find("Results");
  if (results == result.end() || !results->is_array()) return unexpected();
  if (results->empty()) {
    logging::Debugf("%s", notFound);
    return core::Error(notFound);
  }
  if (results->size() > 1) {
    logging::Debugf("More than one entry found (total %d).  Return the first one.",
                    results->size());
  }
  const nlohmann::json& first = (*results)[0];
  if (!first.is_object()) return unexpected();
  auto row = first.find("Row");
  if (row == first.end() || !row->is_object()) return unexpected();
  auto value = row->find(column);
  if (value == row->end() || !value->is_string()) return unexpected();
  return value->get<std::string>();
}

}  // namespace rest
