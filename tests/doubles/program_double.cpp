// Stand-in for the system programs the product runs (Windows PowerShell, icacls.exe)
// inside the test Wine prefix. It is installed under their names, records every
// call, and answers from a scenario that the running test wrote.
//
// The test's folder is named by the environment variable TV_DOUBLE_DIR:
//   scenario.json  rules, the first one that matches answers: by program name,
//                  text of the script or arguments ("match"), own path ("self_match"),
//                  uses so far ("max_uses"), files present or not ("when_exists",
//                  "unless_exists"); an answer may wait until a file exists
//                  ("hold_until"), leave a file behind ("touch"), read a file
//                  (its own with "{self}") as a program reads its own file and
//                  copy what it read elsewhere ("read_file": {"path", "copy_to"}),
//                  make a file read-only ("readonly": its path), litter its working
//                  directory ("litter_cwd": a read-only file and a
//                  folder holding a file; "litter_temp": the same in %TEMP%) or
//                  put a link to a directory there
//                  ("link_in_cwd": {"name", "target"})
//   calls.jsonl    one record per call, appended by this program
// Without TV_DOUBLE_DIR, or without a matching rule, it fails loudly (exit 86) so
// that a test never mistakes silence for an answer.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unix_link.hpp"

namespace {

using nlohmann::json;

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string env(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return {};
  return narrow({buffer, length});
}

std::string decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string decode_hex(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string program_name() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring name(path, length);
  if (auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) name = name.substr(slash + 1);
  if (auto dot = name.rfind(L'.'); dot != std::wstring::npos) name = name.substr(0, dot);
  for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
  return narrow(name);
}

std::string stdin_type() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(input)) {
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
  }
}

