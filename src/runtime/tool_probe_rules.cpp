/*
 * Decides from text alone whether a probed tool is acceptable, and supplies the Python script and
 * the environment settings for such runs. Nothing here starts a process or touches a file. The
 * Python script and `read_python_marker` form a pair: the script prints one JSON object, and the
 * reader accepts it by its marker text and turns its keys into a `PythonMarker`. Output of the
 * wrong form gives an empty or false result, so the caller can drop the candidate.
 */
#include "runtime/tool_probe_rules.hpp"

#include <nlohmann/json.hpp>

#include "runtime/tool_records.hpp"

namespace tv::runtime {

// Looks at the start of the text only. `v20.1.0` passes for node while `v` alone does not, and
// `Python 2.7` is refused. An unknown id is refused too.
bool version_text_accepted(std::string_view id, std::string_view text) {
  if (id == "rg") return text.starts_with("ripgrep ");
  if (id == "git") return text.starts_with("git version ");
  if (id == "node") return text.size() >= 2 && text[0] == 'v' && text[1] >= '0' && text[1] <= '9';
  if (id == "python") return text.starts_with("Python 3.");
  return false;
}

std::string_view python_marker_script() {
  // `venv` is imported outside the `try`, so a Python without it fails with no JSON, while a
  // missing `ensurepip` merely leaves its flag false. That flag also needs a non-empty wheel in
  // `_bundled`. The marker text and key names must match `read_python_marker`.
  return R"(import json, sys, sysconfig, venv, importlib.util, pathlib
origins = [venv.__file__]
bootstrap = False
try:
    import ensurepip
    origins.append(ensurepip.__file__)
    bundled = pathlib.Path(ensurepip.__file__).parent / "_bundled"
    if ensurepip.version() and any(p.is_file() and p.stat().st_size > 0 for p in bundled.glob("*.whl")):
        bootstrap = True
except (ImportError, AttributeError, OSError):
    pass
spec = importlib.util.find_spec("pip")
if spec is not None and spec.origin:
    origins.append(spec.origin)
print(json.dumps({"marker": "tessarin-runtime-v1", "venv": callable(getattr(venv, "EnvBuilder", None)), "ensurepip": bootstrap, "pip": spec is not None, "scripts": sysconfig.get_path("scripts"), "origins": origins}))
)";
}

std::optional<PythonMarker> read_python_marker(std::string_view output) {
  // With exceptions off, malformed text gives a discarded value. Extra text around the object
  // makes the parse fail as well.
  const auto value = nlohmann::json::parse(output, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto marker = value.find("marker");
  if (marker == value.end() || !marker->is_string() || marker->get<std::string>() != "tessarin-runtime-v1") return std::nullopt;
  PythonMarker out;
  // A missing key and a value of another type both give no flag; the string "true" does not count
  // as true.
  const auto flag = [&](const char* key) -> std::optional<bool> {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
  };
  out.venv = flag("venv").value_or(false);
  out.ensurepip = flag("ensurepip");
  out.pip = flag("pip").value_or(false);
  if (const auto scripts = value.find("scripts"); scripts != value.end() && scripts->is_string())
    out.scripts = scripts->get<std::string>();
  // All or nothing: `["a", null]` leaves `origins` unset, which `add_python_runtime` refuses for a
  // managed copy, rather than checking a partial list.
  if (const auto origins = value.find("origins"); origins != value.end() && origins->is_array()) {
    std::vector<std::string> list;
    bool strings = true;
    for (const auto& origin : *origins) {
      if (!origin.is_string()) {
        strings = false;
        break;
      }
      list.push_back(origin.get<std::string>());
    }
    if (strings) out.origins = std::move(list);
  }
  return out;
}

// Other keys, the version included, play no part.
bool is_npm_package_json(std::string_view bytes) {
  const auto value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  const auto name = value.find("name");
  return name != value.end() && name->is_string() && name->get<std::string>() == "npm";
}

// `10.8.2` passes; empty output or a leading `v` does not.
bool npm_version_accepted(std::string_view output) { return !output.empty() && output[0] >= '0' && output[0] <= '9'; }

// These could point Python or Node.js at other modules or options, so a probe would judge the
// caller's setup instead of the tool.
const std::vector<std::wstring_view>& hermetic_removed_variables() {
  static const std::vector<std::wstring_view> names{L"PYTHONPATH", L"PYTHONHOME", L"VIRTUAL_ENV", L"NODE_OPTIONS",
                                                    L"NODE_PATH"};
  return names;
}

// The two configuration files are only named here, not created. They take the place of the user's
// own npm and Git settings.
std::vector<std::pair<std::wstring, std::wstring>> hermetic_set_variables(std::wstring_view temporary_directory) {
  return {
      {L"PYTHONNOUSERSITE", L"1"},
      {L"PYTHONDONTWRITEBYTECODE", L"1"},
      {L"npm_config_ignore_scripts", L"true"},
      {L"npm_config_update_notifier", L"false"},
      {L"npm_config_audit", L"false"},
      {L"npm_config_fund", L"false"},
      {L"npm_config_userconfig", join_path(temporary_directory, L"empty.npmrc")},
      {L"GIT_CONFIG_NOSYSTEM", L"1"},
      {L"GIT_CONFIG_GLOBAL", join_path(temporary_directory, L"empty.gitconfig")},
  };
}

}  // namespace tv::runtime
