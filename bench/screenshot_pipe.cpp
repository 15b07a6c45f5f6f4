// The agent's screenshot pipeline as a program of its own: reads a binary
// PPM (P6, 8 bits per channel), blurs it with the agent's blur and encodes it
// with the agent's JPEG encoder, as capture_monitor does with a captured
// picture. screenshot-bench runs it as a whole process beside other programs
// that do the same work, so that start-up and reading the file count for all
// of them alike.
//
//   screenshot-pipe IN.ppm OUT.jpg [QUALITY]    (default quality 70)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tracking/screenshot/blur.hpp"
#include "tracking/screenshot/jpeg.hpp"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "screenshot-pipe: %s\n", what.c_str());
  return 1;
}

// Skips white space and "#" comments between the fields of a PPM header.
void skip_blanks(std::istream& in) {
  for (int c = in.peek(); c != EOF; c = in.peek()) {
    if (c == '#') {
      std::string comment;
      std::getline(in, comment);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      in.get();
    } else {
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return fail("usage: screenshot-pipe IN.ppm OUT.jpg [QUALITY]");
  const int quality = argc == 4 ? std::atoi(argv[3]) : 70;
  if (quality < 0 || quality > 255) return fail("quality must be 0 to 255");

  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string("cannot open ") + argv[1]);
  std::string magic;
  uint32_t width = 0, height = 0, max = 0;
  in >> magic;
  skip_blanks(in);
  in >> width;
  skip_blanks(in);
  in >> height;
  skip_blanks(in);
  in >> max;
  in.get();  // the one white-space byte before the pixels
  if (!in || magic != "P6" || max != 255 || width == 0 || height == 0)
    return fail("not a binary PPM of 8 bits per channel");
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  // Not zeroed first: the read fills every byte.
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[bytes]);
  const std::span<uint8_t> rgb(pixels.get(), bytes);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(bytes)))
    return fail("the pixels end early");

  if (auto blurred = fw::screenshot::gaussian_blur_rgb(rgb, width, height); !blurred.ok())
    return fail(blurred.error().display());
  auto jpeg = fw::screenshot::encode_jpeg(rgb, width, height, static_cast<uint8_t>(quality));
  if (!jpeg.ok()) return fail(jpeg.error().display());

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(jpeg->data()),
            static_cast<std::streamsize>(jpeg->size()));
  if (!out.flush()) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
