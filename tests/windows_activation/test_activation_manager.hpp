#pragma once
// The test build's activation manager: the activation thread's COM calls answer
// from what the test set, and an in-process manager object records what it was
// asked. It serves what a local server cannot: a failing CoInitializeEx, a success
// without an interface, and a look at the thread and its apartment.
#include <cstdint>
#include <optional>
#include <string>

namespace tv::test {

struct ActivationScenario {
  std::optional<std::int32_t> initialize_failure;  // else the real CoInitializeEx
  std::optional<std::int32_t> create_failure;      // else the stand-in manager
  bool create_returns_null = false;
  std::int32_t activate_result = 0;
  std::uint32_t process_id = 0;
};

struct ActivationRecord {
  int create_calls = 0;
  int activate_calls = 0;
  std::wstring aumid;
  bool arguments_null = false;
  int options = -1;
  std::wstring thread_name;     // of the thread that asked for the manager
  bool single_threaded = false;  // its apartment
  long references_left = -1;     // the stand-in's count once the caller let it go
  int uninitialize_calls = 0;
};

void set_activation_scenario(const ActivationScenario& scenario);
[[nodiscard]] ActivationRecord activation_record();

}  // namespace tv::test
