// The application's configuration as the shell receives it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <iterator>

#include "app/application_context.hpp"
#include "config/relay_endpoints.hpp"
#include "shell/assets.hpp"

namespace {

// Binary mode matters on Windows, where text mode would turn "\r\n" into "\n", a pair that the PNG
// signature itself contains. A file that cannot be opened gives an empty string, which then fails
// the checks in the decoder.
std::string read_icon(const std::string& name) {
  std::ifstream file(std::string(TV_ICONS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Reads four bytes, most significant first, so 00 00 00 20 gives 32. The casts to unsigned char
// stop bytes from 0x80 up being sign-extended where char is signed. The caller must make sure that
// at + 3 is within the string.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) | static_cast<unsigned char>(bytes[at + 3]);
}

// Decodes an 8-bit RGBA, non-interlaced PNG into rows of RGBA bytes.
std::vector<std::uint8_t> decode_rgba_png(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  // A PNG may split its compressed data over several IDAT chunks that form one zlib stream, so
  // they are joined before decompression.
  std::string idat;
  // Chunks start after the 8-byte signature, and the condition guarantees that a chunk's length
  // and type can be read.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = big_endian(png, at);
    const std::string kind = png.substr(at + 4, 4);
    if (kind == "IHDR") {
      width = big_endian(png, at + 8);
      height = big_endian(png, at + 12);
      // The chunk's data starts at + 8 with width and height, 4 bytes each, which puts the bit
      // depth at + 16, the colour type at + 17 and the interlace method at + 20.
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 6);  // RGBA
      EXPECT_EQ(png[at + 20], 0);  // not interlaced
    } else if (kind == "IDAT") {
      idat += png.substr(at + 8, length);
    }
    // The 12 bytes besides the data are length, type and checksum, 4 each. An IHDR with 13 data
    // bytes at 8 puts the next chunk at 33.
    at += 12 + length;
  }
  const std::size_t stride = std::size_t{width} * 4;
  // Each row has one filter byte ahead of its pixels: at 32 x 32 the stride is 128 and the raw
  // data 129 * 32 = 4128 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * height);
  uLongf raw_size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
  std::vector<std::uint8_t> rgba(stride * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    for (std::size_t x = 0; x < stride; ++x) {
      const int value = raw[y * (stride + 1) + 1 + x];
      // The neighbours are taken from bytes already decoded: a is the same channel one pixel to
      // the left, b the one above and c the one above left. Outside the image they count as 0.
      // This is why rows and bytes must be decoded in order.
      const int a = x >= 4 ? rgba[y * stride + x - 4] : 0;
      const int b = y > 0 ? rgba[(y - 1) * stride + x] : 0;
      const int c = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4] : 0;
      // Filter type 0 keeps this value, so its bytes are taken as stored.
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        // Paeth filter: the neighbour closest to a + b - c is used, and ties go to a, then b. With
        // a = 10, b = 20 and c = 12, p is 18 and the distances are 8, 2 and 6, so b is chosen.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // PNG filters work modulo 256: 250 + 10 gives 4.
      rgba[y * stride + x] = static_cast<std::uint8_t>((value + predictor) & 0xff);
    }
  }
  return rgba;
}

TEST(ApplicationContext, CarriesTheIdentityAndTheOneWindow) {
  const tv::shell::EmbeddedAssets no_assets{};
  const auto context = tv::app::build_application_context(no_assets);
  EXPECT_EQ(context.product_name, "Tessarin Velowyn");
  EXPECT_EQ(context.version, "0.1.10");
  EXPECT_EQ(context.identifier, "com.tessarin.velowyn");
  EXPECT_EQ(context.package.product_name, "Tessarin Velowyn");
  EXPECT_EQ(context.package.version, (tv::shell::SemanticVersion{0, 1, 10}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "Tessarin companion for Codex");

  // An ASSERT, because windows[0] below must exist.
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& window = context.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "companion.html");
  EXPECT_EQ(window.title, "Tessarin Velowyn");
  EXPECT_EQ(window.width, 720);
  EXPECT_EQ(window.height, 560);
  EXPECT_EQ(window.min_width, 640);
  EXPECT_EQ(window.min_height, 500);
  EXPECT_FALSE(window.max_width);
  EXPECT_FALSE(window.max_height);
  EXPECT_TRUE(window.centered);
  EXPECT_TRUE(window.visible && window.focused && window.resizable && window.maximizable && window.minimizable &&
              window.closable && window.decorations && window.shadow && window.file_drop);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.transparent || window.always_on_top ||
               window.always_on_bottom || window.skip_taskbar || window.content_protected || window.https_scheme);

  const auto& assets = tv::app::build_application_context(no_assets).assets;
  // Built from empty assets, the context must not add files of its own.
  EXPECT_TRUE(assets.files.empty());
}

