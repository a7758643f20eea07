// A moment's calendar fields, in UTC and in the machine's time zone.
#pragma once

#include <ctime>

namespace common {

std::tm UtcCalendar(std::time_t t);
std::tm LocalCalendar(std::time_t t);
// How far the machine's local time is ahead of UTC at `t`, in seconds (negative west of UTC).
long LocalUtcOffsetSeconds(std::time_t t);

}  // namespace common
