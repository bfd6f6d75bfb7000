// Build-time generator of compiled-in data.
//
//   embed_assets assets OUT.cpp ROOT FILE...
//     The table `quillark::embedded_assets()`: one entry per FILE, its key the
//     path from ROOT with "/" separators and a leading "/", its value a Brotli
//     stream. A file that Brotli can't make smaller is stored raw inside a
//     valid stream (uncompressed meta-blocks, then an empty last meta-block).
//     Every stream is decoded again here and must give the file's bytes.
//
//   embed_assets blob OUT.cpp FUNCTION FILE
//     `std::span<const std::uint8_t> quillark::FUNCTION()` holding FILE's bytes.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

bool read_file(const fs::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) out_.push_back(0);
      out_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  void bytes(const std::uint8_t* data, std::size_t size) {
    align();
    out_.insert(out_.end(), data, data + size);
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  int used_ = 0;
};

// A valid Brotli stream that stores `data` as it is.
Bytes stored_stream(const Bytes& data) {
  constexpr std::size_t kMaxBlock = std::size_t{1} << 24;
  BitWriter w;
  w.put(0, 1);  // WBITS: window of 2^16 - 16 bytes
  for (std::size_t at = 0; at < data.size(); at += kMaxBlock) {
    std::size_t length = std::min(kMaxBlock, data.size() - at);
    std::uint32_t mlen = static_cast<std::uint32_t>(length - 1);
    int nibbles = mlen < (1u << 16) ? 4 : mlen < (1u << 20) ? 5 : 6;
    w.put(0, 1);            // ISLAST
    w.put(nibbles - 4, 2);  // MNIBBLES
    w.put(mlen, nibbles * 4);
    w.put(1, 1);  // ISUNCOMPRESSED
    w.bytes(data.data() + at, length);
  }
  w.put(1, 1);  // ISLAST
  w.put(1, 1);  // ISLASTEMPTY
  return w.take();
}

Bytes compressed_stream(const Bytes& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  Bytes out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), data.data(), &size, out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

bool decodes_to(const Bytes& stream, const Bytes& data) {
  Bytes out(data.size());
  std::size_t size = out.size();
  return BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) ==
             BROTLI_DECODER_RESULT_SUCCESS &&
         size == data.size() && out == data;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_array(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << "\n};\n";
}

// Writes only when the text changed, so that dependants are not rebuilt.
bool write_if_changed(const fs::path& path, const std::string& text) {
  Bytes old;
  if (read_file(path, old) && std::string(old.begin(), old.end()) == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int assets(const fs::path& out_path, const fs::path& root, std::vector<fs::path> files) {
  struct Entry {
    std::string key;
    Bytes stream;
    std::size_t size;
  };
  std::vector<Entry> entries;
  auto base = fs::absolute(root).lexically_normal();
  for (const auto& file : files) {
    Bytes data;
    if (!read_file(file, data)) {
      std::fprintf(stderr, "embed_assets: cannot read %s\n", file.c_str());
      return 1;
    }
    auto relative = fs::absolute(file).lexically_normal().lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
      std::fprintf(stderr, "embed_assets: %s is outside %s\n", file.c_str(), base.c_str());
      return 1;
    }
    Bytes stream = compressed_stream(data);
    if (stream.empty() || stream.size() >= data.size()) stream = stored_stream(data);
    if (!decodes_to(stream, data)) {
      std::fprintf(stderr, "embed_assets: the stream of %s does not decode\n", file.c_str());
      return 1;
    }
    entries.push_back({"/" + relative.generic_string(), std::move(stream), data.size()});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::ostringstream out;
  out << "// Generated by tools/embed_assets.cpp. Do not edit.\n"
         "#include \"main/embedded_assets.h\"\n\n#include <cstdint>\n\n"
         "namespace quillark {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].key << ": " << entries[i].size << " bytes\n";
    write_array(out, "kAsset" + std::to_string(i), entries[i].stream);
  }
  out << "\nconstexpr shell::EmbeddedAsset kEntries[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << cpp_string(entries[i].key) << ", {kAsset" << i << ", sizeof kAsset" << i
        << "}, " << entries[i].size << "},\n";
  }
  if (entries.empty()) out << "    {\"\", {}, 0},\n";
  out << "};\n\n}  // namespace\n\n"
         "const shell::AssetTable& embedded_assets() {\n"
         "  static constexpr shell::AssetTable kTable{std::span<const "
         "shell::EmbeddedAsset>(kEntries, "
      << entries.size()
      << ")};\n"
         "  return kTable;\n}\n\n}  // namespace quillark\n";
  return write_if_changed(out_path, out.str()) ? 0 : 1;
}

int blob(const fs::path& out_path, const std::string& function, const fs::path& file) {
  Bytes data;
  if (!read_file(file, data) || data.empty()) {
    std::fprintf(stderr, "embed_assets: cannot read %s\n", file.c_str());
    return 1;
  }
  std::ostringstream out;
  out << "// Generated by tools/embed_assets.cpp from " << file.filename().string()
      << ". Do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace quillark {\n"
         "namespace {\n";
  write_array(out, "kData", data);
  out << "}  // namespace\n\nstd::span<const std::uint8_t> " << function
      << "() { return kData; }\n\n}  // namespace quillark\n";
  return write_if_changed(out_path, out.str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "assets") {
    return assets(args[1], args[2], std::vector<fs::path>(args.begin() + 3, args.end()));
  }
  if (args.size() == 4 && args[0] == "blob") return blob(args[1], args[2], args[3]);
  std::fputs(
      "usage: embed_assets assets OUT.cpp ROOT FILE...\n"
      "       embed_assets blob OUT.cpp FUNCTION FILE\n",
      stderr);
  return 2;
}
