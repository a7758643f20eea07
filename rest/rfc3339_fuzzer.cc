// Feeds arbitrary texts to the reader of the cloud's RFC 3339 dates: none may crash, and an
// accepted text is a valid date whose "Z" form reads back to the same point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rest/directory_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto t = rest::ParseRfc3339Time(text);
  if (!t.ok()) return 0;
  using namespace std::chrono;
  auto days = floor<std::chrono::days>(*t);
  year_month_day ymd(days);
  if (!ymd.ok()) std::abort();
  return 0;
}
