#pragma once
// The result of an accepted tool probe.
#include <string>
#include <vector>

namespace tv::runtime {

struct ToolProbe {
  // The executable exactly as it was given to the probe.
  std::wstring executable;
  // What the tool contributes to a PATH, in order, without duplicates; its own
  // directory first.
  std::vector<std::wstring> directories;
};

}  // namespace tv::runtime
