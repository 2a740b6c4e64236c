/*
 * Builds scopes from a random identifier and the steady clock. The name is kept as a view, so its
 * text must outlive the scope and its copies.
 */
#include "diagnostics/operation_scope.hpp"
#include "diagnostics/random_id.hpp"

namespace tv::diagnostics {

OperationScope open_operation_scope(std::string_view operation) {
  return OperationScope{random_identifier(), operation, std::chrono::steady_clock::now()};
}

std::optional<OperationScope> try_open_operation_scope(std::string_view operation) {
  std::optional<std::string> id = try_random_identifier();
  if (!id) return std::nullopt;
  return OperationScope{std::move(*id), operation, std::chrono::steady_clock::now()};
}

}  // namespace tv::diagnostics
