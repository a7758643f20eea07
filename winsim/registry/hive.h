// One hive: a tree of keys with their values and security descriptors, kept in one SQLite
// file. Names compare without regard to case and keep the case they were made with; value
// data are the caller's bytes as given. Every operation runs inside a Db::Txn of the caller's.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "winsim/core/wintypes.h"
#include "winsim/registry/db.h"

namespace winsim::registry {

inline constexpr int64_t kRootKeyId = 1;
inline constexpr size_t kMaxKeyNameChars = 255;
inline constexpr size_t kMaxValueNameChars = 16383;

// The form in which names are compared: upper case, as Windows orders keys.
std::string FoldName(std::string_view utf8);
// Length in UTF-16 code units.
size_t Utf16Length(std::string_view utf8);
// "A\B\C" as its components. A leading backslash or an empty component is ERROR_BAD_PATHNAME,
// a component longer than a key name may be ERROR_INVALID_PARAMETER; one trailing backslash is
// allowed. The empty path has no components.
LSTATUS SplitKeyPath(std::string_view path, std::vector<std::string>* parts);

// The current time as a FILETIME count (100 ns since 1601).
int64_t NowFileTime();

struct Value {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct KeyInfo {
  std::string key_class;
  DWORD sub_keys = 0, max_sub_key_chars = 0, max_class_chars = 0;
  DWORD values = 0, max_value_name_chars = 0, max_value_bytes = 0;
  int64_t written = 0;
};

class Hive {
 public:
  // The process's connection to the hive file, opened on first use; ERROR_BADDB for a file
  // that is not a hive.
  static LSTATUS Open(const std::filesystem::path& file, std::shared_ptr<Hive>* out);
  // Makes a new hive file whose root key has `root_sddl`, owned by `owner`. Its group and mode
  // (and those of its "-wal" and "-shm") stand for that descriptor: what it gives the
  // Administrators goes to the machine's elevation group, what it gives every account to the
  // others, so that the kernel refuses what the descriptor refuses.
  static core::Status Create(const std::filesystem::path& file, std::string_view root_sddl,
                             uid_t owner);
  // Drops the process's connection (the hive was unloaded); open keys see ERROR_KEY_DELETED.
  static void Forget(const std::filesystem::path& file);

  Db& db() { return *db_; }
  const std::filesystem::path& file() const { return db_->file(); }
  bool unloaded() const { return unloaded_.load(); }

  bool KeyExists(int64_t id);
  std::optional<int64_t> FindChild(int64_t parent, std::string_view name);
  // Follows `parts` from `start`. `*found` is the number of components that exist and `*id`
  // the last key reached; ERROR_FILE_NOT_FOUND when not all exist.
  LSTATUS Walk(int64_t start, const std::vector<std::string>& parts, size_t* found, int64_t* id);
  // `sddl` null: the key takes its parent's descriptor.
  LSTATUS CreateChild(int64_t parent, std::string_view name, const std::string* sddl,
                      std::string_view key_class, int64_t* id);
  // The key's own descriptor, else the nearest ancestor's.
  std::string EffectiveSddl(int64_t id);
  std::optional<int64_t> Parent(int64_t id);
  bool HasChildren(int64_t id);
  // Removes a key without sub-keys, with its values.
  LSTATUS DeleteKey(int64_t id);
  // Removes every key below `id` and every value of them, and `id` itself with `self`
  // (without it, `id`'s own values go too).
  LSTATUS DeleteTree(int64_t id, bool self);
  // Sub-keys in the order Windows lists them: by upper-case name.
  LSTATUS EnumKey(int64_t parent, DWORD index, std::string* name, std::string* key_class,
                  int64_t* written);

  LSTATUS GetValue(int64_t key, std::string_view name, Value* out);
  LSTATUS SetValue(int64_t key, std::string_view name, DWORD type, const BYTE* data, size_t size);
  LSTATUS DeleteValue(int64_t key, std::string_view name);
  // Values in the order they were first set.
  LSTATUS EnumValue(int64_t key, DWORD index, Value* out);
  LSTATUS Info(int64_t key, KeyInfo* out);

 private:
  explicit Hive(std::unique_ptr<Db> db) : db_(std::move(db)) {}
  LSTATUS Touch(int64_t key);
  std::unique_ptr<Db> db_;
  std::atomic<bool> unloaded_{false};
  // The file the connection was opened on, to tell it from another file put at its path.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace winsim::registry
