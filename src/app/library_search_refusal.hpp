#pragma once
// The start-up refusal of a process whose library search could not be kept to the
// system directory: going on would let a library planted in the program's folder
// load, elevated in the worker's case.
#include <string>

namespace tv::app {

// The refusal's text, with the Windows error in the form the operation log reads
// ("系统错误 n / 0xHHHHHHHH").
[[nodiscard]] std::string library_search_refusal_text(unsigned long windows_error);

}  // namespace tv::app
