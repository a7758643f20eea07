// The C runtime's thread-safe calendar calls: localtime_s and gmtime_s on Windows (which has
// no tm_gmtoff: the offset is the local fields read back as UTC), the _r calls here.
#include "platform/common/calendar.h"

namespace common {

std::tm UtcCalendar(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  return tm;
}

std::tm LocalCalendar(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

long LocalUtcOffsetSeconds(std::time_t t) {
  std::tm local = LocalCalendar(t);
#ifdef _WIN32
  return static_cast<long>(_mkgmtime(&local) - t);
#else
  return local.tm_gmtoff;
#endif
}

}  // namespace common
