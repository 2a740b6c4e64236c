// The tests merge into a key of their own, so that no other program of the test
// prefix sees their Path values.
#include "runtime/tool_path.hpp"

namespace tv::runtime {

std::wstring_view user_environment_key() { return L"Software\\TessarinVelowynTests\\Environment"; }

}  // namespace tv::runtime
