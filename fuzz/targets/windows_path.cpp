// Windows paths: the splits agree with themselves, a path equals itself, the
// levels lead down to it, and the final name splits off and joins back.
#include "diagnostics/windows_path.hpp"
#include "support.hpp"

using namespace tv::diagnostics;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [first, second] = tv::fuzz::split_at_nul(tv::fuzz::text(data, size));
  const std::wstring path = tv::fuzz::wide(first);
  const std::wstring other = tv::fuzz::wide(second);

  // The results of the calls marked void are dropped: they run so that a crash on odd input shows,
  // and no particular answer is expected.
  const WindowsPath split = split_windows_path(path);
  (void)split.is_absolute();
  (void)split.root_text();
  (void)is_plain_relative(split);
  (void)final_name(path);

  const WindowsPathParts parts = parse_windows_path(path);
  check(windows_paths_equal(path, path), "a path equals itself");
  check(windows_paths_equal(path, other) == windows_paths_equal(other, path), "path equality is symmetric");
  // Checked one way only: two paths may compare equal here although their parts differ.
  if (parse_windows_path(other) == parts) check(windows_paths_equal(path, other), "equal parts are equal paths");
  (void)windows_path_root_text(parts);

  const auto levels = windows_path_levels(path);
  // An absolute path must have only absolute levels and a relative path none; an empty list
  // passes.
  for (const auto& level : levels) check(windows_path_is_absolute(level) == windows_path_is_absolute(path), "levels share the root");

  if (const auto pieces = split_final_name(path)) {
    check(!pieces->name.empty() && final_name(path) == pieces->name, "the final name is the last plain name");
    // Compared as paths, not as strings, so the joined text may be spelled differently from the
    // input as long as it counts as the same path.
    check(windows_paths_equal(join_windows_path(pieces->parent, pieces->name), path), "parent and name join back");
  }
  return 0;
}
