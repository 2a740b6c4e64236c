// A test-only local COM server registered in the test prefix under the class of
// Windows' application activation manager, which Wine does not have. It serves one
// manager object that records what it was asked (to record.json in the folder given
// on its command line) and answers from scenario.json there: {"hresult", "process_id"}.
#include <windows.h>
#include <shobjidl.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using nlohmann::json;

constexpr CLSID manager_class = {0x45BA127D, 0x10A8, 0x46EA, {0x8A, 0xB7, 0x56, 0xEA, 0x90, 0x78, 0x94, 0x3C}};
constexpr IID manager_interface = {0x2E941141, 0x7F97, 0x4756, {0xBA, 0x1D, 0x9D, 0xEC, 0xDE, 0x89, 0x4A, 0x3D}};

std::wstring folder;
HANDLE finished = nullptr;

std::string narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

class Manager final : public IApplicationActivationManager {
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
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) SetEvent(finished);
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE ActivateApplication(LPCWSTR aumid, LPCWSTR arguments, ACTIVATEOPTIONS options, DWORD* process_id) override {
    std::ifstream scenario_file(std::filesystem::path(folder + L"\\scenario.json"));
    const json scenario = json::parse(scenario_file, nullptr, false);
    json record = {{"aumid", narrow(aumid != nullptr ? aumid : L"")},
                   {"arguments_null", arguments == nullptr},
                   {"options", static_cast<int>(options)},
                   {"server_process", GetCurrentProcessId()}};
    {
      std::ofstream out(std::filesystem::path(folder + L"\\record.json.tmp"), std::ios::binary);
      out << record.dump();
    }
    MoveFileExW((folder + L"\\record.json.tmp").c_str(), (folder + L"\\record.json").c_str(), MOVEFILE_REPLACE_EXISTING);
    *process_id = scenario.is_discarded() ? 0 : scenario.value("process_id", 0u);
    return scenario.is_discarded() ? E_FAIL : static_cast<HRESULT>(scenario.value("hresult", 0));
  }
  HRESULT STDMETHODCALLTYPE ActivateForFile(LPCWSTR, IShellItemArray*, LPCWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateForProtocol(LPCWSTR, IShellItemArray*, DWORD*) override { return E_NOTIMPL; }

 private:
  LONG references_ = 0;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return manager_.QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Manager manager_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  folder = argv[1];
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
  static Factory factory;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(manager_class, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie))) return 4;
  // One client, one object: the server ends once the client let it go (or after a
  // minute without one, so that it never outlives a failed test for long).
  WaitForSingleObject(finished, 60000);
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}
