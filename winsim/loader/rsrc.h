// A module's resources, in the section ".rsrc" as a PE image keeps them: a tree of
// IMAGE_RESOURCE_DIRECTORY levels (type, name, language) ending in IMAGE_RESOURCE_DATA_ENTRY
// records. One difference: a data entry's OffsetToData counts from the section's start (a
// relative virtual address in a PE image), since the resource compiler writes the section
// before the linker places it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/result.h"

namespace winsim::rsrc {

inline constexpr uint16_t kTypeBitmap = 2;
inline constexpr uint16_t kLanguageEnUs = 0x0409;
inline constexpr uint32_t kSubdirectory = 0x80000000u;

// The section's bytes for resources keyed by (type, id), each in the one language given.
std::vector<uint8_t> BuildSection(const std::map<std::pair<uint16_t, uint16_t>,
                                                 std::vector<uint8_t>>& resources,
                                  uint16_t language = kLanguageEnUs);

// Why a resource was not found: kNothing when the section does not hold together.
enum class Missing { kNothing, kType, kName };
// The data of resource (type, id) in any language. Every offset is checked against the
// section; an error sets `missing` to kType or kName when the resource is simply not there.
core::Result<std::span<const uint8_t>> Find(std::span<const uint8_t> section, uint16_t type,
                                           uint16_t id, Missing* missing);

}  // namespace winsim::rsrc
