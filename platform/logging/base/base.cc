#include "platform/logging/base/base.h"

#include <string>

#include "platform/logging/logging.h"

namespace base {

void Init(std::string_view program_name) {
  logging::Initialize(std::string(program_name) + ".log");
}

void Exit() { logging::Shutdown(); }

}  // namespace base
