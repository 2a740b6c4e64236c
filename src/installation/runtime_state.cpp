/*
 * Hands the shared runtime to the shell's builder and aborts the process when the builder does not
 * accept it.
 */
#include "installation/runtime_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace tv::installation {

void manage_runtime_state(shell::Builder& builder, std::shared_ptr<shutdown::Runtime> runtime) {
  if (builder.manage(std::move(runtime))) return;
  std::fputs("Tessarin Velowyn: the runtime state is already managed\n", stderr);
  std::abort();
}

}  // namespace tv::installation
