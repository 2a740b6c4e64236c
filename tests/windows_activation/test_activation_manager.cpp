/*
 * Replaces the COM calls of the activation with versions that a test steers and inspects. A test
 * first stores a scenario, which also clears the record; the activation then enters an apartment,
 * creates the manager, uses and releases it, and leaves the apartment, while the later steps note
 * what they saw. The test and the activation thread share scenario and record, so both are
 * accessed under one mutex. It is not recursive: code holding it must not call a function here
 * that locks it.
 */
#include "test_activation_manager.hpp"

#include <mutex>

#include "windows_activation/activation_manager_win32.hpp"

#if defined(__MINGW32__)
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
#endif

namespace {

std::mutex lock;
tv::test::ActivationScenario scenario;
tv::test::ActivationRecord record;
constexpr IID manager_interface = {0x2E941141, 0x7F97, 0x4756, {0xBA, 0x1D, 0x9D, 0xEC, 0xDE, 0x89, 0x4A, 0x3D}};

class StandInManager final : public IApplicationActivationManager {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == manager_interface) {
      *object = static_cast<IApplicationActivationManager*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because references_ is gone after the delete; the mutex is at file level and
    // outlives the object.
    const long left = --references_;
    std::lock_guard guard(lock);
    record.references_left = left;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE ActivateApplication(LPCWSTR aumid, LPCWSTR arguments, ACTIVATEOPTIONS options,
                                                DWORD* process_id) override {
    std::lock_guard guard(lock);
    ++record.activate_calls;
    record.aumid = aumid != nullptr ? aumid : L"";
    record.arguments_null = arguments == nullptr;
    record.options = static_cast<int>(options);
    *process_id = scenario.process_id;
    return static_cast<HRESULT>(scenario.activate_result);
  }
  HRESULT STDMETHODCALLTYPE ActivateForFile(LPCWSTR, IShellItemArray*, LPCWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateForProtocol(LPCWSTR, IShellItemArray*, DWORD*) override { return E_NOTIMPL; }

 private:
  // The creator owns the first reference, so one Release without an AddRef ends the object.
  long references_ = 1;
};

}  // namespace

namespace tv::test {

void set_activation_scenario(const ActivationScenario& value) {
  std::lock_guard guard(lock);
  scenario = value;
  record = {};
}

ActivationRecord activation_record() {
  std::lock_guard guard(lock);
  return record;
}

}  // namespace tv::test

namespace tv::windows_activation {

HRESULT initialize_activation_apartment() {
  {
    std::lock_guard guard(lock);
    // Returns before CoInitializeEx, so the thread has not entered COM and must not leave it.
    if (scenario.initialize_failure) return static_cast<HRESULT>(*scenario.initialize_failure);
  }
  return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void uninitialize_activation_apartment() {
  {
    std::lock_guard guard(lock);
    ++record.uninitialize_calls;
  }
  CoUninitialize();
}

HRESULT create_activation_manager(IApplicationActivationManager** manager) {
  std::lock_guard guard(lock);
  ++record.create_calls;
  // Thread name and apartment are noted before a scenario failure is returned, so failing cases
  // record them too.
  PWSTR name = nullptr;
  if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &name)) && name != nullptr) {
    record.thread_name = name;
    // The string is allocated for the caller, who has to free it.
    LocalFree(name);
  }
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  // The first single-threaded apartment of a process is reported as the main one, so both types
  // count.
  record.single_threaded = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
  if (scenario.create_failure) return static_cast<HRESULT>(*scenario.create_failure);
  *manager = scenario.create_returns_null ? nullptr : new StandInManager();
  return S_OK;
}

}  // namespace tv::windows_activation
