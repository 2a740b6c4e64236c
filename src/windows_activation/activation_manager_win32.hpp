#pragma once
// How the activation thread reaches COM: its apartment and the application
// activation manager (a local server of Windows). The product's definitions are in
// activation_manager_win32.cpp (library tv_activation_manager). Tests run these
// against a local server of their own registered under the manager's class; one
// test build links its own definitions instead, for the failures no server can
// produce (a failing CoInitializeEx, a success without an interface).
#include <windows.h>
#include <shobjidl.h>

namespace tv::windows_activation {

// CoInitializeEx with no reserved pointer, single-threaded apartment.
[[nodiscard]] HRESULT initialize_activation_apartment();
// Undoes a successful initialize_activation_apartment on the same thread.
void uninitialize_activation_apartment();
// CoCreateInstance of the application activation manager as a local server.
[[nodiscard]] HRESULT create_activation_manager(IApplicationActivationManager** manager);

}  // namespace tv::windows_activation
