#include "rest/directory_query.h"

#include <cctype>
#include <cstdio>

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
  return getSingleResult(reply, column, core::Error(notFound));
}

core::Result<std::string> getSingleResult(const restapi::GenericMapResponse& reply,
                                          const std::string& column, const core::Error& notFound) {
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
    logging::Debugf("%s", notFound.text());
    return notFound;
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

core::Result<std::chrono::system_clock::time_point> ParseRfc3339Time(const std::string& text) {
  int y, mo, d, h, mi, s, n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 ||
      n != 19) {
    return core::Errorf("parsing time %q as RFC 3339: bad date or time", text);
  }
  using namespace std::chrono;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) {
    return core::Errorf("parsing time %q as RFC 3339: out of range", text);
  }
  size_t i = 19;
  nanoseconds frac{0};
  if (i < text.size() && text[i] == '.') {
    int64_t scale = 100000000;
    size_t digits = 0;
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
      if (scale > 0) {
        frac += nanoseconds((text[i] - '0') * scale);
        scale /= 10;
      }
    }
    if (digits == 0) return core::Errorf("parsing time %q as RFC 3339: bad fraction", text);
  }
  minutes offset{0};
  if (i < text.size() && text[i] == 'Z') {
    ++i;
  } else if (i + 6 == text.size() && (text[i] == '+' || text[i] == '-') && text[i + 3] == ':' &&
             std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
             std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
             std::isdigit(static_cast<unsigned char>(text[i + 4])) &&
             std::isdigit(static_cast<unsigned char>(text[i + 5]))) {
    int oh = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
    int om = (text[i + 4] - '0') * 10 + (text[i + 5] - '0');
    offset = minutes(oh * 60 + om) * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return core::Errorf("parsing time %q as RFC 3339: no time zone", text);
  }
  if (i != text.size()) return core::Errorf("parsing time %q as RFC 3339: extra text", text);
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + frac - offset;
  return time_point_cast<system_clock::duration>(t);
}

}  // namespace rest