void write_all(DWORD which, std::string_view bytes) {
  HANDLE out = GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// Serialises concurrent calls of one test while the call record is read and appended.
struct FolderLock {
  HANDLE handle;
  explicit FolderLock(const std::wstring& path)
      : handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr)) {
    OVERLAPPED overlapped{};
    if (handle != INVALID_HANDLE_VALUE) LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &overlapped);
  }
  ~FolderLock() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string folder = env(L"TV_DOUBLE_DIR");
  if (folder.empty()) {
    write_all(STD_ERROR_HANDLE, "test double: TV_DOUBLE_DIR is not set\n");
    return 86;
  }
  const std::string program = program_name();

  json call;
  call["program"] = program;
  {
    wchar_t self[MAX_PATH * 4];
    call["self"] = narrow({self, GetModuleFileNameW(nullptr, self, MAX_PATH * 4)});
    // The names beside the program itself: what a program could load from its folder.
    call["own_folder"] = json::array();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(self).parent_path(), error))
      call["own_folder"].push_back(narrow(entry.path().filename().wstring()));
  }
  call["args"] = json::array();
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string arg = narrow(argv[i]);
    call["args"].push_back(arg);
    if (i + 1 < argc && _wcsicmp(argv[i], L"-EncodedCommand") == 0) {
      std::string utf16 = decode_base64(narrow(argv[i + 1]));
      std::wstring wide(utf16.size() / 2, L'\0');
      for (size_t k = 0; k < wide.size(); ++k)
        wide[k] = static_cast<wchar_t>(static_cast<unsigned char>(utf16[2 * k]) | (static_cast<unsigned char>(utf16[2 * k + 1]) << 8));
      script = narrow(wide);
    }
  }
  call["script"] = script;
  wchar_t cwd[MAX_PATH * 4];
  call["cwd"] = narrow({cwd, GetCurrentDirectoryW(MAX_PATH * 4, cwd)});
  call["stdin"] = stdin_type();
  json variables = json::object();
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (LPWCH entry = block; *entry; entry += wcslen(entry) + 1) {
      std::string line = narrow(entry);
      auto equals = line.find('=', 1);
      if (equals == std::string::npos) continue;
      std::string name = line.substr(0, equals);
      std::string upper = name;
      for (auto& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      // Also the variables that decide how Python, Node.js, npm and Git behave, so
      // that a test can see the environment a tool probe gets.
      const bool tool_setting = upper.rfind("PYTHON", 0) == 0 || upper.rfind("NODE_", 0) == 0 ||
                                upper.rfind("NPM_CONFIG_", 0) == 0 || upper.rfind("GIT_CONFIG", 0) == 0 ||
                                upper == "VIRTUAL_ENV";
      if (upper.rfind("TESSARIN_", 0) == 0 || upper == "PSMODULEPATH" || upper == "SYSTEMROOT" || upper == "WINDIR" || upper == "PATH" ||
          upper == "TEMP" || upper == "TMP" ||
          tool_setting)
        variables[name] = line.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  call["env"] = variables;

  const std::wstring wfolder = widen(folder);
  json rule;
  int rule_index = -1;
  {
    FolderLock lock(wfolder + L"\\calls.lock");
    std::vector<int> used;
    {
      std::ifstream calls(std::filesystem::path(wfolder + L"\\calls.jsonl"));
      std::string line;
      while (std::getline(calls, line)) {
        auto record = json::parse(line, nullptr, false);
        if (!record.is_discarded()) used.push_back(record.value("rule", -1));
      }
    }
    std::ifstream file(std::filesystem::path(wfolder + L"\\scenario.json"));
    json scenario = json::parse(file, nullptr, false);
    if (!scenario.is_discarded() && scenario.contains("rules")) {
      for (size_t i = 0; i < scenario["rules"].size(); ++i) {
        const json& candidate = scenario["rules"][i];
        if (candidate.contains("program") && candidate["program"].get<std::string>() != program) continue;
        // Copies of the double at several places (tool installations) answer apart.
        if (candidate.contains("self_match") &&
            call["self"].get<std::string>().find(candidate["self_match"].get<std::string>()) == std::string::npos)
          continue;
        if (candidate.contains("match") && script.find(candidate["match"].get<std::string>()) == std::string::npos) {
          bool found_in_args = false;
          for (auto& arg : call["args"]) found_in_args |= arg.get<std::string>().find(candidate["match"].get<std::string>()) != std::string::npos;
          if (!found_in_args) continue;
        }
        if (candidate.contains("max_uses") && std::count(used.begin(), used.end(), static_cast<int>(i)) >= candidate["max_uses"].get<int>()) continue;
        // State kept in files: a rule may hold only once an earlier call left a
        // file ("touch"), or only until then, so that a machine changes as it is
        // installed (the package found after Add-AppxPackage has run).
        const auto exists = [](const json& name) {
          return GetFileAttributesW(widen(name.get<std::string>()).c_str()) != INVALID_FILE_ATTRIBUTES;
        };
        if (candidate.contains("when_exists") && !exists(candidate["when_exists"])) continue;
        if (candidate.contains("unless_exists") && exists(candidate["unless_exists"])) continue;
        rule = candidate;
        rule_index = static_cast<int>(i);
        break;
      }
    }
    call["rule"] = rule_index;
    std::ofstream calls(std::filesystem::path(wfolder + L"\\calls.jsonl"), std::ios::app | std::ios::binary);
    calls << call.dump() << '\n';
  }

  if (rule_index < 0) {
    write_all(STD_ERROR_HANDLE, "test double: no scenario rule matched\n");
    return 86;
  }
  if (rule.contains("stdout")) write_all(STD_OUTPUT_HANDLE, rule["stdout"].get<std::string>());
  if (rule.contains("stdout_template")) {
    // Answers that name the copy's own place (a tool installed into a folder whose
    // name the test cannot know): {self_dir} and {self_parent} as paths, and
    // {self_dir_json} and {self_parent_json} escaped for a JSON string.
    const std::string self = call["self"].get<std::string>();
    const std::string self_dir = self.substr(0, self.find_last_of('\\'));
    const std::string self_parent = self_dir.substr(0, self_dir.find_last_of('\\'));
    const auto json_text = [](const std::string& text) {
      const std::string quoted = json(text).dump();
      return quoted.substr(1, quoted.size() - 2);
    };
    std::string text = rule["stdout_template"].get<std::string>();
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{self_dir_json}", json_text(self_dir)},
                                      {"{self_parent_json}", json_text(self_parent)},
                                      {"{self_dir}", self_dir},
                                      {"{self_parent}", self_parent}})
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    write_all(STD_OUTPUT_HANDLE, text);
  }
  if (rule.contains("stdout_hex")) write_all(STD_OUTPUT_HANDLE, decode_hex(rule["stdout_hex"].get<std::string>()));
  if (rule.contains("stdout_repeat")) {
    // {"text": "...", "count": n}: large outputs without a large scenario file.
    std::string text = rule["stdout_repeat"]["text"].get<std::string>();
    long long count = rule["stdout_repeat"]["count"].get<long long>();
    std::string chunk;
    for (int k = 0; k < 256; ++k) chunk += text;
    for (; count >= 256; count -= 256) write_all(STD_OUTPUT_HANDLE, chunk);
    for (; count > 0; --count) write_all(STD_OUTPUT_HANDLE, text);
  }
  if (rule.contains("stderr")) write_all(STD_ERROR_HANDLE, rule["stderr"].get<std::string>());
  if (rule.contains("flood_stdout_bytes")) {
    std::string chunk(64 * 1024, 'x');
    for (long long left = rule["flood_stdout_bytes"].get<long long>(); left > 0; left -= static_cast<long long>(chunk.size()))
      write_all(STD_OUTPUT_HANDLE, std::string_view(chunk).substr(0, static_cast<size_t>(std::min<long long>(left, static_cast<long long>(chunk.size())))));
  }
  // What a tool may leave in a folder: a read-only file, a folder holding a file.
  const auto litter = [](const std::filesystem::path& here) {
    std::error_code ignored;
    std::filesystem::create_directory(here / "litter", ignored);
    std::ofstream(here / "litter" / "file.txt") << "litter";
    std::ofstream(here / "readonly.txt") << "litter";
    SetFileAttributesW((here / "readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  };
  // Before any wait, so that a test can look at it while the call is held.
  if (rule.contains("litter_temp")) litter(std::filesystem::path(widen(env(L"TEMP"))));
  if (rule.contains("hold_until")) {
    // Answers only once the test lets it go (the named file exists), so that the
    // test can look at its caller while the caller waits for the answer.
    const std::wstring release = widen(rule["hold_until"].get<std::string>());
    while (GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (rule.contains("sleep_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(rule["sleep_ms"].get<long long>()));
  if (rule.contains("readonly")) {
    // A file the program under test writes next, made unwritable at this point.
    const std::wstring path = widen(rule["readonly"].get<std::string>());
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
  }
  if (rule.contains("litter_cwd")) litter(std::filesystem::path(cwd));
  if (rule.contains("read_file")) {
    // Opened as a self-extracting installer reads its own file: reading, sharing
    // reading only. What was read to the end goes to "copy_to"; a refusal fails the
    // call with its code.
    const std::string named = rule["read_file"]["path"].get<std::string>();
    const std::wstring path = named == "{self}" ? widen(call["self"].get<std::string>()) : widen(named);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      write_all(STD_ERROR_HANDLE, "test double: read_file refused, error " + std::to_string(GetLastError()) + "\n");
      return 87;
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    std::ofstream(std::filesystem::path(widen(rule["read_file"]["copy_to"].get<std::string>())), std::ios::binary) << bytes;
  }
  if (rule.contains("link_in_cwd")) {
    // Windows programs under Wine cannot make links: a Linux symbolic link, which
    // Windows programs see as a directory link, made from the Linux side.
    const std::wstring link = std::wstring(cwd) + L"\\" + widen(rule["link_in_cwd"]["name"].get<std::string>());
    const std::wstring target = widen(rule["link_in_cwd"]["target"].get<std::string>());
    tv::test::run_unix_shell("/bin/ln -s '" + tv::test::unix_path_of(target) + "' '" + tv::test::unix_path_of(link) + "'");
    WIN32_FILE_ATTRIBUTE_DATA data;
    for (int i = 0; i < 500 && !GetFileAttributesExW(link.c_str(), GetFileExInfoStandard, &data); ++i) Sleep(10);
  }
  if (rule.contains("touch")) {
    // Leaves a file behind, so that a test can tell the child ran to this point.
    std::ofstream marker(std::filesystem::path(widen(rule["touch"].get<std::string>())));
  }
  return rule.value("exit_code", 0);
}
