#pragma once
// The modal message box of a start-up failure: no owner window, the given text and
// caption, the given style; returns when the user closes it. The program links the
// Windows box (startup_message_box_win32.cpp); the test build of the program links
// a recorder in its place, so that tests replace only the box.
namespace tv::app {

void show_message_box(const wchar_t* text, const wchar_t* caption, unsigned style);

}  // namespace tv::app
