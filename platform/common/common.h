// Small values and utilities many parts of the system share.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace common {

// Returned by an operation asked for a case it does not support.
extern const core::Error ErrNotImplementedYet;  // "Not implemented yet!!"

// Every element once.
std::set<std::string> MapFromSlice(const std::vector<std::string>& items);

enum UsernameType : int {
  kUsernameInvalid = 0,
  kUsernamePlain = 1,
  kUsernameUpn = 2,  // name@domain
};

// Splits the name at every "@": one part is a plain name, two a user principal name; an empty
// part or one of Unicode white space only, or more than two parts, make the name invalid.
UsernameType GetUsernameType(std::string_view name);

// A function together with the name it was registered under, for log lines that say which
// handler runs (C++ cannot ask a function for its name).
template <typename F>
struct NamedFunction {
  std::string name;
  F func;
};

template <typename F>
const std::string& GetFunctionName(const NamedFunction<F>& f) {
  return f.name;
}

// NAMED_FUNCTION(agent::HandleLogon) names the function as it is written at the call.
#define NAMED_FUNCTION(f) (::common::NamedFunction<decltype(&f)>{#f, &f})

}  // namespace common
