#include "cli/io/io.h"

#include <iostream>

namespace io {
namespace {
std::ostream* g_out = nullptr;
std::ostream* g_err = nullptr;
}  // namespace

void SetStreams(std::ostream* out, std::ostream* err) {
  g_out = out;
  g_err = err;
}
std::ostream& Out() { return g_out != nullptr ? *g_out : std::cout; }
std::ostream& Err() { return g_err != nullptr ? *g_err : std::cerr; }

void PrintUnlogged(std::string_view text) { internal::Put(Out(), text); }

void PrintUnloggedToErr(std::string_view text) { internal::Put(Err(), text); }

namespace internal {
void Put(std::ostream& stream, std::string_view text) {
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.flush();
  stream.clear();  // a failed write is dropped, and the next one is tried afresh
}
}  // namespace internal

}  // namespace io
