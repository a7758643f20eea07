// `winsim eventlog [--log NAME] [--source NAME]`: lists the machine's events, oldest first.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "winsim/core/machine.h"
#include "winsim/eventlog/eventlog.h"
#include "winsim/tool/commands.h"

namespace winsim::tool {

namespace {
int Usage() {
  std::fprintf(stderr, "usage: winsim eventlog [--log NAME] [--source NAME]\n");
  return 2;
}

std::string UtcTime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}
}  // namespace

int EventlogCommand(const Args& args) {
  std::optional<std::string> log, source;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--log" && i + 1 < args.size()) {
      log = args[++i];
    } else if (args[i] == "--source" && i + 1 < args.size()) {
      source = args[++i];
    } else {
      return Usage();
    }
  }
  auto events = ReadEventLog(log);
  if (!events.ok()) {
    std::fprintf(stderr, "winsim eventlog: %s\n", events.error().text().c_str());
    return 1;
  }
  for (const EventRecord& e : *events) {
    if (source && *source != e.source) continue;
    std::string text;
    for (size_t i = 0; i < e.strings.size(); ++i) {
      if (i > 0) text += " | ";
      text += e.strings[i];
    }
    std::printf("%lld\t%s\t%s\t%s\t%u\t%s\t%u\t%s\n", static_cast<long long>(e.record),
                UtcTime(e.time_generated).c_str(), e.log.c_str(), e.source.c_str(),
                e.event_id & 0xFFFF, EventTypeName(e.type).c_str(), e.category, text.c_str());
  }
  return 0;
}

}  // namespace winsim::tool
