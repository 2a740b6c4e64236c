#include <windows.h>

#include "app/startup_message_box.hpp"

namespace tv::app {

void show_message_box(const wchar_t* text, const wchar_t* caption, unsigned style) {
  // The box's result is ignored.
  (void)MessageBoxW(nullptr, text, caption, style);
}

}  // namespace tv::app
