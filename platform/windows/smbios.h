// The SMBIOS structures as the firmware reports them through the raw SMBIOS firmware table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace windows {

struct SmBiosData {
  int typeVal = 0;
  uintptr_t handle = 0;
  // The formatted area after the 4-byte header: index i is the structure's byte 4 + i.
  std::vector<uint8_t> formattedContext;
  // String number k (from 1) is entry k - 1.
  std::vector<std::string> stringList;

  // The string that the formatted-area byte at `field` names; empty when there is none.
  std::string GetStringForField(size_t field) const;
};

core::Result<std::vector<SmBiosData>> GetAllSmBiosData();
// The first structure of type 1 (system information), or none.
core::Result<std::optional<SmBiosData>> GetSystemInfoBios();

// Reads a raw table as the firmware call returns it (8-byte header, then the structures).
// Never reads outside the bytes given or past the header's table length; the walk stops at
// the first structure that does not fit, keeping those before it.
core::Result<std::vector<SmBiosData>> ParseRawSmBios(std::span<const uint8_t> raw);

}  // namespace windows
