#include "rest/directory_query.h"

#include <chrono>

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

namespace {

// The number written by the `count` digits at `pos`, or -1 when any of them is no digit (a
// sign or a blank included).
int Digits(const std::string& text, size_t pos, size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

core::Result<std::chrono::system_clock::time_point> ParseRfc3339Time(const std::string& text) {
  using namespace std::chrono;
  // "YYYY-MM-DDTHH:MM:SS": every field exactly its digits, every separator in its place.
  int y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  int h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0 || text[4] != '-' || text[7] != '-' ||
      text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return core::Errorf("parsing time %q as RFC 3339: bad date or time", text);
  }
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) {
    return core::Errorf("parsing time %q as RFC 3339: out of range", text);
  }
  size_t i = 19;
  nanoseconds frac{0};
  if (i < text.size() && text[i] == '.') {
    int64_t scale = 100000000;
    size_t digits = 0;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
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
  } else if (i + 6 == text.size() && (text[i] == '+' || text[i] == '-') && text[i + 3] == ':') {
    int oh = Digits(text, i + 1, 2), om = Digits(text, i + 4, 2);
    if (oh < 0 || om < 0) return core::Errorf("parsing time %q as RFC 3339: no time zone", text);
    if (oh > 23 || om > 59) return core::Errorf("parsing time %q as RFC 3339: out of range", text);
    offset = minutes(oh * 60 + om) * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return core::Errorf("parsing time %q as RFC 3339: no time zone", text);
  }
  if (i != text.size()) return core::Errorf("parsing time %q as RFC 3339: extra text", text);
  // Whole seconds first, in a type that holds every year of four digits; a date beyond what
  // the clock can hold (a cloud's "never", 9999-12-31) is the clock's last point, one before
  // its first is its first: ordered as written, never wrapped around.
  using Clock = system_clock;
  const sys_seconds whole = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) - offset;
  const auto last = floor<seconds>(Clock::time_point::max());
  const auto first = ceil<seconds>(Clock::time_point::min());
  if (whole >= last) return Clock::time_point::max();
  if (whole <= first) return Clock::time_point::min();
  return time_point_cast<Clock::duration>(whole) + duration_cast<Clock::duration>(frac);
}

}  // namespace rest
