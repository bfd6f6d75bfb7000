// The compiled-in front end, its generator, and the window icon.
#include <brotli/decode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/embedded_assets.h"
#include "main/window_icon.h"
#include "project/progress_blocks.h"
#include "shell/assets.h"
#include "support/file_contents.h"

namespace quillark {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Maps each regular file under root to the key an embedded asset uses: a leading slash, then the
// path relative to root with forward slashes, so "root/css/a.css" becomes "/css/a.css" on any
// platform.
std::map<std::string, fs::path> files_under(const fs::path& root) {
  std::map<std::string, fs::path> files;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files["/" + entry.path().lexically_relative(root).generic_string()] = entry.path();
    }
  }
  return files;
}

// A stream is either smaller than its file or the file stored as it is.
void expect_compressed_or_stored(std::span<const std::uint8_t> stream, const Bytes& data,
                                 const std::string& key) {
  // A stream shorter than its file counts as compressed and needs no further check.
  if (stream.size() < data.size()) return;
  // Otherwise the stream may exceed the file by at most six bytes of framing, and it must hold the
  // file's bytes in one unbroken run.
  EXPECT_LE(stream.size(), data.size() + 6) << key;
  EXPECT_NE(std::search(stream.begin(), stream.end(), data.begin(), data.end()), stream.end())
      << key << " is neither smaller nor stored raw";
}

// Checks both directions: every embedded key names a front-end file and decodes to that file's
// exact bytes, and the final set comparison shows that no front-end file was left out.
TEST(EmbeddedAssets, HoldEveryFrontEndFileWithItsExactBytes) {
  auto files = files_under(QUILLARK_FRONTEND_DIR);
  ASSERT_TRUE(files.contains("/index.html"));
  std::set<std::string> keys;
  for (const auto& asset : embedded_assets().entries()) {
    keys.insert(std::string(asset.key));
    auto file = files.find(std::string(asset.key));
    ASSERT_NE(file, files.end()) << asset.key << " is not a file of the front end";
    auto decoded = shell::decode(asset);
    ASSERT_TRUE(decoded) << asset.key;
    Bytes expected = testing::read_bytes(file->second);
    EXPECT_EQ(*decoded, expected) << asset.key;
    expect_compressed_or_stored(asset.brotli, expected, std::string(asset.key));
  }
  std::set<std::string> want;
  for (auto& [key, path] : files) want.insert(key);
  EXPECT_EQ(keys, want);
}

// Only the exact key finds an asset: no case folding, no path normalising, no trimming, no missing
// leading slash, and neither the empty key nor the bare root.
TEST(EmbeddedAssets, LookUpByExactKeyOnly) {
  const auto& table = embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  for (const char* key : {"index.html", "/INDEX.html", "/index.html/", "/./index.html",
                          "//index.html", "/index.html ", "/index.htm", "", "/"}) {
    EXPECT_EQ(table.find(key), nullptr) << key;
  }
}

// The page looks for the blocks the engine sends by their exact text, which
// its script carries as it is.
TEST(EmbeddedAssets, GiveThePageTheSpinnerBlocksThatTheEngineSends) {
  const auto* asset = embedded_assets().find("/quillark/www/wizzard.js");
  ASSERT_NE(asset, nullptr);
  auto bytes = shell::decode(*asset);
  ASSERT_TRUE(bytes);
  const std::string script(bytes->begin(), bytes->end());
  // The quotes around each block require the script to hold it as a single-quoted literal, not
  // just somewhere in its text.
  for (const char* block : {kPreparingBlock, kInstallingBlock}) {
    EXPECT_NE(script.find(std::string("'") + block + "'"), std::string::npos) << block;
  }
}

TEST(ContentTypes, FitEveryKindOfFrontEndFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/main.js", "text/javascript; charset=utf-8"},
      {"/quillark/www/styles/style.css", "text/css; charset=utf-8"},
      {"/quillark/www/images/about.svg", "image/svg+xml"},
      {"/quillark/www/fonts/Vellomark.woff2", "font/woff2"},
      {"/quillark/www/fonts/Vellomark.woff", "font/woff"},
      {"/quillark/www/fonts/Vellomark.ttf", "font/ttf"},
      {"/quillark/www/fonts/Vellomark.eot", "application/vnd.ms-fontobject"},
      {"/quillark/www/fonts/Vellomark.svg", "image/svg+xml"},
      {"/a.b/noext", "application/octet-stream"},
  };
  // The last case has a dot only in a folder name, so it finds no extension and falls back to the
  // generic binary type.
  for (auto [path, type] : cases) EXPECT_EQ(shell::content_type_for(path), type) << path;
}

// --- the generator -----------------------------------------------------------

struct Generated {
  std::string key;
  std::size_t size;
  Bytes stream;
};

// Reads back the entries of a generated table: "// KEY: N bytes" then the array.
std::vector<Generated> parse_generated(const std::string& text) {
  std::vector<Generated> out;
  std::size_t at = 0;
  // Each entry starts at a line beginning "// /"; at + 4 skips the newline, both slashes and the
  // blank, so the key keeps its leading slash.
  while ((at = text.find("\n// /", at)) != std::string::npos) {
    std::size_t line_end = text.find('\n', at + 1);
    std::string line = text.substr(at + 4, line_end - at - 4);
    // rfind takes the last ": ", so a key holding a blank such as "/a/b c/page.html" stays whole;
    // stoul then reads "5000 bytes" as 5000 and stops at the blank.
    std::size_t colon = line.rfind(": ");
    Generated g{line.substr(0, colon), std::stoul(line.substr(colon + 2)), {}};
    // The bytes are the numbers between the first opening brace after that line and the next
    // closing brace.
    std::size_t open = text.find('{', line_end), close = text.find('}', open);
    std::istringstream numbers(text.substr(open + 1, close - open - 1));
    for (unsigned v; numbers >> v;) {
      g.stream.push_back(static_cast<std::uint8_t>(v));
      numbers.ignore(1);  // the comma
    }
    out.push_back(std::move(g));
    // Searching again from the closing brace keeps the next match from landing inside the array
    // just read.
    at = close;
  }
  return out;
}

