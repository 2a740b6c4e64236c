#pragma once
// The handler of page calls and the frame every call runs in.
#include <string_view>

#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "shell/pending_call.hpp"

namespace tv::app {

// Matches the call's name against the ten commands, byte for byte. On a match the
// call moves into a thread of its own that runs the command's wrapper, and the call
// counts as taken; otherwise it is left untouched for the shell to reject with
// "Command <name> not found". Never waits and never answers by itself.
[[nodiscard]] bool dispatch_command(shell::PendingCall& call);

// What the call's thread runs: collects the arguments (a refusal ends the call
// before any scope or record), opens the operation scope, logs `command`
// `started`, runs the body, logs `completed` or the failure, and answers once.
// A gated command checks the window and then takes the gate; when another command
// holds it, the call waits as an entry of the gate's queue, the thread ends, and
// the rest of the call runs on a new thread once the gate passes to it.
void command_wrapper(CommandId command, shell::PendingCall call);

}  // namespace tv::app
