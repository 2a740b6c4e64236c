#pragma once
// A point in the loopback host right after a request's header section was parsed
// and before the host acts on it, for the tests of a connection closed to make room
// at the cap in that moment. It exists only in the test build of the host
// (TV_LOOPBACK_TEST_SEAM); in the product it is an inline no-op.
#include <string_view>

#ifdef TV_LOOPBACK_TEST_SEAM
#include <functional>
#endif

namespace tv::shell::test_seam {

#ifdef TV_LOOPBACK_TEST_SEAM
// Called on the host's network thread with the request's target; true closes the
// connection there, as the host closes the connection idle longest for a newcomer.
using HeaderHook = std::function<bool(std::string_view target)>;
void set_header_hook(HeaderHook hook);
[[nodiscard]] bool close_at_header(std::string_view target);
#else
[[nodiscard]] inline bool close_at_header(std::string_view) { return false; }
#endif

}  // namespace tv::shell::test_seam
