/*
 * Gives the download tests their archives and the contents expected of them. A fixture name
 * becomes a path, which is then either loaded whole for reading from memory or, with .json added,
 * parsed as the description of the archive. Both loaders throw when the file cannot be opened, so
 * a missing fixture stops a test instead of passing as an empty archive.
 */
#pragma once
// The archives that make_archives.py writes at build time, and what each holds.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tv::download::test {

// The failure text of a result, empty on success.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

struct ExpectedEntry {
  std::string name;
  bool directory = false;
  std::string data;
};

inline std::filesystem::path archive_fixture(const std::string& name) {
#ifdef _WIN32
  // Wine maps drive Z: to the Unix root by default, so an absolute Unix path becomes a Windows one
  // by adding the drive and turning the slashes.
  std::string windows = "Z:" + std::string(TV_ARCHIVE_FIXTURES) + "/" + name;
  for (auto& c : windows)
    if (c == '/') c = '\\';
  return std::filesystem::path(windows);
#else
  return std::filesystem::path(TV_ARCHIVE_FIXTURES) / name;
#endif
}

inline std::vector<std::byte> fixture_bytes(const std::string& name) {
  // Opened at the end so that tellg gives the size. The position has to go back to 0 before the
  // read.
  std::ifstream file(archive_fixture(name), std::ios::binary | std::ios::ate);
  if (!file) throw std::runtime_error("missing fixture " + name);
  std::vector<std::byte> bytes(static_cast<std::size_t>(file.tellg()));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline std::vector<ExpectedEntry> expected_entries(const std::string& archive) {
  std::ifstream file(archive_fixture(archive + ".json"), std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture description of " + archive);
  std::vector<ExpectedEntry> entries;
  for (const auto& item : nlohmann::json::parse(file)) {
    ExpectedEntry e{item.at("name").get<std::string>(), item.at("directory").get<bool>(), {}};
    const std::string hex = item.at("data").get<std::string>();
    // Two hex digits make one byte: "6c61" becomes "la". A single digit left at the end is ignored
    // by the loop condition.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) e.data.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace tv::download::test
