// The Reg* calls over the hives. A key handle is a handle-table object that names its hive,
// its key and the rights granted when it was opened; every call rechecks that the key is still
// there, so a key deleted by another handle or process answers ERROR_KEY_DELETED.
#include "winsim/registry/api.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/utf.h"
#include "winsim/core/environment.h"
#include "winsim/core/handles.h"
#include "winsim/core/machine.h"
#include "winsim/registry/hive.h"
#include "winsim/registry/mounts.h"
#include "winsim/registry/registry.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/security.h"

namespace winsim::registry {
namespace {

constexpr GenericMappingTable kKeyMapping{KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};

struct KeyRef {
  bool virtual_root = false;  // HKEY_LOCAL_MACHINE or HKEY_USERS itself
  bool predefined = false;
  Root root = Root::kMachine;
  std::shared_ptr<Hive> hive;
  int64_t id = 0;
  ACCESS_MASK granted = 0;
  std::string path;
};

class KeyObject : public Object {
 public:
  explicit KeyObject(KeyRef ref) : ref_(std::move(ref)) {}
  const KeyRef& ref() const { return ref_; }

 private:
  KeyRef ref_;
};

bool IsPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
         key == HKEY_USERS;
}

std::string ToUtf8(LPCWSTR s) { return s == nullptr ? std::string() : core::Utf16ZToUtf8(s); }

// Parsed descriptors by their text: keys share a few descriptors and every open checks one,
// so parsing each time would cost more than the rest of the check. The key holds the machine
// root too, as a descriptor's local-account aliases name the machine's own SIDs.
class DescriptorCache {
 public:
  std::shared_ptr<const SecurityDescriptor> Get(const std::string& sddl) {
    std::string key = RootPath().string();
    key += '\0';
    key += sddl;
    {
      std::lock_guard lock(mu_);
      auto it = parsed_.find(key);
      if (it != parsed_.end()) return it->second;
    }
    auto sd = ParseSddl(sddl);
    if (!sd.ok()) return nullptr;
    auto shared = std::make_shared<const SecurityDescriptor>(std::move(*sd));
    std::lock_guard lock(mu_);
    if (parsed_.size() >= kMaxEntries) parsed_.clear();
    parsed_.emplace(std::move(key), shared);
    return shared;
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const SecurityDescriptor>> parsed_;
};

DescriptorCache& Descriptors() {
  static DescriptorCache* cache = new DescriptorCache;
  return *cache;
}

// The caller's rights on a key, or 0 when `desired` is not granted in full.
bool Check(Hive& hive, int64_t id, ACCESS_MASK desired, ACCESS_MASK* granted) {
  if (granted != nullptr) *granted = 0;
  auto token = CallerToken();
  if (!token) return false;
  // No descriptor, or one that does not parse, grants nothing.
  auto sd = Descriptors().Get(hive.EffectiveSddl(id));
  if (!sd) return false;
  return AccessCheckDescriptor(*token, *sd, desired, kKeyMapping, granted);
}

LSTATUS ValidateSam(REGSAM sam) {
  if ((sam & KEY_WOW64_RES) == KEY_WOW64_RES) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

LSTATUS OpenFrom(const KeyRef& base, std::vector<std::string> parts, REGSAM desired, KeyRef* out);

LSTATUS Resolve(HKEY key, KeyRef* out) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_USERS) {
    out->virtual_root = true;
    out->predefined = true;
    out->root = key == HKEY_LOCAL_MACHINE ? Root::kMachine : Root::kUsers;
    out->granted = KEY_READ;
    out->path = key == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_USERS";
    return ERROR_SUCCESS;
  }
  if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER) {
    KeyRef root;
    std::vector<std::string> parts;
    if (key == HKEY_CLASSES_ROOT) {
      Resolve(HKEY_LOCAL_MACHINE, &root);
      parts = {"SOFTWARE", "Classes"};
    } else {
      Resolve(HKEY_USERS, &root);
      auto token = CallerToken();
      Mount mount;
      std::string sid = token ? TokenUserSid(*token) : std::string();
      parts = {FindMount(Root::kUsers, sid, &mount) == ERROR_SUCCESS ? sid : ".DEFAULT"};
    }
    LSTATUS st = OpenFrom(root, parts, MAXIMUM_ALLOWED, out);
    if (st != ERROR_SUCCESS) return st;
    out->predefined = true;
    out->path = key == HKEY_CLASSES_ROOT ? "HKEY_CLASSES_ROOT" : "HKEY_CURRENT_USER";
    return ERROR_SUCCESS;
  }
  auto object = LookupHandleAs<KeyObject>(key);
  if (!object) return ERROR_INVALID_HANDLE;
  *out = object->ref();
  if (out->hive && out->hive->unloaded()) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// The hive and key that the first component below a virtual root names.
LSTATUS EnterHive(const KeyRef& base, std::vector<std::string>* parts, KeyRef* out) {
  Mount mount;
  LSTATUS st = FindMount(base.root, parts->front(), &mount);
  if (st != ERROR_SUCCESS) return st;
  out->virtual_root = false;
  out->predefined = false;
  out->root = base.root;
  st = Hive::Open(mount.file, &out->hive);
  if (st != ERROR_SUCCESS) return st;
  out->id = kRootKeyId;
  out->path = base.path + "\\" + mount.name;
  parts->erase(parts->begin());
  return ERROR_SUCCESS;
}

std::string JoinPath(std::string path, const std::vector<std::string>& parts) {
  for (const auto& p : parts) path += "\\" + p;
  return path;
}

LSTATUS OpenFrom(const KeyRef& base, std::vector<std::string> parts, REGSAM desired, KeyRef* out) {
  desired &= ~static_cast<REGSAM>(KEY_WOW64_RES);
  KeyRef start = base;
  if (base.virtual_root) {
    if (parts.empty()) {
      *out = base;
      out->predefined = false;
      return ERROR_SUCCESS;
    }
    LSTATUS st = EnterHive(base, &parts, &start);
    if (st != ERROR_SUCCESS) return st;
  }
  Hive& hive = *start.hive;
  Db::Txn txn(hive.db(), false);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  if (!hive.KeyExists(start.id)) return ERROR_KEY_DELETED;
  size_t found = 0;
  int64_t id = 0;
  LSTATUS st = hive.Walk(start.id, parts, &found, &id);
  if (st != ERROR_SUCCESS) return st;
  ACCESS_MASK granted = 0;
  if (!Check(hive, id, desired, &granted)) return ERROR_ACCESS_DENIED;
  *out = start;
  out->predefined = false;
  out->id = id;
  out->granted = granted;
  out->path = JoinPath(start.path, parts);
  return ERROR_SUCCESS;
}

HKEY NewHandle(KeyRef ref) {
  ref.predefined = false;
  return static_cast<HKEY>(InsertHandle(std::make_shared<KeyObject>(std::move(ref))));
}

LSTATUS NeedAccess(const KeyRef& ref, ACCESS_MASK rights) {
  return (ref.granted & rights) == rights ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Copies a name into a caller's buffer of `*chars` characters (terminator included); on
// success `*chars` is the length without the terminator. A short buffer gives ERROR_MORE_DATA
// and leaves the count as it was, as Windows does for names.
LSTATUS CopyName(const std::string& name, LPWSTR buffer, LPDWORD chars) {
  std::u16string w = core::Utf8ToUtf16(name);
  if (w.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::memcpy(buffer, w.data(), w.size() * sizeof(char16_t));
  buffer[w.size()] = u'\0';
  *chars = static_cast<DWORD>(w.size());
  return ERROR_SUCCESS;
}

// Copies value data: a null buffer asks for the size; a short one gives ERROR_MORE_DATA with
// the size needed.
LSTATUS CopyData(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD bytes) {
  if (bytes == nullptr) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(data.size());
  if (buffer == nullptr) {
    *bytes = needed;
    return ERROR_SUCCESS;
  }
  if (*bytes < needed) {
    *bytes = needed;
    return ERROR_MORE_DATA;
  }
  if (needed > 0) std::memcpy(buffer, data.data(), needed);
  *bytes = needed;
  return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

LSTATUS GetValueAt(const KeyRef& ref, const std::string& name, Value* value) {
  if (ref.virtual_root) return ERROR_FILE_NOT_FOUND;
  LSTATUS st = NeedAccess(ref, KEY_QUERY_VALUE);
  if (st != ERROR_SUCCESS) return st;
  Db::Txn txn(ref.hive->db(), false);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  return ref.hive->GetValue(ref.id, name, value);
}

// Deletes the key at `id` (and everything below it with `tree`), after checking the caller's
// DELETE right on it and on every key below with a descriptor of its own.
LSTATUS DeleteChecked(Hive& hive, int64_t id, bool tree) {
  if (id == kRootKeyId) return ERROR_ACCESS_DENIED;
  ACCESS_MASK granted = 0;
  if (!Check(hive, id, DELETE, &granted)) return ERROR_ACCESS_DENIED;
  if (!tree) {
    if (hive.HasChildren(id)) return ERROR_ACCESS_DENIED;
    return hive.DeleteKey(id);
  }
  auto own = hive.db().Prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      "  SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
      "SELECT k.id FROM keys k JOIN sub ON k.id = sub.id WHERE k.sddl IS NOT NULL");
  own.Bind(1, id);
  std::vector<int64_t> guarded;
  while (own.Step() == SQLITE_ROW) guarded.push_back(own.Int(0));
  for (int64_t g : guarded) {
    if (!Check(hive, g, DELETE, &granted)) return ERROR_ACCESS_DENIED;
  }
  return hive.DeleteTree(id, true);
}

bool HasBothPrivileges() {
  auto token = CallerToken();
  return token && TokenHasPrivilegeEnabled(*token, "SeBackupPrivilege") &&
         TokenHasPrivilegeEnabled(*token, "SeRestorePrivilege");
}

LSTATUS MountPoint(HKEY key, LPCWSTR sub_key, Root* root, std::string* name) {
  if (key != HKEY_LOCAL_MACHINE && key != HKEY_USERS) return ERROR_INVALID_PARAMETER;
  *root = key == HKEY_LOCAL_MACHINE ? Root::kMachine : Root::kUsers;
  *name = ToUtf8(sub_key);
  if (name->empty() || name->find('\\') != std::string::npos ||
      Utf16Length(*name) > kMaxKeyNameChars) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string UserHiveSddl(std::string_view user_sid) {
  std::string sid(user_sid);
  return "O:" + sid + "G:SYD:PAI(A;CI;KA;;;" + sid + ")(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
}

core::Status CreateUserHive(const std::filesystem::path& file, std::string_view user_sid,
                            uid_t owner) {
  return Hive::Create(file, UserHiveSddl(user_sid), owner);
}

}  // namespace winsim::registry

using namespace winsim::registry;

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired,
                             PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (options & REG_OPTION_OPEN_LINK) return ERROR_CALL_NOT_IMPLEMENTED;
  if (options != 0) return ERROR_INVALID_PARAMETER;
  LSTATUS st = ValidateSam(desired);
  if (st != ERROR_SUCCESS) return st;
  std::vector<std::string> parts;
  st = SplitKeyPath(ToUtf8(sub_key), &parts);
  if (st != ERROR_SUCCESS) return st;
  if (parts.empty() && IsPredefined(key)) {
    *result = key;
    return ERROR_SUCCESS;
  }
  KeyRef base, ref;
  st = Resolve(key, &base);
  if (st != ERROR_SUCCESS) return st;
  st = OpenFrom(base, std::move(parts), desired, &ref);
  if (st != ERROR_SUCCESS) return st;
  *result = NewHandle(std::move(ref));
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR key_class, DWORD options,
                               REGSAM desired, const SECURITY_ATTRIBUTES* security_attributes,
                               PHKEY result, LPDWORD disposition) {
  if (result == nullptr || sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // Volatile keys vanish at a restart, which a stand-in machine never has.
  if (options & (REG_OPTION_CREATE_LINK | REG_OPTION_OPEN_LINK | REG_OPTION_BACKUP_RESTORE)) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (options & ~static_cast<DWORD>(REG_OPTION_VOLATILE)) return ERROR_INVALID_PARAMETER;
  LSTATUS st = ValidateSam(desired);
  if (st != ERROR_SUCCESS) return st;
  desired &= ~static_cast<REGSAM>(KEY_WOW64_RES);
  std::string sddl;
  bool has_sddl = false;
  if (security_attributes != nullptr && security_attributes->lpSecurityDescriptor != nullptr) {
    auto text = winsim::SddlFromSecurityDescriptor(security_attributes->lpSecurityDescriptor);
    if (!text.ok()) return ERROR_INVALID_SECURITY_DESCR;
    sddl = *text;
    has_sddl = true;
  }
  std::vector<std::string> parts;
  st = SplitKeyPath(ToUtf8(sub_key), &parts);
  if (st != ERROR_SUCCESS) return st;
  KeyRef base;
  st = Resolve(key, &base);
  if (st != ERROR_SUCCESS) return st;
  KeyRef start = base;
  if (base.virtual_root) {
    if (parts.empty()) {
      if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
      *result = IsPredefined(key) ? key : NewHandle(base);
      return ERROR_SUCCESS;
    }
    st = EnterHive(base, &parts, &start);
    // Nothing can be made directly below HKEY_LOCAL_MACHINE or HKEY_USERS.
    if (st == ERROR_FILE_NOT_FOUND) return ERROR_ACCESS_DENIED;
    if (st != ERROR_SUCCESS) return st;
  }
  Hive& hive = *start.hive;
  Db::Txn txn(hive.db(), true);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  if (!hive.KeyExists(start.id)) return ERROR_KEY_DELETED;
  size_t found = 0;
  int64_t id = 0;
  hive.Walk(start.id, parts, &found, &id);
  bool created = found < parts.size();
  if (created) {
    // The right to add a key is the parent's: the handle's own rights when the parent is the
    // handle's key, else what the parent's descriptor grants the caller.
    ACCESS_MASK granted = 0;
    bool may = (found == 0 && !start.predefined && start.id == base.id && !base.virtual_root)
                   ? (base.granted & KEY_CREATE_SUB_KEY) != 0
                   : Check(hive, id, KEY_CREATE_SUB_KEY, &granted);
    if (!may) return ERROR_ACCESS_DENIED;
    std::string cls = ToUtf8(key_class);
    for (size_t i = found; i < parts.size(); ++i) {
      bool last = i + 1 == parts.size();
      st = hive.CreateChild(id, parts[i], last && has_sddl ? &sddl : nullptr,
                            last ? cls : std::string(), &id);
      if (st != ERROR_SUCCESS) return st;
    }
  }
  ACCESS_MASK granted = 0;
  if (!Check(hive, id, desired, &granted)) return ERROR_ACCESS_DENIED;
  st = txn.Commit();
  if (st != ERROR_SUCCESS) return st;
  KeyRef ref = start;
  ref.id = id;
  ref.granted = granted;
  ref.path = [&] {
    std::string p = start.path;
    for (const auto& part : parts) p += "\\" + part;
    return p;
  }();
  if (disposition != nullptr)
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(ref));
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  if (!winsim::LookupHandleAs<KeyObject>(key)) return ERROR_INVALID_HANDLE;
  return winsim::RemoveHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD data_bytes) {
  if (reserved != nullptr || (data != nullptr && data_bytes == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyRef ref;
  LSTATUS st = Resolve(key, &ref);
  if (st != ERROR_SUCCESS) return st;
  Value value;
  st = GetValueAt(ref, ToUtf8(value_name), &value);
  if (st != ERROR_SUCCESS) return st;
  if (type != nullptr) *type = value.type;
  return CopyData(value.data, data, data_bytes);
}

LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value_name, DWORD flags,
                            LPDWORD type, PVOID data, LPDWORD data_bytes) {
  DWORD capacity = (data != nullptr && data_bytes != nullptr) ? *data_bytes : 0;
  auto fail = [&](LSTATUS st) {
    if ((flags & RRF_ZEROONFAILURE) && data != nullptr) std::memset(data, 0, capacity);
    return st;
  };
  if ((flags & RRF_RT_ANY) == 0 || (data != nullptr && data_bytes == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  // Asking for unexpanded text only makes sense together with RRF_NOEXPAND.
  if ((flags & RRF_RT_ANY) == RRF_RT_REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
    return ERROR_INVALID_PARAMETER;
  }
  if ((flags & (RRF_SUBKEY_WOW6464KEY | RRF_SUBKEY_WOW6432KEY)) ==
      (RRF_SUBKEY_WOW6464KEY | RRF_SUBKEY_WOW6432KEY)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyRef ref;
  LSTATUS st = Resolve(key, &ref);
  if (st != ERROR_SUCCESS) return fail(st);
  std::vector<std::string> parts;
  st = SplitKeyPath(ToUtf8(sub_key), &parts);
  if (st != ERROR_SUCCESS) return fail(st);
  if (!parts.empty()) {
    KeyRef sub;
    st = OpenFrom(ref, std::move(parts), KEY_QUERY_VALUE, &sub);
    if (st != ERROR_SUCCESS) return fail(st);
    ref = std::move(sub);
  }
  Value value;
  st = GetValueAt(ref, ToUtf8(value_name), &value);
  if (st != ERROR_SUCCESS) return fail(st);
  // Text to be expanded is checked as the plain text it becomes.
  bool expand = value.type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND);
  DWORD bit = 0;
  switch (expand ? static_cast<DWORD>(REG_SZ) : value.type) {
    case REG_NONE:
      bit = RRF_RT_REG_NONE;
      break;
    case REG_SZ:
      bit = RRF_RT_REG_SZ;
      break;
    case REG_EXPAND_SZ:
      bit = RRF_RT_REG_EXPAND_SZ;
      break;
    case REG_BINARY:
      bit = RRF_RT_REG_BINARY;
      break;
    case REG_DWORD:
      bit = RRF_RT_REG_DWORD;
      break;
    case REG_MULTI_SZ:
      bit = RRF_RT_REG_MULTI_SZ;
      break;
    case REG_QWORD:
      bit = RRF_RT_REG_QWORD;
      break;
    default:
      bit = 0;
  }
  DWORD allowed = flags & RRF_RT_ANY;
  bool type_ok = bit != 0 ? (allowed & bit) != 0 : allowed == RRF_RT_ANY;
  if (!type_ok) return fail(ERROR_UNSUPPORTED_TYPE);
  // Binary data stand in for a number only at the number's size.
  if (value.type == REG_BINARY && ((allowed == RRF_RT_DWORD && value.data.size() != 4) ||
                                   (allowed == RRF_RT_QWORD && value.data.size() != 8))) {
    return fail(ERROR_DATATYPE_MISMATCH);
  }
  DWORD out_type = value.type;
  if (IsStringType(value.type)) {
    std::u16string text(value.data.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), value.data.data(), text.size() * 2);
    if (expand) {
      std::string expanded =
          winsim::ExpandEnvironment(core::Utf16BufferToUtf8(text.data(), text.size()));
      text = core::Utf8ToUtf16(expanded);
      out_type = REG_SZ;
    }
    // The caller always gets a terminated string (two terminators for a list).
    size_t terminators = value.type == REG_MULTI_SZ ? 2 : 1;
    size_t have = 0;
    while (have < terminators && have < text.size() && text[text.size() - 1 - have] == u'\0') {
      ++have;
    }
    if (value.type == REG_MULTI_SZ && text.size() == 1 && have == 1) have = 2;  // empty list
    text.append(terminators - have, u'\0');
    value.data.assign(reinterpret_cast<const BYTE*>(text.data()),
                      reinterpret_cast<const BYTE*>(text.data()) + text.size() * 2);
  }
  if (type != nullptr) *type = out_type;
  st = CopyData(value.data, static_cast<LPBYTE>(data), data_bytes);
  return st == ERROR_SUCCESS ? st : fail(st);
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD, DWORD type, const BYTE* data,
                              DWORD data_bytes) {
  if (data == nullptr && data_bytes != 0) return ERROR_NOACCESS;
  std::string name = ToUtf8(value_name);
  if (Utf16Length(name) > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  LSTATUS st = Resolve(key, &ref);
  if (st != ERROR_SUCCESS) return st;
  if (ref.virtual_root) return ERROR_ACCESS_DENIED;
  st = NeedAccess(ref, KEY_SET_VALUE);
  if (st != ERROR_SUCCESS) return st;
  Db::Txn txn(ref.hive->db(), true);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  st = ref.hive->SetValue(ref.id, name, type, data, data_bytes);
  if (st != ERROR_SUCCESS) return st;
  return txn.Commit();
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  KeyRef ref;
  LSTATUS st = Resolve(key, &ref);
  if (st != ERROR_SUCCESS) return st;
  if (ref.virtual_root) return ERROR_FILE_NOT_FOUND;
  st = NeedAccess(ref, KEY_SET_VALUE);
  if (st != ERROR_SUCCESS) return st;
  Db::Txn txn(ref.hive->db(), true);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  st = ref.hive->DeleteValue(ref.id, ToUtf8(value_name));
  if (st != ERROR_SUCCESS) return st;
  return txn.Commit();
}

static LSTATUS DeleteKeyCommon(HKEY key, LPCWSTR sub_key, bool tree) {
  KeyRef ref;
  LSTATUS st = Resolve(key, &ref);
  if (st != ERROR_SUCCESS) return st;
  std::vector<std::string> parts;
  st = SplitKeyPath(ToUtf8(sub_key), &parts);
  if (st != ERROR_SUCCESS) return st;
  KeyRef start = ref;
  if (ref.virtual_root) {
    // A hive is removed by unloading it, not by deleting its key.
    if (parts.size() <= 1) return ERROR_ACCESS_DENIED;
    st = EnterHive(ref, &parts, &start);
    if (st != ERROR_SUCCESS) return st;
  }
  Hive& hive = *start.hive;
  Db::Txn txn(hive.db(), true);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  if (!hive.KeyExists(start.id)) return ERROR_KEY_DELETED;
  if (tree && parts.empty()) {
    // Without a sub-key, the tree below the handle's key goes and the key stays.
    st = NeedAccess(start, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
    if (st != ERROR_SUCCESS) return st;
    std::vector<int64_t> children;
    {
      auto stmt = hive.db().Prepare("SELECT id FROM keys WHERE parent = ?1");
      stmt.Bind(1, start.id);
      while (stmt.Step() == SQLITE_ROW) children.push_back(stmt.Int(0));
    }
    for (int64_t child : children) {
      st = DeleteChecked(hive, child, true);
      if (st != ERROR_SUCCESS) return st;
    }
    st = hive.DeleteTree(start.id, false);
    if (st != ERROR_SUCCESS) return st;
    return txn.Commit();
  }
  size_t found = 0;
  int64_t id = 0;
  st = hive.Walk(start.id, parts, &found, &id);
  if (st != ERROR_SUCCESS) return st;
  if (parts.empty() && !tree) {
    // RegDeleteKeyW with an empty name deletes the handle's own key.
    st = NeedAccess(start, DELETE);
    if (st != ERROR_SUCCESS) return st;
  }
  st = DeleteChecked(hive, id, tree);
  if (st != ERROR_SUCCESS) return st;
  return txn.Commit();
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteKeyCommon(key, sub_key, false);
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM desired, DWORD) {
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  LSTATUS st = ValidateSam(desired);
  if (st != ERROR_SUCCESS) return st;
  return DeleteKeyCommon(key, sub_key, false);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
  return DeleteKeyCommon(key, sub_key, true);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars,
                             LPDWORD reserved, LPWSTR key_class, LPDWORD class_chars,
                             PFILETIME last_write_time) {
  if (name == nullptr || name_chars == nullptr || reserved != nullptr ||
      (key_class != nullptr && class_chars == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyRef ref;
  LSTATUS st = Resolve(key, &ref);
  if (st != ERROR_SUCCESS) return st;
  st = NeedAccess(ref, KEY_ENUMERATE_SUB_KEYS);
  if (st != ERROR_SUCCESS) return st;
  std::string sub_name, cls;
  int64_t written = 0;
  if (ref.virtual_root) {
    std::vector<Mount> mounts;
    st = ListMounts(ref.root, &mounts);
    if (st != ERROR_SUCCESS) return st;
    if (index >= mounts.size()) return ERROR_NO_MORE_ITEMS;
    sub_name = mounts[index].name;
  } else {
    Db::Txn txn(ref.hive->db(), false);
    if (txn.status() != ERROR_SUCCESS) return txn.status();
    st = ref.hive->EnumKey(ref.id, index, &sub_name, &cls, &written);
    if (st != ERROR_SUCCESS) return st;
  }
  st = CopyName(sub_name, name, name_chars);
  if (st != ERROR_SUCCESS) return st;
  if (key_class != nullptr) {
    st = CopyName(cls, key_class, class_chars);
    if (st != ERROR_SUCCESS) return st;
  }
  if (last_write_time != nullptr) {
    last_write_time->dwLowDateTime = static_cast<DWORD>(written & 0xffffffff);
    last_write_time->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_chars,
                             LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_bytes) {
  if (value_name == nullptr || value_name_chars == nullptr || reserved != nullptr ||
      (data != nullptr && data_bytes == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyRef ref;
  LSTATUS st = Resolve(key, &ref);
  if (st != ERROR_SUCCESS) return st;
  st = NeedAccess(ref, KEY_QUERY_VALUE);
  if (st != ERROR_SUCCESS) return st;
  if (ref.virtual_root) return ERROR_NO_MORE_ITEMS;
  Value value;
  {
    Db::Txn txn(ref.hive->db(), false);
    if (txn.status() != ERROR_SUCCESS) return txn.status();
    st = ref.hive->EnumValue(ref.id, index, &value);
    if (st != ERROR_SUCCESS) return st;
  }
  st = CopyName(value.name, value_name, value_name_chars);
  if (st != ERROR_SUCCESS) return st;
  if (type != nullptr) *type = value.type;
  return CopyData(value.data, data, data_bytes);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR key_class, LPDWORD class_chars, LPDWORD reserved,
                                LPDWORD sub_keys, LPDWORD max_sub_key_chars,
                                LPDWORD max_class_chars, LPDWORD values,
                                LPDWORD max_value_name_chars, LPDWORD max_value_bytes,
                                LPDWORD security_descriptor_bytes, PFILETIME last_write_time) {
  if (reserved != nullptr || (key_class != nullptr && class_chars == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyRef ref;
  LSTATUS st = Resolve(key, &ref);
  if (st != ERROR_SUCCESS) return st;
  st = NeedAccess(ref, KEY_QUERY_VALUE);
  if (ref.virtual_root) st = ERROR_SUCCESS;  // the roots answer every caller
  if (st != ERROR_SUCCESS) return st;
  KeyInfo info;
  std::string sddl;
  if (ref.virtual_root) {
    std::vector<Mount> mounts;
    st = ListMounts(ref.root, &mounts);
    if (st != ERROR_SUCCESS) return st;
    info.sub_keys = static_cast<DWORD>(mounts.size());
    for (const auto& m : mounts) {
      info.max_sub_key_chars =
          std::max(info.max_sub_key_chars, static_cast<DWORD>(Utf16Length(m.name)));
    }
  } else {
    Db::Txn txn(ref.hive->db(), false);
    if (txn.status() != ERROR_SUCCESS) return txn.status();
    st = ref.hive->Info(ref.id, &info);
    if (st != ERROR_SUCCESS) return st;
    sddl = ref.hive->EffectiveSddl(ref.id);
  }
  if (key_class != nullptr) {
    st = CopyName(info.key_class, key_class, class_chars);
    if (st != ERROR_SUCCESS) return st;
  } else if (class_chars != nullptr) {
    *class_chars = static_cast<DWORD>(Utf16Length(info.key_class));
  }
  if (sub_keys != nullptr) *sub_keys = info.sub_keys;
  if (max_sub_key_chars != nullptr) *max_sub_key_chars = info.max_sub_key_chars;
  if (max_class_chars != nullptr) *max_class_chars = info.max_class_chars;
  if (values != nullptr) *values = info.values;
  if (max_value_name_chars != nullptr) *max_value_name_chars = info.max_value_name_chars;
  if (max_value_bytes != nullptr) *max_value_bytes = info.max_value_bytes;
  if (security_descriptor_bytes != nullptr) {
    auto sd = winsim::ParseSddl(sddl);
    *security_descriptor_bytes =
        sd.ok() ? static_cast<DWORD>(winsim::ToSelfRelative(*sd).size()) : 0;
  }
  if (last_write_time != nullptr) {
    last_write_time->dwLowDateTime = static_cast<DWORD>(info.written & 0xffffffff);
    last_write_time->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(info.written) >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegLoadKeyW(HKEY key, LPCWSTR sub_key, LPCWSTR file) {
  Root root;
  std::string name;
  LSTATUS st = MountPoint(key, sub_key, &root, &name);
  if (st != ERROR_SUCCESS) return st;
  std::string windows_path = ToUtf8(file);
  if (windows_path.empty()) return ERROR_INVALID_PARAMETER;
  if (!HasBothPrivileges()) return ERROR_PRIVILEGE_NOT_HELD;
  std::filesystem::path path = winsim::MapWindowsPath(windows_path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // As on Windows, loading a file that does not exist makes a new, empty hive. It belongs
    // to whoever owns the folder it is in (a profile folder: its user).
    struct stat folder;
    if (stat(path.parent_path().c_str(), &folder) != 0) return ERROR_PATH_NOT_FOUND;
    bool user = name.rfind("S-1-", 0) == 0;
    auto created = user ? Hive::Create(path, UserHiveSddl(name), folder.st_uid)
                        : Hive::Create(path, kMachineHiveSddl, 0);
    if (!created.ok()) return ERROR_CANTWRITE;
  }
  std::shared_ptr<Hive> hive;
  st = Hive::Open(path, &hive);
  if (st != ERROR_SUCCESS) {
    return st == ERROR_FILE_NOT_FOUND || st == ERROR_ACCESS_DENIED ? st : ERROR_BADDB;
  }
  return AddMount(root, name, path, false);
}

LSTATUS WINAPI RegUnLoadKeyW(HKEY key, LPCWSTR sub_key) {
  Root root;
  std::string name;
  LSTATUS st = MountPoint(key, sub_key, &root, &name);
  if (st != ERROR_SUCCESS) return st;
  if (!HasBothPrivileges()) return ERROR_PRIVILEGE_NOT_HELD;
  Mount removed;
  st = RemoveMount(root, name, &removed);
  if (st != ERROR_SUCCESS) return st;
  Hive::Forget(removed.file);
  return ERROR_SUCCESS;
}

}  // extern "C"
