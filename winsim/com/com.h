// What tests need of the stand-in's task allocator beyond the Windows calls.
#pragma once

namespace winsim {

// Makes the next `count` task allocations of this process fail (CoTaskMemAlloc, and with it
// SHStrDupW and everything that copies into task memory); 0 ends it.
void FailNextTaskAllocations(int count);

}  // namespace winsim
