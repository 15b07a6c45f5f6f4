// Build step: turns the pages' build output into a C++ source file that holds
// every file Brotli-compressed with its path key and exact MIME type, and the
// 32-pixel icon as RGBA pixels.
//
//   fw-embed-assets --dist DIR --icon 32x32.png --out embedded_assets_data.cpp
//
// A file whose extension has no known MIME type fails the build, so a page is
// never served under a guessed type.

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;  // "/assets/x.js"
  std::string mime;
  std::string plain;
  std::string compressed;
};

std::optional<std::string> mime_for(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto it = types.find(p.extension().string());
  if (it == types.end()) return std::nullopt;
  return it->second;
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return static_cast<bool>(in) || in.eof();
}

bool compress(const std::string& plain, bool text, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

bool read_png_rgba(const fs::path& p, std::vector<uint8_t>& rgba, uint32_t& w, uint32_t& h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, p.c_str())) {
    std::cerr << "embed: " << p << ": " << image.message << "\n";
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    std::cerr << "embed: " << p << ": " << image.message << "\n";
    png_image_free(&image);
    return false;
  }
  w = image.width;
  h = image.height;
  return true;
}

void bytes_array(std::ostream& out, const std::string& name, const uint8_t* data, size_t size) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < size; ++i) {
    if (i % 20 == 0) out << "\n   ";
    out << " " << static_cast<unsigned>(data[i]) << ",";
  }
  if (size == 0) out << "0";
  out << "\n};\n";
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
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

}  // namespace

int main(int argc, char** argv) {
  fs::path dist, icon, out_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dist")
      dist = argv[i + 1];
    else if (flag == "--icon")
      icon = argv[i + 1];
    else if (flag == "--out")
      out_path = argv[i + 1];
  }
  if (dist.empty() || icon.empty() || out_path.empty()) {
    std::cerr << "usage: fw-embed-assets --dist DIR --icon PNG --out FILE\n";
    return 2;
  }

  std::vector<Entry> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dist, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Entry e;
    e.key = "/" + fs::relative(it->path(), dist).generic_string();
    auto mime = mime_for(it->path());
    if (!mime) {
      std::cerr << "embed: no MIME type known for " << e.key << "\n";
      return 1;
    }
    e.mime = *mime;
    if (!read_file(it->path(), e.plain)) {
      std::cerr << "embed: cannot read " << it->path() << "\n";
      return 1;
    }
    bool text =
        e.mime.rfind("text/", 0) == 0 || e.mime == "application/json" || e.mime == "image/svg+xml";
    if (!compress(e.plain, text, e.compressed)) {
      std::cerr << "embed: cannot compress " << e.key << "\n";
      return 1;
    }
    entries.push_back(std::move(e));
  }
  if (ec) {
    std::cerr << "embed: cannot list " << dist << ": " << ec.message() << "\n";
    return 1;
  }
  if (entries.empty()) {
    std::cerr << "embed: " << dist << " holds no files\n";
    return 1;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
  if (!read_png_rgba(icon, rgba, width, height)) return 1;
  if (width != 32 || height != 32) {
    std::cerr << "embed: " << icon << " is " << width << "x" << height << ", not 32x32\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by fw-embed-assets from the pages' build; do not edit.\n"
      << "#include \"ui/embedded_assets.hpp\"\n\n"
      << "namespace fw::ui {\nnamespace {\n\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    bytes_array(out, "DATA" + std::to_string(i),
                reinterpret_cast<const uint8_t*>(entries[i].compressed.data()),
                entries[i].compressed.size());
  }
  bytes_array(out, "ICON", rgba.data(), rgba.size());
  out << "\nconst EmbeddedAsset ENTRIES[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << cpp_string(entries[i].key) << ", " << cpp_string(entries[i].mime)
        << ", {reinterpret_cast<const char*>(DATA" << i << "), " << entries[i].compressed.size()
        << "}, " << entries[i].plain.size() << "},\n";
  }
  // The folder is recorded relative to the generated source's folder: the
  // installed program must not carry a path of the machine that built it.
  const fs::path built_from =
      fs::absolute(dist).lexically_relative(fs::absolute(out_path).parent_path());
  out << "};\n\n}  // namespace\n\n"
      << "const EmbeddedAssetTable& embedded_asset_table() {\n"
      << "  static const EmbeddedAssetTable table{ENTRIES, "
      << cpp_string(built_from.generic_string()) << "};\n  return table;\n}\n\n"
      << "EmbeddedIcon embedded_window_icon() { return {" << width << ", " << height
      << ", {ICON, sizeof ICON}}; }\n\n"
      << "}  // namespace fw::ui\n";

  std::string text = out.str();
  fs::create_directories(out_path.parent_path(), ec);
  fs::path tmp = out_path;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) {
      std::cerr << "embed: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out_path, ec);
  if (ec) {
    std::cerr << "embed: cannot rename to " << out_path << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
