#pragma once
// Names and places of temporary files and directories: the system's temporary
// folder and random names drawn from the system's generator.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tv::diagnostics::win32 {

// The system's temporary folder with its trailing separator: GetTempPath2W where
// the system has it (a process running as SYSTEM then gets a folder of its own),
// GetTempPathW elsewhere. Empty when the folder cannot be read.
[[nodiscard]] std::filesystem::path temporary_folder();

// `count` random ASCII letters or digits, each drawn without bias; none when the
// system's generator fails.
[[nodiscard]] std::optional<std::wstring> random_letters(std::size_t count);

// `byte_count` random bytes as lower-case hexadecimal digits; none when the
// system's generator fails.
[[nodiscard]] std::optional<std::wstring> random_hex(std::size_t byte_count);

}  // namespace tv::diagnostics::win32
