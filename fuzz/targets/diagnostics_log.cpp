// The diagnostics export's readers of outside text: the log files' lines, the
// access-list script's output and a path handed to the shell.
#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics_document.hpp"
#include "support.hpp"

using namespace tv::diagnostics;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = tv::fuzz::text(data, size);

  LogReading reading;
  read_log_text(text, reading);
  const std::size_t lines = reading.events.size() + reading.issues.size();
  // Even a text of a single newline must leave something behind, so no input is dropped silently.
  check(text.empty() ? lines == 0 : lines >= 1, "every line gives a record or an issue");
  // Taken first because the cap shortens the list in place. With five records, three stay and
  // `omitted` must be 2.
  const std::size_t before = reading.events.size();
  const auto omitted = keep_newest_events(reading.events, 3);
  check(reading.events.size() == std::min<std::size_t>(before, 3) && omitted == before - reading.events.size(),
        "the cap keeps the newest records and counts the rest");

  const auto security = security_from_output(std::string(text));
  check(security.is_discarded() == false, "the access-list value is always a value");

  std::wstring wide;
  // Each pair is one UTF-16 unit, low byte first: 0x41 0x00 gives "A". The bound `i + 1 < size`
  // drops an odd last byte and makes no pass on empty input.
  for (std::size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  if (const auto shell = shell_display_path(wide)) {
    check(!shell->empty() && shell->back() == L'\0', "the shell's path ends with its NUL");
    // `find` gives the first NUL, so finding it at the last position proves there is no earlier
    // one.
    check(shell->find(L'\0') == shell->size() - 1, "no NUL inside the shell's path");
    check(!shell->starts_with(LR"(\\?\)"), "no verbatim prefix reaches the shell");
  }
  return 0;
}
