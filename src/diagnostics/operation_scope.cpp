/*
 * Keeps one scope pointer per thread, null until a ScopeSwap sets it, and hands out copies that
 * can outlive that ScopeSwap.
 */
#include "diagnostics/operation_scope.hpp"

namespace tv::diagnostics {

namespace detail {
OperationScope*& scope_slot() {
  thread_local OperationScope* slot = nullptr;
  return slot;
}
}  // namespace detail

std::optional<OperationScope> current_operation_scope() {
  const OperationScope* scope = detail::scope_slot();
  if (!scope) return std::nullopt;
  return *scope;
}

}  // namespace tv::diagnostics
