// The resources of the built tessarin-velowyn.exe: icon group 32512 with its six
// PNG images, the version information and the application manifest; and its debug
// information, kept in a file beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;

std::filesystem::path program() { return tv::test::from_unix(tv::test::build_dir() + "/bin/tessarin-velowyn.exe"); }

// Maps the program as data and image resource, so that its resources can be read without running
// any of its code. A failed load leaves a null handle, which the tests check through get() before
// they ask for a resource.
class Module {
 public:
  Module() : handle_(LoadLibraryExW(program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Module() {
    if (handle_) FreeLibrary(handle_);
  }
  // A copy would free the same handle a second time.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  [[nodiscard]] HMODULE get() const { return handle_; }

  // Returns a copy of the bytes, so the result may outlive the module, and an empty string when
  // the resource does not exist. Note that FindResourceW takes the name before the type, the
  // reverse of this method's order.
  [[nodiscard]] std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(handle_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(handle_, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return data ? std::string(data, SizeofResource(handle_, found)) : std::string();
  }

 private:
  HMODULE handle_;
};

#pragma pack(push, 2)
// One entry of an icon group as stored in the file, 14 bytes long. The 2-byte packing is needed:
// with default alignment the structure would be padded to 16 bytes and each entry after the first
// would be read from the wrong place.
struct GroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(ExecutableResources, IconGroup32512HoldsSixPngImagesInOrder) {
  Module module;
  ASSERT_NE(module.get(), nullptr);
  const std::string group = module.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  // The group starts with three WORDs, the last of which, at offset 4, is the number of images.
  // The entries follow at offset 6, so six images make 6 + 6 * 14 = 90 bytes.
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 6);
  ASSERT_EQ(group.size(), 6 + count * sizeof(GroupEntry));
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  std::string first_image;
  for (int i = 0; i < count; ++i) {
    GroupEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupEntry), sizeof(entry));
    // A byte cannot hold 256, so the format stores that size as 0.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]);
    EXPECT_EQ(entry.bit_count, 32);
    const std::string image = module.resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    ASSERT_GE(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // PNG numbers are big-endian. The width is at 16 and the height at 20, after the 8-byte
    // signature and the length and type of the first chunk, 4 bytes each; 256 is stored as 00 00
    // 01 00.
    const auto big = [&](std::size_t at) {
      return (static_cast<unsigned char>(image[at]) << 24) | (static_cast<unsigned char>(image[at + 1]) << 16) |
             (static_cast<unsigned char>(image[at + 2]) << 8) | static_cast<unsigned char>(image[at + 3]);
    };
    EXPECT_EQ(big(16), sizes[i]);
    EXPECT_EQ(big(20), sizes[i]);
    EXPECT_EQ(image[24], 8);  // 8 bits per channel,
    EXPECT_EQ(image[25], 6);  // RGBA: 32 bits per pixel
    if (i == 0) first_image = image;
  }
  // The first image is the committed 32 x 32 icon, the source of the window icon.
  std::ifstream file(std::string(TV_ICONS) + "/32x32.png", std::ios::binary);
  EXPECT_EQ(first_image, std::string(std::istreambuf_iterator<char>(file), {}));
}

TEST(ExecutableResources, VersionInformationNamesTheProduct) {
  const std::wstring path = program().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  // Will point into block, as the strings queried below do, so block has to outlive them.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first. The upper half of the version is thus major 0, minor 1, and
  // the lower half is build 10, revision 0: together 0.1.10.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 10));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 10));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  struct Value {
    const wchar_t* name;
    const wchar_t* expected;
  };
  for (const Value& value : {Value{L"CompanyName", L"tessarin"}, Value{L"FileDescription", L"Tessarin Velowyn"},
                             Value{L"FileVersion", L"0.1.10"}, Value{L"ProductName", L"Tessarin Velowyn"},
                             Value{L"ProductVersion", L"0.1.10"}}) {
    wchar_t* text = nullptr;
    // The table's name is a language and a code page in hexadecimal: language 0 and 04b0, which is
    // 1200, Unicode. Strings stored under another language would not be found.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + value.name;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) << length;
    EXPECT_EQ(std::wstring(text), value.expected);
  }
}

TEST(ExecutableResources, ManifestOnlyAsksForCommonControlsSix) {
  Module module;
  ASSERT_NE(module.get(), nullptr);
  const std::string manifest = module.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(type="win32")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(processorArchitecture="*")"), std::string::npos);
  // The manifest must not ask for an execution level, so neither the element nor the trustInfo
  // block around it may appear.
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(manifest.find("trustInfo"), std::string::npos);
}

// The section names of a PE file (long names resolved through its string table).
std::vector<std::string> section_names(const std::string& image) {
  // The value passed in only selects the type and serves as the buffer. Copying avoids unaligned
  // access, and an offset past the end throws, which fails the test; an empty image already fails
  // at the first read.
  const auto read = [&]<typename T>(std::size_t offset, T value) {
    if (offset + sizeof value > image.size()) throw std::runtime_error("truncated image");
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
  };
  // Offset 0x3c of the file holds the position of the PE signature, whose 4 bytes come before the
  // file header.
  const std::size_t pe = read(0x3c, DWORD{});
  const auto header = read(pe + 4, IMAGE_FILE_HEADER{});
  // The string table directly follows the symbol table, whose records are 18 bytes each: 10
  // symbols at 0x1000 put it at 0x10B4.
  const std::size_t strings = header.PointerToSymbolTable + std::size_t{header.NumberOfSymbols} * 18;
  std::vector<std::string> names;
  for (WORD i = 0; i < header.NumberOfSections; ++i) {
    // The section table begins after the optional header, whose size varies and is therefore taken
    // from the file header.
    const auto section = read(pe + 4 + sizeof header + header.SizeOfOptionalHeader + i * sizeof(IMAGE_SECTION_HEADER),
                              IMAGE_SECTION_HEADER{});
    // A name of exactly 8 characters has no terminating NUL, hence the bounded length.
    std::string name(reinterpret_cast<const char*>(section.Name), strnlen(reinterpret_cast<const char*>(section.Name), 8));
    // "/4" stands for the name that starts 4 bytes into the string table.
    if (name.starts_with("/")) name = image.c_str() + strings + std::stoul(name.substr(1));
    names.push_back(name);
  }
  return names;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The .gnu_debuglink section does not start with ".debug", so the first check lets it pass. Its
// name exceeds 8 characters and is found only through the string table. In the last check the
// length 23 is the 22 characters of the file name and its closing NUL.
TEST(ExecutableFile, CarriesNoDebugInformationAndLinksTheFileThatHoldsIt) {
  const std::vector<std::string> names = section_names(file_bytes(program()));
  for (const std::string& name : names) EXPECT_FALSE(name.starts_with(".debug")) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), ".gnu_debuglink"), 1);
  const fs::path debug_file = program().parent_path() / L"tessarin-velowyn.debug";
  const std::vector<std::string> debug_names = section_names(file_bytes(debug_file));
  EXPECT_NE(std::find(debug_names.begin(), debug_names.end(), ".debug_info"), debug_names.end());
  // The link names that file (followed by its checksum).
  EXPECT_NE(file_bytes(program()).find(std::string("tessarin-velowyn.debug\0", 23)), std::string::npos);
}

}  // namespace
