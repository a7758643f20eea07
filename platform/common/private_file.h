// Opening the platform layer's own files (logs, their compressed copies, lock files) so that
// no other account can read one for a moment or redirect it: a new file gets its final mode in
// the call that creates it, never later; no link is followed at the last component; and a file
// that exists already is used only when nobody else could have planted it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "core/result.h"

namespace common {

// An existing file that another account owns, that grants more than the mode asked for, that
// has other names (hard links) or that is not a regular file.
extern const core::Error kErrUntrustedFile;

enum class OpenHow {
  kAppendExisting,  // an existing file, for appending; ENOENT-like error when there is none
  kCreateNew,       // a file that must not exist yet (a link where it would be counts)
  kReadExisting,    // an existing file, for reading
};

// A descriptor of `path` (a native path), opened as `how` says. A new file has exactly
// `mode` (0600: its owner only); an existing one must be a regular file with one name and,
// when it is to be written, owned by the caller or root and granting nothing beyond `mode`;
// else kErrUntrustedFile. `size`, when
// given, receives the file's size. When the open itself fails, errno is left as it set it
// (ENOENT, EEXIST, ...). On Windows the descriptor is a C runtime one and the mode is
// the folder's inherited access list; reparse points are refused there as links are here.
core::Result<int> OpenNoFollow(const std::filesystem::path& path, OpenHow how, unsigned mode,
                               uint64_t* size = nullptr);

// A stream over the descriptor ("ab", "rb", "wb"), unbuffered when `unbuffered`; the
// descriptor is closed when the stream cannot be made (then null).
std::FILE* StreamFromDescriptor(int fd, const char* stream_mode, bool unbuffered = false);

// Closes a descriptor that no stream took.
void CloseDescriptor(int fd);

}  // namespace common
