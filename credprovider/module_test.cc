// The module as Windows loads it: its file's exports and imports, LoadLibraryExW with the
// entry point's notifications, the class factory through GetProcAddress, the tile image from
// its resources, and the unload. This test is a module host: it links no credential provider
// code of its own, only winsim, whole and exported.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/utf.h"
#include "platform/win32.h"
#include "winsim/gdi/api.h"
#include "winsim/process/process.h"
#include "winsim/testing/temp_machine.h"

namespace {

const CLSID kProvider = {0x9AF332A3, 0x53CB, 0x4400, {0xA1, 0x16, 0x86, 0xF6, 0x95, 0x85, 0x98, 0x8C}};

struct DynamicSymbols {
  std::set<std::string> defined, undefined;
};

// The dynamic symbol table of an ELF shared object.
DynamicSymbols ReadDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
  DynamicSymbols out;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    if (sections[i].sh_link >= eh->e_shnum) continue;
    const char* names = file.data() + sections[sections[i].sh_link].sh_offset;
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t s = 1; s < count; ++s) {
      std::string name = names + syms[s].st_name;
      if (name.empty()) continue;
      if (syms[s].st_shndx == SHN_UNDEF) {
        out.undefined.insert(name);
      } else if (ELF64_ST_BIND(syms[s].st_info) != STB_LOCAL) {
        out.defined.insert(name);
      }
    }
  }
  return out;
}

TEST(Module, ExportsTheTwoComFunctionsAndImportsOnlyWindowsAndTheRuntime) {
  DynamicSymbols syms = ReadDynamicSymbols(LUMBRICON_MODULE);
  EXPECT_EQ(syms.defined, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
  EXPECT_TRUE(syms.undefined.count("CoTaskMemAlloc"));
  EXPECT_TRUE(syms.undefined.count("LsaLogonUser"));
  for (const std::string& name : syms.undefined) {
    for (const char* ours : {"4core", "8platform", "8settings", "6winsim", "5agent"}) {
      EXPECT_EQ(name.find(ours), std::string::npos) << name;
    }
  }
}

TEST(Module, LoadsCreatesShowsItsImageAndUnloads) {
  winsim::testing::TempMachine machine;
  WString path = core::Utf8ToUtf16(winsim::WindowsPathForLinuxPath(LUMBRICON_MODULE));
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
  ASSERT_NE(module, nullptr) << GetLastError();
  // A second load takes another reference to the same image.
  HMODULE again = LoadLibraryExW(path.c_str(), nullptr, 0);
  EXPECT_EQ(again, module);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  auto can_unload = reinterpret_cast<CanUnload>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(can_unload, nullptr);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(kProvider, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ICredentialProvider* provider = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProvider,
                                    reinterpret_cast<void**>(&provider)),
            S_OK);
  factory->Release();
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  ICredentialProviderCredential* tile = nullptr;
  ASSERT_EQ(provider->GetCredentialAt(0, &tile), S_OK);
  HBITMAP bitmap = nullptr;
  EXPECT_EQ(tile->GetBitmapValue(1, &bitmap), E_INVALIDARG);
  ASSERT_EQ(tile->GetBitmapValue(0, &bitmap), S_OK);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 192);
  EXPECT_EQ(info.bmHeight, 192);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(winsim::gdi::LiveBitmaps(), 0u);
  EXPECT_EQ(can_unload(), S_FALSE);
  tile->Release();
  provider->Release();
  EXPECT_EQ(can_unload(), S_OK);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetProcAddress(module, "DllGetClassObject"), nullptr);
}

TEST(Module, ResourcesThatAreNotThere) {
  winsim::testing::TempMachine machine;
  WString path = core::Utf8ToUtf16(winsim::WindowsPathForLinuxPath(LUMBRICON_MODULE));
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadBitmapW(module, MAKEINTRESOURCEW(102)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadBitmapW(module, WSTR("TILE")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(101)), nullptr);
  EXPECT_EQ(LoadBitmapW(LoadLibraryW(WSTR("kernel32.dll")), MAKEINTRESOURCEW(101)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  EXPECT_EQ(GetObjectW(nullptr, sizeof(BITMAP), nullptr), 0);
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_TRUE(FreeLibrary(module));
  // A file that is no module.
  EXPECT_EQ(LoadLibraryExW(WSTR("Z:\\etc\\hostname"), nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(LoadLibraryExW(WSTR("C:\\nowhere\\lumbricon.dll"), nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
