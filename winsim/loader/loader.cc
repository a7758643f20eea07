#include "winsim/loader/loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winsim/core/kernel.h"
#include "winsim/loader/api.h"
#include "winsim/loader/rsrc.h"

namespace winsim::loader {
namespace {

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

struct FileModule {
  std::string path;  // canonical
  void* handle = nullptr;
  uintptr_t base = 0;
  int references = 0;
  EntryPoint entry = nullptr;
  const uint8_t* rsrc = nullptr;
  size_t rsrc_size = 0;
  bool thread_calls_disabled = false;
};

// Windows' loader lock: held while entry points run, and recursive, as a DllMain may call
// back into the loader.
std::recursive_mutex& Lock() {
  static auto* mu = new std::recursive_mutex;
  return *mu;
}
std::map<uintptr_t, FileModule>& Modules() {
  static auto* modules = new std::map<uintptr_t, FileModule>;
  return *modules;
}

HMODULE Fail(DWORD code) {
  SetLastError(code);
  return nullptr;
}

// The file's ELF header and its ".rsrc" section (address and size relative to the image
// base), read from the file: section headers are not loaded with the image.
struct FileFacts {
  bool shared_object = false;
  uint64_t entry = 0;
  uint64_t rsrc_addr = 0, rsrc_size = 0;
};

FileFacts ReadFacts(const std::string& path) {
  FileFacts facts;
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return facts;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_type != ET_DYN) {
    return facts;
  }
  facts.shared_object = true;
  facts.entry = eh.e_entry;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096 ||
      eh.e_shstrndx >= eh.e_shnum) {
    return facts;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  in.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()),
               static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr)))) {
    return facts;
  }
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_size > (1u << 20)) return facts;
  std::string table(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!in.read(table.data(), static_cast<std::streamsize>(table.size()))) return facts;
  for (const auto& s : sections) {
    if (s.sh_name >= table.size()) continue;
    if (std::strcmp(table.c_str() + s.sh_name, ".rsrc") == 0 && (s.sh_flags & SHF_ALLOC) &&
        s.sh_type == SHT_PROGBITS) {
      facts.rsrc_addr = s.sh_addr;
      facts.rsrc_size = s.sh_size;
    }
  }
  return facts;
}

FileModule* Find(HMODULE module) {
  auto it = Modules().find(reinterpret_cast<uintptr_t>(module));
  return it == Modules().end() ? nullptr : &it->second;
}

}  // namespace

HMODULE Load(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return Fail(ERROR_MOD_NOT_FOUND);
  std::lock_guard lock(Lock());
  for (auto& [base, m] : Modules()) {
    if (m.path == real.string()) {
      ++m.references;
      return reinterpret_cast<HMODULE>(base);
    }
  }
  FileFacts facts = ReadFacts(real.string());
  if (!facts.shared_object) return Fail(ERROR_BAD_EXE_FORMAT);
  void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    bool import = why != nullptr && std::strstr(why, "undefined symbol") != nullptr;
    return Fail(import ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
  }
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    dlclose(handle);
    return Fail(ERROR_MOD_NOT_FOUND);
  }
  FileModule m;
  m.path = real.string();
  m.handle = handle;
  m.base = map->l_addr;
  m.references = 1;
  if (facts.entry != 0) m.entry = reinterpret_cast<EntryPoint>(m.base + facts.entry);
  if (facts.rsrc_size != 0) {
    m.rsrc = reinterpret_cast<const uint8_t*>(m.base + facts.rsrc_addr);
    m.rsrc_size = facts.rsrc_size;
  }
  HMODULE hmodule = reinterpret_cast<HMODULE>(m.base);
  Modules()[m.base] = m;
  if (m.entry != nullptr && !m.entry(hmodule, DLL_PROCESS_ATTACH, nullptr)) {
    m.entry(hmodule, DLL_PROCESS_DETACH, nullptr);
    Modules().erase(m.base);
    dlclose(handle);
    return Fail(ERROR_DLL_INIT_FAILED);
  }
  return hmodule;
}

bool IsLoaded(HMODULE module) {
  std::lock_guard lock(Lock());
  return Find(module) != nullptr;
}

FARPROC Proc(HMODULE module, const char* name) {
  std::lock_guard lock(Lock());
  FileModule* m = Find(module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // An ordinal (a value below 0x10000 in place of a name) is not served.
  void* sym = name != nullptr && reinterpret_cast<uintptr_t>(name) >= 0x10000
                  ? dlsym(m->handle, name)
                  : nullptr;
  if (sym == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL Free(HMODULE module) {
  std::lock_guard lock(Lock());
  FileModule* m = Find(module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--m->references > 0) return TRUE;
  FileModule gone = *m;
  if (gone.entry != nullptr) gone.entry(module, DLL_PROCESS_DETACH, nullptr);
  Modules().erase(gone.base);
  dlclose(gone.handle);
  return TRUE;
}

BOOL DisableThreadCalls(HMODULE module) {
  std::lock_guard lock(Lock());
  FileModule* m = Find(module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  m->thread_calls_disabled = true;
  return TRUE;
}

bool FindResource(HMODULE module, WORD type, WORD id, std::span<const uint8_t>* data) {
  std::lock_guard lock(Lock());
  FileModule* m = Find(module);
  if (m == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  if (m->rsrc == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  rsrc::Missing missing;
  auto found = rsrc::Find({m->rsrc, m->rsrc_size}, type, id, &missing);
  if (!found.ok()) {
    SetLastError(missing == rsrc::Missing::kType   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : missing == rsrc::Missing::kName ? ERROR_RESOURCE_NAME_NOT_FOUND
                                                   : ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  *data = *found;
  return true;
}

}  // namespace winsim::loader

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
  return winsim::loader::DisableThreadCalls(hLibModule);
}
