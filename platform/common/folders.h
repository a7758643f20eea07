// Folders and files that the system makes under ProgramData, where the Administrators have what
// the local system account has. On Windows a new folder or file takes that from its parent's
// inheritable entries. Under the stand-in a folder the Administrators share belongs to the
// machine's elevation group, has the setgid bit (new entries get that group) and gives its group
// what the owner has; a folder made inside it is made the same way, and a new file in it gives
// its group read and write, so that an elevated administrator that is not the local system
// account gets what Administrators get and every other account what it got before.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace common {

// Makes `dir` and the parents it lacks (an existing one is left as it is). A failure names the
// folder that could not be made.
core::Status MakeFolders(const std::filesystem::path& dir);

// Whether the folder `dir` is shared with the Administrators, as above: only they and the local
// system account make entries in it (never on Windows, where the folder's entries say it).
bool SharedWithAdministrators(const std::filesystem::path& dir);

// The mode a new file of the system's own in `dir` is given: read and write for its owner, and
// for the Administrators' group too when the folder is shared with them (0600 or 0660).
unsigned NewFileMode(const std::filesystem::path& dir);

}  // namespace common