// Decodes into a buffer of exactly the declared size; a failure or a different decoded length
// gives an empty vector, which differs from any nonempty expected file.
Bytes brotli_decode(const Bytes& stream, std::size_t size) {
  Bytes out(size);
  std::size_t got = size;
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &got, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      got != size) {
    return {};
  }
  return out;
}

TEST(EmbedTool, StoresIncompressibleFilesRawInsideAValidStream) {
  // The folder is named by process id and removed first, so files left by an earlier run cannot be
  // added to the table.
  fs::path dir = fs::temp_directory_path() / ("quillark-embed-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "front" / "a" / "b c");
  // A fixed seed gives the same random bytes on every run, and so the same expected stream length
  // below.
  std::mt19937 random(7);
  Bytes noise(293756);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  // Random bytes do not compress, five thousand equal bytes do, the empty file has no content, and
  // the folder "b c" checks that a path with a blank survives.
  std::map<std::string, Bytes> files{
      {"/font.woff2", noise},
      {"/empty.txt", {}},
      {"/a/b c/page.html", Bytes(5000, 'x')},
      {"/big.bin", Bytes(noise.begin(), noise.end())},
  };
  // big.bin keeps only the first 70000 random bytes: a second incompressible file, of another
  // size.
  files["/big.bin"].resize(70000);
  std::string args;
  for (auto& [key, data] : files) {
    std::ofstream(dir / ("front" + key), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    // Each path is wrapped in single quotes so the shell passes the blank in "b c" through as part
    // of one argument.
    args += " '" + (dir / ("front" + key)).string() + "'";
  }
  std::string out = (dir / "out.cpp").string();
  std::string command = std::string(QUILLARK_EMBED_TOOL) + " assets '" + out + "' '" +
                        (dir / "front").string() + "'" + args;
  // std::system gives 0 only when the tool ran and exited with status zero.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto entries = parse_generated(testing::read_file(out));
  ASSERT_EQ(entries.size(), files.size());
  for (auto& entry : entries) {
    ASSERT_TRUE(files.contains(entry.key)) << entry.key;
    const Bytes& data = files[entry.key];
    EXPECT_EQ(entry.size, data.size());
    EXPECT_EQ(brotli_decode(entry.stream, entry.size), data) << entry.key;
  }
  auto font =
      std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.key == "/font.woff2"; });
  // One uncompressed meta-block and an empty last one: five bytes more.
  EXPECT_EQ(font->stream.size(), 293761u);
  auto page = std::find_if(entries.begin(), entries.end(),
                           [](auto& e) { return e.key == "/a/b c/page.html"; });
  // Five thousand repeated bytes must shrink below a hundred.
  EXPECT_LT(page->stream.size(), 100u);
  fs::remove_all(dir);
}

// --- icons -------------------------------------------------------------------

TEST(WindowIcon, IsThePictureOfThe32PixelImage) {
  fs::path png = fs::path(QUILLARK_RESOURCES_DIR) / "icons" / "quillark-32.png";
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  Bytes decoded;
  // Rows may be padded out to the stride, so only each row's 128 bytes (32 pixels of four bytes)
  // are copied, giving 32 × 128 = 4096 bytes in all.
  for (int y = 0; y < 32; ++y)
    decoded.insert(decoded.end(), pixels + y * stride, pixels + y * stride + 128);
  g_object_unref(pixbuf);
  auto icon = window_icon_rgba();
  EXPECT_EQ(icon.size(), 4096u);
  // The compiled-in icon must equal the decoded PNG byte for byte, in the same RGBA order.
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), decoded.begin(), decoded.end()));
}

TEST(IconGroup, HoldsTheSixPngImagesInOrder) {
  fs::path dir = fs::path(QUILLARK_RESOURCES_DIR) / "icons";
  Bytes ico = testing::read_bytes(dir / "quillark.ico");
  // Little-endian readers for the icon file's 16- and 32-bit fields.
  auto u16 = [&](std::size_t at) { return ico[at] | ico[at + 1] << 8; };
  auto u32 = [&](std::size_t at) { return static_cast<std::size_t>(u16(at) | u16(at + 2) << 16); };
  ASSERT_GE(ico.size(), 6u);
  // In the ICO header the type is at offset 2 and the image count at offset 4; one 16-byte
  // directory entry per image follows from offset 6.
  EXPECT_EQ(u16(2), 1);  // an icon
  ASSERT_EQ(u16(4), 6);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    std::size_t entry = 6 + 16 * i;
    // A width byte of 0 stands for 256 in an icon directory entry.
    EXPECT_EQ(ico[entry] == 0 ? 256 : ico[entry], sizes[i]);
    EXPECT_EQ(u16(entry + 6), 32);  // bits per pixel
    Bytes png = testing::read_bytes(dir / ("quillark-" + std::to_string(sizes[i]) + ".png"));
    // Each entry gives the image's byte size at +8 and its offset in the file at +12; the bytes
    // found there must equal the matching PNG file, so every image is stored as a PNG.
    std::size_t size = u32(entry + 8), offset = u32(entry + 12);
    ASSERT_LE(offset + size, ico.size());
    EXPECT_EQ(Bytes(ico.begin() + offset, ico.begin() + offset + size), png) << sizes[i];
  }
}

}  // namespace
}  // namespace quillark
