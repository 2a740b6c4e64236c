/*
 * Checks byte by byte the buffer that rename_request_buffer builds for a Windows rename by handle:
 * a 16-byte start, a four-byte name length, then the UTF-16 name from byte 20.
 */
#include <gtest/gtest.h>

#include "config_move/rename_request.hpp"

namespace tv::config_move {
namespace {

TEST(RenameRequest, LayoutOfFileRenameInformation) {
  // "é" is one UTF-16 unit (0x00E9); "😀" two (0xD83D 0xDE00).
  const auto buffer = rename_request_buffer(u"a\u00e9\U0001F600");
  // One unit for "a", one for "é" and two for the emoji make 4 units, or 8 bytes. The length field
  // counts these bytes, not characters.
  ASSERT_EQ(buffer.size(), 20u + 8u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;  // never replace, no root
  EXPECT_EQ(buffer[16], 8);
  EXPECT_EQ(buffer[17], 0);
  EXPECT_EQ(buffer[18], 0);
  EXPECT_EQ(buffer[19], 0);
  const std::vector<unsigned char> name(buffer.begin() + 20, buffer.end());
  EXPECT_EQ(name, (std::vector<unsigned char>{'a', 0, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(RenameRequest, ShortNamesStillGetTwentyFourBytesAndLongLengthsAreLittleEndian) {
  const auto one = rename_request_buffer(u"x");
  // 20 + 2 would be 22 bytes; the buffer is padded with zeros to 24, while the length stays 2.
  ASSERT_EQ(one.size(), 24u);
  EXPECT_EQ(one[16], 2);
  EXPECT_EQ(one[20], 'x');
  EXPECT_EQ(one[21], 0);
  EXPECT_EQ(one[22], 0);
  EXPECT_EQ(one[23], 0);

  const std::u16string long_name(300, u'n');  // 600 bytes = 0x0258
  const auto long_buffer = rename_request_buffer(long_name);
  // 20 + 600 bytes, with no padding or terminating zero added.
  EXPECT_EQ(long_buffer.size(), 620u);
  EXPECT_EQ(long_buffer[16], 0x58);
  EXPECT_EQ(long_buffer[17], 0x02);
}

}  // namespace
}  // namespace tv::config_move
