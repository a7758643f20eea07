// Files of the local system account that the Administrators may read (the installation
// secrets): the local system account owns them and alone writes them, the Administrators read
// them, nobody else may open them. A file is read only while it is protected so, and made
// protected from its first byte; neither call follows a link in the file's own name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.h"

namespace windows {

// The content of `file`, which must be a plain file of exactly `size` bytes that the local
// system account owns, that nobody else may write and only the Administrators may read besides
// it. An absent file is ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (its folder is absent too).
core::Result<std::vector<uint8_t>> ReadSystemFile(const std::filesystem::path& file,
                                                  size_t size);

// Makes `file` holding `data`, whole or not at all, protected as above, with its folder (the
// same way). A file already there is kept: false, not an error.
core::Result<bool> CreateSystemFile(const std::filesystem::path& file,
                                    std::span<const uint8_t> data);

}  // namespace windows
