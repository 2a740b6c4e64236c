#pragma once
// A point inside each gated command body where its own work goes, for the tests of
// the gate and the frame: a test can hold a body there, while the body holds the
// gate, and see the order in which bodies work. It exists only in the test build of
// the command layer (TV_COMMANDS_TEST_SEAM); in the product it is an inline no-op.
#include <string_view>

#ifdef TV_COMMANDS_TEST_SEAM
#include <functional>
#endif

namespace tv::app::test_seam {

#ifdef TV_COMMANDS_TEST_SEAM
using WorkHook = std::function<void(std::string_view command)>;
void set_work_hook(WorkHook hook);
void reach_work(std::string_view command);
// Makes the frame behave as if the system's random generator failed.
void set_operation_id_fails(bool fails);
bool operation_id_fails();
// Makes dispatch behave as if the system could not start the call's thread.
void set_call_thread_fails(bool fails);
bool call_thread_fails();
// Makes a gated call behave as if no memory was left for its place in the gate's queue.
void set_gate_queue_fails(bool fails);
bool gate_queue_fails();
#else
inline void reach_work(std::string_view) {}
inline bool operation_id_fails() { return false; }
inline bool call_thread_fails() { return false; }
inline bool gate_queue_fails() { return false; }
#endif

}  // namespace tv::app::test_seam
