#include "platform/common/folders.h"

#include "core/format.h"

namespace common {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
constexpr fs::perms kShared = fs::perms::set_gid | fs::perms::group_all;
#endif

}  // namespace

bool SharedWithAdministrators(const fs::path& dir) {
#ifdef _WIN32
  (void)dir;
  return false;
#else
  std::error_code ec;
  fs::file_status st = fs::status(dir.empty() ? fs::path(".") : dir, ec);
  if (ec || !fs::is_directory(st)) return false;
  const fs::perms p = st.permissions();
  return (p & fs::perms::set_gid) != fs::perms::none &&
         (p & fs::perms::group_write) != fs::perms::none &&
         (p & fs::perms::others_write) == fs::perms::none;
#endif
}

unsigned NewFileMode(const fs::path& dir) { return SharedWithAdministrators(dir) ? 0660 : 0600; }

core::Status MakeFolders(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return core::Ok();
  RETURN_IF_ERROR(MakeFolders(dir.parent_path()));
  bool made = fs::create_directory(dir, ec);
  if (ec) return core::Errorf("%s: %s", dir.string(), ec.message());
#ifndef _WIN32
  // The parent's inheritable rights, which the mode given to mkdir (less the umask) lacks.
  if (made && SharedWithAdministrators(dir.parent_path())) {
    fs::permissions(dir, kShared, fs::perm_options::add, ec);
    if (ec) return core::Errorf("%s: %s", dir.string(), ec.message());
  }
#else
  (void)made;
#endif
  return core::Ok();
}

}  // namespace common
