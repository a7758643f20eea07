#include "platform/windows/smbios.h"

#include <cstring>

#include "platform/winapi/winapi.h"

namespace windows {
namespace {

constexpr int32_t kRsmb = 0x52534d42;
constexpr size_t kRawHeaderSize = 8;
constexpr size_t kStructureHeaderSize = 4;

// A heap block given back on every way out.
class HeapBlock {
 public:
  HeapBlock(HANDLE heap, void* block) : heap_(heap), block_(block) {}
  ~HeapBlock() { (void)winapi::HeapFree(heap_, 0, block_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* data() const { return static_cast<uint8_t*>(block_); }

 private:
  HANDLE heap_;
  void* block_;
};

}  // namespace

std::string SmBiosData::GetStringForField(size_t field) const {
  if (field >= formattedContext.size()) return "";
  uint8_t number = formattedContext[field];
  if (number == 0 || number > stringList.size()) return "";
  return stringList[number - 1];
}

core::Result<std::vector<SmBiosData>> ParseRawSmBios(std::span<const uint8_t> raw) {
  if (raw.size() < kRawHeaderSize) return core::Error("The sm bios table is too short.");
  if (raw[1] < 2) return core::Error("This sm bios version is too older.");
  uint32_t table_length = 0;
  for (int i = 0; i < 4; ++i) table_length |= static_cast<uint32_t>(raw[4 + i]) << (8 * i);
  // The header's length is believed only as far as the bytes actually present.
  std::span<const uint8_t> table = raw.subspan(kRawHeaderSize);
  if (table_length < table.size()) table = table.first(table_length);

  std::vector<SmBiosData> list;
  size_t p = 0;
  while (p < table.size()) {
    if (table.size() - p < kStructureHeaderSize) break;
    size_t length = table[p + 1];
    if (length < kStructureHeaderSize || length > table.size() - p) break;
    SmBiosData record;
    record.typeVal = table[p];
    record.handle =
        static_cast<uintptr_t>(table[p + 2]) | (static_cast<uintptr_t>(table[p + 3]) << 8);
    record.formattedContext.assign(table.begin() + p + kStructureHeaderSize,
                                   table.begin() + p + length);
    // The string set: zero-terminated strings closed by one more zero; an empty set is two
    // zeros. Every byte looked at lies inside the table.
    size_t q = p + length;
    bool complete = false;
    if (table.size() - q >= 2 && table[q] == 0 && table[q + 1] == 0) {
      q += 2;
      complete = true;
    } else {
      while (q < table.size() && table[q] != 0) {
        const uint8_t* start = table.data() + q;
        const void* nul = std::memchr(start, 0, table.size() - q);
        if (nul == nullptr) break;
        size_t n = static_cast<const uint8_t*>(nul) - start;
        record.stringList.emplace_back(reinterpret_cast<const char*>(start), n);
        q += n + 1;
        if (q < table.size() && table[q] == 0) {
          q += 1;
          complete = true;
          break;
        }
      }
    }
    if (!complete) break;
    list.push_back(std::move(record));
    p = q;
  }
  return list;
}

core::Result<std::vector<SmBiosData>> GetAllSmBiosData() {
  ASSIGN_OR_RETURN(HANDLE heap, winapi::GetProcessHeap());
  size_t size = 0;
  core::Status query = winapi::GetSystemFirmwareTable(kRsmb, 0, nullptr, 0, &size);
  if (size == 0) {
    if (!query.ok()) return query.error();
    return std::vector<SmBiosData>{};
  }
  ASSIGN_OR_RETURN(void* block, winapi::HeapAlloc(heap, 0, size));
  HeapBlock owned(heap, block);
  size_t read = 0;
  RETURN_IF_ERROR(winapi::GetSystemFirmwareTable(kRsmb, 0, owned.data(), size, &read));
  return ParseRawSmBios(std::span<const uint8_t>(owned.data(), std::min(read, size)));
}

core::Result<std::optional<SmBiosData>> GetSystemInfoBios() {
  ASSIGN_OR_RETURN(auto list, GetAllSmBiosData());
  for (auto& record : list) {
    if (record.typeVal == 1) return std::optional<SmBiosData>(std::move(record));
  }
  return std::optional<SmBiosData>();
}

}  // namespace windows
