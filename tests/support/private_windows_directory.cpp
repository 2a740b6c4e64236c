/*
 * Redirects this program's own calls to GetWindowsDirectoryW by replacing the address in its
 * import table. The constructor finds the slot, stores the folder, keeps the earlier address,
 * writes the new one and checks the result with a real call; the destructor writes the earlier
 * address back. The folder is one variable for the whole process, so only one owner may live at a
 * time.
 */
#include "private_windows_directory.hpp"

#include <windows.h>

#include <cstring>
#include <stdexcept>

namespace tv::test {
namespace {

std::wstring private_folder;

UINT WINAPI private_windows_directory(LPWSTR buffer, UINT size) {
  const auto length = static_cast<UINT>(private_folder.size());
  // Too small a buffer gets the size needed with the terminator: for a folder of 10 characters,
  // size 10 returns 11 and copies nothing, while size 11 copies and returns 10.
  if (size <= length) return length + 1;
  std::memcpy(buffer, private_folder.c_str(), (length + 1) * sizeof(wchar_t));
  return length;
}

// The import address slot of `function` in this program's own import table.
std::uintptr_t* import_slot(const char* function) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const auto& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    // Without this table no names are left to compare, since the loader overwrites the other one
    // with addresses.
    if (library->OriginalFirstThunk == 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to read, so following AddressOfData would reach a wrong
      // address.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0)
        return reinterpret_cast<std::uintptr_t*>(&slots->u1.Function);
    }
  }
  return nullptr;
}

[[nodiscard]] bool write_slot(std::uintptr_t* slot, std::uintptr_t value) {
  DWORD earlier = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &earlier)) return false;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, earlier, &earlier);
  return true;
}

}  // namespace

PrivateWindowsDirectory::PrivateWindowsDirectory(const std::filesystem::path& folder)
    : slot_(import_slot("GetWindowsDirectoryW")) {
  if (!slot_) throw std::runtime_error("this program does not import GetWindowsDirectoryW");
  private_folder = folder.native();
  earlier_ = *slot_;
  if (!write_slot(slot_, reinterpret_cast<std::uintptr_t>(&private_windows_directory)))
    throw std::runtime_error("the import table cannot be written");
  // Through the import, as the code under test calls it (this call also makes sure
  // that every program using the stand-in imports the function).
  wchar_t answer[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(answer, MAX_PATH);
  // The length is tested first, because a folder of 260 characters returns 261 and leaves the
  // buffer unfilled. The slot is restored here since a throwing constructor never runs the
  // destructor.
  if (length >= MAX_PATH || std::wstring(answer, length) != private_folder) {
    (void)write_slot(slot_, earlier_);
    throw std::runtime_error("GetWindowsDirectoryW still gives the system's answer");
  }
}

PrivateWindowsDirectory::~PrivateWindowsDirectory() { (void)write_slot(slot_, earlier_); }

}  // namespace tv::test
