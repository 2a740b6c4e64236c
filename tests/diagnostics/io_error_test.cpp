/*
 * Checks how Windows error numbers are sorted into named kinds, and that an error built from a
 * system code keeps that code while one built from a kind and a message has none.
 */
#include <gtest/gtest.h>

#include "diagnostics/io_error.hpp"

namespace {

using namespace tv::diagnostics;

TEST(IoError, WindowsCodesMapToTheirKinds) {
  // The negative entry is 0x80070005 as a signed int: an HRESULT around code 5 is not unwrapped to
  // PermissionDenied.
  const std::pair<int, std::string_view> cases[] = {
      {2, "NotFound"},          {67, "NotFound"},        {5, "PermissionDenied"}, {10013, "PermissionDenied"},
      {112, "StorageFull"},     {183, "AlreadyExists"},  {87, "InvalidInput"},    {232, "BrokenPipe"},
      {258, "TimedOut"},        {10060, "TimedOut"},     {15403, "TimedOut"},     {206, "InvalidFilename"},
      {1921, "FilesystemLoop"}, {10061, "ConnectionRefused"}, {32, "Uncategorized"}, {33, "Uncategorized"},
      {0, "Uncategorized"},     {-2147024891, "Uncategorized"},
  };
  for (auto [code, name] : cases) EXPECT_EQ(io_error_kind_name(io_error_kind_of_code(code)), name) << code;
  EXPECT_EQ(os_error(5).os_code, 5);
  EXPECT_EQ(io_error_kind_name(custom_error(IoErrorKind::WouldBlock, "Log is busy").kind), "WouldBlock");
  EXPECT_FALSE(custom_error(IoErrorKind::Other, "x").os_code.has_value());
}

}  // namespace
