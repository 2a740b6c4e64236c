// The per-thread operation scope and the work that carries a copy of it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "diagnostics/operation_scope.hpp"

namespace {

using namespace tv::diagnostics;

// Checks that an operation scope exists just while its callable runs, that an outer scope returns
// once a nested one ends, and that spawn_blocking_in_scope lends its work a copy. State is read
// through current_operation_scope, which answers an empty optional where the thread has no scope.
// Tests run in one process share this thread's slot, so the checks for no scope after a return and
// after a throw also keep one test from leaking into the next.
TEST(OperationScope, OpenedForTheWorkAndRestoredAfterwards) {
  EXPECT_FALSE(current_operation_scope().has_value());
  std::string outer_id;
  const int result = with_operation_scope("companion_inspect", [&] {
    auto scope = current_operation_scope();
    EXPECT_TRUE(scope.has_value());
    EXPECT_EQ(scope->operation, "companion_inspect");
    EXPECT_EQ(scope->operation_id.size(), 43u);
    outer_id = scope->operation_id;
    with_operation_scope("companion_launch", [&] {
      EXPECT_EQ(current_operation_scope()->operation, "companion_launch");
      // outer_id was copied out beforehand, because in here current_operation_scope answers the
      // inner scope.
      EXPECT_NE(current_operation_scope()->operation_id, outer_id);
    });
    EXPECT_EQ(current_operation_scope()->operation_id, outer_id);
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(current_operation_scope().has_value());
}

TEST(OperationScope, ClosedAlsoWhenTheWorkThrows) {
  EXPECT_THROW(with_operation_scope("companion_inspect", []() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_FALSE(current_operation_scope().has_value());
}

TEST(OperationScope, OnlyBlockingWorkStartedInScopeSeesACopy) {
  with_operation_scope("companion_inspect", [] {
    const std::string id = current_operation_scope()->operation_id;

    // The result has two layers: the expected fails if the work throws, and the optional inside is
    // what the work saw.
    auto seen = spawn_blocking_in_scope([] { return current_operation_scope(); }, "后台检查或启动任务异常");
    ASSERT_TRUE(seen.has_value());
    ASSERT_TRUE(seen->has_value());
    EXPECT_EQ((*seen)->operation_id, id);
    EXPECT_EQ((*seen)->operation, "companion_inspect");

    // A thread that the blocking work starts itself has no scope.
    auto nested = spawn_blocking_in_scope(
        [] {
          std::optional<OperationScope> inner;
          std::thread([&] { inner = current_operation_scope(); }).join();
          return inner.has_value();
        },
        "failed");
    // An expected equals false just when it holds a value and that value is false, so failed work
    // cannot pass here.
    EXPECT_EQ(nested, false);

    // Nor does a thread the command starts directly.
    bool plain_thread_has_scope = true;
    // The flag starts as true, so the thread must really have run and written false.
    std::thread([&] { plain_thread_has_scope = current_operation_scope().has_value(); }).join();
    EXPECT_FALSE(plain_thread_has_scope);

    // The copy is independent: changing it in the work leaves the caller's alone.
    auto changed = spawn_blocking_in_scope(
        [] {
          detail::scope_slot()->operation_id = "changed";
          return 0;
        },
        "failed");
    EXPECT_TRUE(changed.has_value());
    EXPECT_EQ(current_operation_scope()->operation_id, id);
  });
}

TEST(OperationScope, BlockingWorkOutsideAnyScopeHasNone) {
  auto seen = spawn_blocking_in_scope([] { return current_operation_scope().has_value(); }, "failed");
  EXPECT_EQ(seen, false);
}

TEST(OperationScope, FailedBlockingWorkGivesTheCallersText) {
  auto thrown = spawn_blocking_in_scope([]() -> int { throw std::runtime_error("boom"); }, "后台检查或启动任务异常");
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), "后台检查或启动任务异常");

  int calls = 0;
  auto done = spawn_blocking_in_scope([&] { ++calls; }, "failed");
  EXPECT_TRUE(done.has_value());
  EXPECT_EQ(calls, 1);
  // Throwing an int shows that failure handling does not depend on std::exception.
  auto void_thrown = spawn_blocking_in_scope([] { throw 1; }, "x");
  EXPECT_EQ(void_thrown.error(), "x");
}

}  // namespace