// The expected policy takes its two relay origins from the configuration, so a changed relay
// address needs no change here, while the directives, their order and their spacing are compared
// exactly.
TEST(ApplicationContext, PolicyHasEightDirectivesWithTheRelayOrigins) {
  const std::string primary = tv::app::https_origin(tv::config::primary_relay_base_url());
  const std::string secondary = tv::app::https_origin(tv::config::secondary_relay_base_url());
  EXPECT_EQ(tv::app::content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ipc: http://ipc.localhost " + primary + " " + secondary +
                "; frame-src 'none'; object-src 'none'; base-uri 'self'");
  EXPECT_EQ(tv::app::build_application_context({}).content_security_policy, tv::app::content_security_policy());

  struct Case {
    std::string base_url;
    std::string origin;
  };
  // The path is dropped, an explicit port is kept, and an address without a path comes back whole.
  for (const auto& c : {Case{"https://api.tessarin.com/v1", "https://api.tessarin.com"},
                        Case{"https://localhost:8443/v1", "https://localhost:8443"},
                        Case{"https://relay.example", "https://relay.example"}}) {
    EXPECT_EQ(tv::app::https_origin(c.base_url), c.origin);
  }
  // Refused in turn: a scheme other than https, an empty host, user information before the host,
  // and an address with no scheme.
  for (const char* bad : {"http://api.tessarin.com/v1", "https:///v1", "https://user@host/v1", "api.tessarin.com"}) {
    EXPECT_THROW((void)tv::app::https_origin(bad), std::invalid_argument) << bad;
  }
}

TEST(ApplicationContext, IconsAndTheWindowIconFromTheCommittedImage) {
  const auto context = tv::app::build_application_context({});
  EXPECT_EQ(context.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.ico",
                                                            "icons/icon.icns"}));
  ASSERT_EQ(context.default_window_icon.width, 32u);
  ASSERT_EQ(context.default_window_icon.height, 32u);
  // 32 * 32 pixels of 4 bytes make 4096. The ASSERT also keeps the fixed indexes at the end of
  // this test in range.
  ASSERT_EQ(context.default_window_icon.rgba.size(), 4096u);
  std::uint32_t width = 0, height = 0;
  // The test decodes the committed PNG with its own decoder, so the context's pixels are compared
  // with the image file itself.
  const auto decoded = decode_rgba_png(read_icon("32x32.png"), width, height);
  EXPECT_EQ(width, 32u);
  EXPECT_EQ(height, 32u);
  EXPECT_EQ(decoded, context.default_window_icon.rgba);
  // The mark sits on an off-white square with transparent corners.
  const auto& rgba = context.default_window_icon.rgba;
  // Byte 3 is the alpha of the top left pixel.
  EXPECT_EQ(rgba[3], 0);
  // Alpha of the pixel at x = 3, y = 16: (16 * 32 + 3) * 4 + 3 = 2063. It lies near the left edge
  // at half height, where the square must be opaque.
  EXPECT_EQ(rgba[(16 * 32 + 3) * 4 + 3], 255);
}

TEST(ApplicationContext, SemanticVersionsParseStrictly) {
  EXPECT_EQ(tv::shell::parse_semantic_version("0.1.10"), (tv::shell::SemanticVersion{0, 1, 10}));
  // Covers too few and too many parts, a leading zero, a letter, empty text, an empty part, a sign
  // and a trailing space.
  for (const char* bad : {"0.1", "0.1.10.0", "01.1.1", "0.1.x", "", "0..1", "-1.0.0", "0.1.10 "}) {
    EXPECT_FALSE(tv::shell::parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
