// Command lines come from whoever runs a tool: any arguments must parse or give an error, and
// the usage must still print afterwards. The input is the arguments separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"tool"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);

  cli::OptionSet set;
  set.BoolLong("quiet", 'q', "do not display any information.");
  set.StringLong("set", 's', "", "set parameter value.", "<key>:<value>");
  set.Uint32Long("lifetime", 't', 1, "minutes.", "<interval>");
  set.EnumLong("type", 'T', {"system", "domain"}, "system", "kind.");
  std::vector<std::string> list;
  set.AddOption(std::make_unique<cli::quotableList>(&list), "permission", 'p', "grants.", "<p>");
  core::Status parsed = set.Parse(args);
  if (parsed.ok() && set.Args().size() >= args.size()) __builtin_trap();
  std::string usage = set.Usage();
  if (usage.rfind("Usage: tool", 0) != 0) __builtin_trap();
  return 0;
}
