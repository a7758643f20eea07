// One record of comma-separated fields with the standard CSV quoting (RFC 4180).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cli {

// Reads the first record of `text`: a field may be enclosed in double quotes, inside which
// commas and line breaks are data and "" stands for one quote; blanks stay part of a field;
// empty lines before the record are skipped and whatever follows its line end is ignored.
// No record at all gives the error "EOF"; a bare or stray quote gives a parse error.
core::Result<std::vector<std::string>> ReadCsvRecord(std::string_view text);

}  // namespace cli
