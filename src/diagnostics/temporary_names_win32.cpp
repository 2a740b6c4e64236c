/*
 * Finds the temporary folder, draws random names from the system generator, and creates and
 * deletes directories through Win32 calls. The deleting helpers report nothing: remove_entry and
 * remove_children drop the results of their calls, and remove_tree or remove_contents then looks
 * at the disk to decide the answer. RandomDirectory joins the parts, with random_letters naming
 * the directory in create and remove_tree taking it away in the destructor.
 */
#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "diagnostics/temporary_names.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::diagnostics::win32 {

std::filesystem::path temporary_folder() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up once by name, so a system without this export still loads the program and gets a
  // null pointer here.
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = get_temp_path2 ? get_temp_path2(MAX_PATH + 2, buffer) : GetTempPathW(MAX_PATH + 2, buffer);
  // On success the length leaves out the terminator; when the buffer is too small it is the size
  // needed. At most 261 characters and the terminator fit the 262 places, so a larger value means
  // the buffer holds no path.
  if (length == 0 || length > MAX_PATH + 1) return {};
  return std::filesystem::path(std::wstring(buffer, length));
}

std::optional<std::wstring> random_letters(std::size_t count) {
  static constexpr wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring text;
  // Passed-over bytes can leave a batch of 16 short, so drawing goes on until the text is full.
  // Byte 65 gives 65 % 62 = 3, the letter D.
  while (text.size() < count) {
    std::array<unsigned char, 16> bytes{};
    if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
      return std::nullopt;
    // 248 = 4 * 62: bytes above it are passed over so that every letter is as likely.
    for (const unsigned char byte : bytes)
      if (byte < 248 && text.size() < count) text.push_back(alphabet[byte % 62]);
  }
  return text;
}

std::optional<std::wstring> random_hex(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    return std::nullopt;
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  for (const unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

namespace {

// Only the two "not found" errors prove absence. Another failure, such as denied access, counts as
// still there.
bool is_gone(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes one entry that is not a plain directory, without following it: a link to
// a directory (or a junction) is removed as a directory entry, which takes the link
// and never what it points to; anything else as a file.
void remove_entry(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryW(path.c_str());
    return;
  }
  // DeleteFileW refuses a read-only file, so the attribute has to go first.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

void remove_children(const std::wstring& directory) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = directory + L"\\" + name;
    // The listing reports the entry's own attributes: a link is never entered.
    if (is_plain_directory(found.dwFileAttributes)) {
      // RemoveDirectoryW takes only empty directories, so the children go first. The search of
      // each outer level stays open during the recursion.
      remove_children(child);
      RemoveDirectoryW(child.c_str());
    } else {
      remove_entry(child, found.dwFileAttributes);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

bool is_empty_directory(const std::wstring& directory) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, 0);
  // A directory that cannot be listed counts as not empty, so remove_contents gives false for a
  // missing one, where remove_tree gives true.
  if (search == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && FindNextFileW(search, &found));
  FindClose(search);
  return empty;
}

}  // namespace

bool remove_contents(const std::wstring& directory) {
  remove_children(directory);
  return is_empty_directory(directory);
}

bool remove_tree(const std::wstring& directory) {
  // The entry's own attributes: a link in place of the tree is removed, not entered.
  const DWORD attributes = GetFileAttributesW(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return is_gone(directory);
  if (is_plain_directory(attributes)) {
    remove_children(directory);
    RemoveDirectoryW(directory.c_str());
  } else {
    remove_entry(directory, attributes);
  }
  return is_gone(directory);
}

RandomDirectory::~RandomDirectory() {
  if (path_.empty()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // At least one removal is tried, whatever the clock says; an owner going out of scope can
  // therefore block for about two seconds.
  while (!remove_tree(path_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

bool RandomDirectory::create(const std::filesystem::path& folder, std::wstring_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto letters = random_letters(6);
    if (!letters) return false;
    const std::filesystem::path candidate = folder / (std::wstring(prefix) + *letters);
    // Creation itself is the test for a free name, which leaves no gap between checking and
    // making. Only a taken name is worth another draw; other errors end the attempts.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      // Set only after success, so the destructor never deletes a directory that this object did
      // not make.
      path_ = candidate.native();
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace tv::diagnostics::win32
