// The main of every test program: GoogleTest and GoogleMock as their own main runs
// them, and the exit code left for tools/wine-run (see exit_code_record.hpp).
#include <gmock/gmock.h>

#include "exit_code_record.hpp"

int main(int argc, char** argv) {
  const auto record = tv::test::take_exit_code_record();
  testing::InitGoogleMock(&argc, argv);
  const int code = RUN_ALL_TESTS();
  tv::test::write_exit_code_record(record, code);
  return code;
}
