// Ending an authorization session on a real process standing in for the worker:
// the pipe is closed first, a worker that stays is terminated with exit code 1.
#include <gtest/gtest.h>

#include <chrono>

#include "worker_stand_in.hpp"

namespace {

using namespace std::chrono_literals;
using tv::installation::AlreadyElevated;
using tv::installation::AuthorizationSession;
using tv::installation::end_authorization_session;
using Clock = std::chrono::steady_clock;

TEST(AuthorizationSession, AWorkerThatLeavesWhenItsPipeClosesIsNotTerminated) {
  auto worker = tv::test::start_stand_in_worker("pipe");
  EXPECT_FALSE(worker.exit_code().has_value());
  const auto start = Clock::now();
  end_authorization_session(AuthorizationSession(std::move(worker.session_part)));
  EXPECT_LT(Clock::now() - start, 1400ms);
  EXPECT_EQ(worker.exit_code(), 7u);
}

TEST(AuthorizationSession, AWorkerThatStaysIsTerminatedAfterItsWait) {
  auto worker = tv::test::start_stand_in_worker("linger");
  const auto start = Clock::now();
  {
    // Destroying a session ends it as end_authorization_session does.
    AuthorizationSession session(std::move(worker.session_part));
    AuthorizationSession moved = std::move(session);
  }
  EXPECT_GE(Clock::now() - start, 1400ms);
  EXPECT_EQ(worker.exit_code(), 1u);
}

TEST(AuthorizationSession, AnAlreadyElevatedSessionHasNothingToStop) {
  const auto start = Clock::now();
  end_authorization_session(AuthorizationSession(AlreadyElevated{}));
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_TRUE(AuthorizationSession(AlreadyElevated{}).already_elevated());
}

}  // namespace
