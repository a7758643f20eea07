#include "winsim/loader/rsrc.h"

#include <cstring>

namespace winsim::rsrc {
namespace {

constexpr size_t kDirSize = 16;
constexpr size_t kEntrySize = 8;
constexpr size_t kDataEntrySize = 16;

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(std::span<const uint8_t> s, size_t at) { return s[at] | (s[at + 1] << 8); }
uint32_t Get32(std::span<const uint8_t> s, size_t at) {
  return static_cast<uint32_t>(s[at]) | (static_cast<uint32_t>(s[at + 1]) << 8) |
         (static_cast<uint32_t>(s[at + 2]) << 16) | (static_cast<uint32_t>(s[at + 3]) << 24);
}

// Appends a directory of `ids.size()` id entries; gives the offset of its first entry.
size_t AddDirectory(std::vector<uint8_t>& out, size_t count) {
  size_t at = out.size();
  out.resize(at + kDirSize + count * kEntrySize, 0);
  Put16(out, at + 14, static_cast<uint16_t>(count));  // NumberOfIdEntries
  return at + kDirSize;
}

// The entry of `id` in the directory at `dir`: its OffsetToData, or none.
core::Result<std::optional<uint32_t>> Lookup(std::span<const uint8_t> s, size_t dir,
                                             std::optional<uint16_t> id) {
  if (dir > s.size() || s.size() - dir < kDirSize) return core::Errorf("directory outside");
  size_t named = Get16(s, dir + 12), ids = Get16(s, dir + 14);
  size_t count = named + ids;
  if ((s.size() - dir - kDirSize) / kEntrySize < count) return core::Errorf("entries outside");
  for (size_t i = named; i < count; ++i) {
    size_t e = dir + kDirSize + i * kEntrySize;
    uint32_t name = Get32(s, e);
    if (name & kSubdirectory) continue;  // a named entry among the ids does not count
    if (!id || name == *id) return std::optional<uint32_t>(Get32(s, e + 4));
  }
  return std::optional<uint32_t>();
}

}  // namespace

std::vector<uint8_t> BuildSection(
    const std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>>& resources,
    uint16_t language) {
  std::map<uint16_t, std::vector<uint16_t>> by_type;
  for (const auto& [key, data] : resources) by_type[key.first].push_back(key.second);
  std::vector<uint8_t> out;
  size_t root = AddDirectory(out, by_type.size());
  std::vector<std::pair<size_t, const std::vector<uint8_t>*>> data_entries;
  size_t t = 0;
  for (const auto& [type, ids] : by_type) {
    size_t names_dir = out.size();
    Put32(out, root + t * kEntrySize, type);
    Put32(out, root + t * kEntrySize + 4, static_cast<uint32_t>(names_dir) | kSubdirectory);
    size_t names = AddDirectory(out, ids.size());
    for (size_t n = 0; n < ids.size(); ++n) {
      size_t lang_dir = out.size();
      Put32(out, names + n * kEntrySize, ids[n]);
      Put32(out, names + n * kEntrySize + 4, static_cast<uint32_t>(lang_dir) | kSubdirectory);
      size_t langs = AddDirectory(out, 1);
      size_t data_entry = out.size();
      Put32(out, langs, language);
      Put32(out, langs + 4, static_cast<uint32_t>(data_entry));
      out.resize(data_entry + kDataEntrySize, 0);
      data_entries.push_back({data_entry, &resources.at({type, ids[n]})});
    }
    ++t;
  }
  for (const auto& [entry, data] : data_entries) {
    while (out.size() % 8 != 0) out.push_back(0);
    Put32(out, entry, static_cast<uint32_t>(out.size()));
    Put32(out, entry + 4, static_cast<uint32_t>(data->size()));
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

core::Result<std::span<const uint8_t>> Find(std::span<const uint8_t> section, uint16_t type,
                                           uint16_t id, Missing* missing) {
  *missing = Missing::kNothing;
  ASSIGN_OR_RETURN(auto names, Lookup(section, 0, type));
  if (!names) {
    *missing = Missing::kType;
    return core::Errorf("no resource of type %d", type);
  }
  if (!(*names & kSubdirectory)) return core::Errorf("type entry is no directory");
  ASSIGN_OR_RETURN(auto langs, Lookup(section, *names & ~kSubdirectory, id));
  if (!langs) {
    *missing = Missing::kName;
    return core::Errorf("no resource %d of type %d", id, type);
  }
  if (!(*langs & kSubdirectory)) return core::Errorf("name entry is no directory");
  ASSIGN_OR_RETURN(auto entry, Lookup(section, *langs & ~kSubdirectory, std::nullopt));
  if (!entry) {
    *missing = Missing::kName;
    return core::Errorf("resource %d of type %d has no language", id, type);
  }
  if (*entry & kSubdirectory) return core::Errorf("language entry is a directory");
  size_t at = *entry;
  if (at > section.size() || section.size() - at < kDataEntrySize) {
    return core::Errorf("data entry outside");
  }
  uint32_t offset = Get32(section, at), size = Get32(section, at + 4);
  if (offset > section.size() || section.size() - offset < size) {
    return core::Errorf("resource data outside");
  }
  return section.subspan(offset, size);
}

}  // namespace winsim::rsrc
