// Draws the program's two pointer pictures and writes them in the Windows
// formats the program folder holds: HAND-M.CUR (a pointing hand, as a cursor
// file with its hotspot on the fingertip) and drag.ico (an arrow carrying a
// page, shown while an entry of the list is dragged).
// Run by the build: make_cursors <folder>.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

using Pixels = std::array<std::uint32_t, kSize * kSize>;  // 0xAARRGGBB, top row first

constexpr std::uint32_t kClear = 0x00000000;
constexpr std::uint32_t kInk = 0xFF101010;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kPaper = 0xFFF4F7F6;
constexpr std::uint32_t kTeal = 0xFF2E6F68;
constexpr std::uint32_t kLine = 0xFF8FB3AE;

// Paints a picture given as rows of characters: 'X' outline, 'o' fill,
// anything else transparent.
void paint(Pixels& px, const std::vector<const char*>& rows, int left, int top, std::uint32_t outline,
           std::uint32_t fill) {
  for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
    for (int x = 0; rows[y][x]; ++x) {
      const int px_x = left + x, px_y = top + y;
      if (px_x >= kSize || px_y >= kSize) continue;
      const char c = rows[y][x];
      if (c == 'X') px[px_y * kSize + px_x] = outline;
      if (c == 'o') px[px_y * kSize + px_x] = fill;
    }
  }
}

Pixels hand() {
  Pixels px{};
  px.fill(kClear);
  paint(px,
        {
            "     XX          ", "    XooX         ", "    XooX         ", "    XooX         ", "    XooX         ",
            "    XooXXX       ", "    XooXooXXX    ", "    XooXooXooXX  ", "    XooXooXooXoX ", "XXX XooXooXooXooX",
            "XooXXoooooooooooX", "XoooXoooooooooooX", " XooXoooooooooooX", "  XoXoooooooooooX", "  XooooooooooooX ",
            "   XoooooooooooX ", "   XooooooooooX  ", "    XoooooooooX  ", "    XoooooooooX  ", "     XoooooooX   ",
            "     XoooooooX   ", "     XXXXXXXXX   ",
        },
        6, 1, kInk, kWhite);
  return px;
}

// The fingertip: the top of the raised finger's outline.
constexpr int kHandHotspotX = 12;
constexpr int kHandHotspotY = 1;

Pixels dragPointer() {
  Pixels px{};
  px.fill(kClear);
  // The page first, so the arrow is drawn over its corner.
  paint(px,
        {
            "XXXXXXXX   ",
            "XooooooXX  ",
            "XooooooXoX ",
            "XooooooXooX",
            "XooooooXXXX",
            "XoooooooooX",
            "XoooooooooX",
            "XoooooooooX",
            "XoooooooooX",
            "XoooooooooX",
            "XoooooooooX",
            "XoooooooooX",
            "XXXXXXXXXXX",
        },
        14, 15, kTeal, kPaper);
  for (int y : {19, 21, 23, 25}) {
    for (int x = 16; x < 23; ++x) px[y * kSize + x] = kLine;
  }
  paint(px,
        {
            "X           ",
            "XX          ",
            "XoX         ",
            "XooX        ",
            "XoooX       ",
            "XooooX      ",
            "XoooooX     ",
            "XooooooX    ",
            "XoooooooX   ",
            "XooooooooX  ",
            "XoooooXXXXX ",
            "XooXooX     ",
            "XoX XooX    ",
            "XX  XooX    ",
            "X    XooX   ",
            "     XooX   ",
            "      XX    ",
        },
        1, 1, kInk, kWhite);
  return px;
}

void put16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

// One 32 x 32 picture in the icon/cursor container: a directory of one entry,
// then a 32-bit BITMAPINFOHEADER image (rows bottom first) and its 1-bit mask.
// For a cursor (type 2) the entry's two 16-bit fields after the reserved byte
// hold the hotspot; for an icon (type 1) they hold planes and bit depth.
std::vector<std::uint8_t> iconFile(const Pixels& px, int type, int field1, int field2) {
  constexpr int kMaskRow = 4;  // 32 bits, already a multiple of 4 bytes
  const std::uint32_t imageBytes = 40 + kSize * kSize * 4 + kSize * kMaskRow;

  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, type);
  put16(out, 1);
  out.push_back(kSize);
  out.push_back(kSize);
  out.push_back(0);  // colour count: not a palette picture
  out.push_back(0);
  put16(out, field1);
  put16(out, field2);
  put32(out, imageBytes);
  put32(out, 6 + 16);

  put32(out, 40);
  put32(out, kSize);
  put32(out, kSize * 2);  // picture and mask
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // no compression
  put32(out, kSize * kSize * 4 + kSize * kMaskRow);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);

  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; ++x) {
      const std::uint32_t argb = px[y * kSize + x];
      out.push_back(static_cast<std::uint8_t>(argb & 0xFF));
      out.push_back(static_cast<std::uint8_t>((argb >> 8) & 0xFF));
      out.push_back(static_cast<std::uint8_t>((argb >> 16) & 0xFF));
      out.push_back(static_cast<std::uint8_t>(argb >> 24));
    }
  }
  // Mask bit 1 = transparent, for readers that ignore the alpha channel.
  for (int y = kSize - 1; y >= 0; --y) {
    std::uint32_t bits = 0;
    for (int x = 0; x < kSize; ++x) {
      if ((px[y * kSize + x] >> 24) == 0) bits |= 0x80000000u >> x;
    }
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

bool save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "make_cursors: cannot create %s\n", path.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) std::fprintf(stderr, "make_cursors: cannot write %s\n", path.c_str());
  return written && closed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_cursors FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = save(folder + "/HAND-M.CUR", iconFile(hand(), 2, kHandHotspotX, kHandHotspotY));
  ok = save(folder + "/drag.ico", iconFile(dragPointer(), 1, 1, 32)) && ok;
  return ok ? 0 : 1;
}
