/*
 * Wraps the COM calls of an activation: a thread enters its apartment, creates the manager, and
 * leaves the apartment after releasing the manager.
 */
#include "windows_activation/activation_manager_win32.hpp"

namespace tv::windows_activation {
namespace {

// CLSID_ApplicationActivationManager and IID_IApplicationActivationManager, spelled
// out so that no import library has to carry them.
constexpr CLSID activation_manager_class = {0x45BA127D, 0x10A8, 0x46EA, {0x8A, 0xB7, 0x56, 0xEA, 0x90, 0x78, 0x94, 0x3C}};
constexpr IID activation_manager_interface = {0x2E941141, 0x7F97, 0x4756, {0xBA, 0x1D, 0x9D, 0xEC, 0xDE, 0x89, 0x4A, 0x3D}};

}  // namespace

// S_FALSE, for an apartment already entered, is also a success and needs its own uninitialize
// call.
HRESULT initialize_activation_apartment() { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

void uninitialize_activation_apartment() { CoUninitialize(); }

HRESULT create_activation_manager(IApplicationActivationManager** manager) {
  // The cast hides the pointer's type, so the interface id must match it.
  return CoCreateInstance(activation_manager_class, nullptr, CLSCTX_LOCAL_SERVER, activation_manager_interface,
                          reinterpret_cast<void**>(manager));
}

}  // namespace tv::windows_activation
