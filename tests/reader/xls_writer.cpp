/*
 * Builds BIFF8 .xls byte streams and wraps them in a compound file for tests. The little-endian
 * encoders and record() frame every record, and the cell builders produce the bytes of a sheet's
 * body. workbookStream writes the globals, the sheet list and the shared strings, then each sheet,
 * and patches each sheet-list entry with its sheet's start offset once that offset is known.
 * compoundFile packs named streams into sectors with a FAT, a mini stream and a directory.
 * fatEntry, setFatEntry and directoryEntryOffset read that same layout back so tests can alter it.
 */
#include "tests/reader/xls_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace oq::test::xls {

// Only the low 16 bits are kept, low byte first: 0x1234 gives the bytes 0x34, 0x12.
std::string u16le(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string u32le(std::uint32_t v) { return u16le(v & 0xFFFF) + u16le(v >> 16); }
std::string f64le(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return u32le(static_cast<std::uint32_t>(bits)) + u32le(static_cast<std::uint32_t>(bits >> 32));
}

// The length field is the data size passed through u16le, and the data follows unchanged.
std::string record(std::uint16_t type, std::string_view data) {
  return u16le(type) + u16le(static_cast<std::uint32_t>(data.size())) + std::string(data);
}

namespace {

// Decodes UTF-8 by its lead byte alone and does not check continuation bytes; a sequence cut off
// by the end of the input uses only the bytes present. Code points above 0xFFFF become surrogate
// pairs: U+1F600 minus 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
std::vector<std::uint16_t> utf16(std::string_view s) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    int n;
    if (b < 0x80)
      c = b, n = 1;
    else if (b >= 0xF0)
      c = b & 0x07, n = 4;
    else if (b >= 0xE0)
      c = b & 0x0F, n = 3;
    else
      c = b & 0x1F, n = 2;
    for (int k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

// An empty string counts as Latin-1, so it is written with the narrow flag.
bool isLatin1(const std::vector<std::uint16_t>& u) {
  return std::all_of(u.begin(), u.end(), [](std::uint16_t c) { return c < 0x100; });
}

// The range from..from+n must lie inside u. In narrow mode only each unit's low byte is written.
std::string charBytes(const std::vector<std::uint16_t>& u, std::size_t from, std::size_t n, bool wide) {
  std::string out;
  for (std::size_t i = from; i < from + n; ++i) out += wide ? u16le(u[i]) : std::string(1, static_cast<char>(u[i]));
  return out;
}

// XLUnicodeString: a 16-bit (or 8-bit) count, the width flag, the characters.
std::string unicodeString(std::string_view utf8, bool shortCount = false) {
  auto u = utf16(utf8);
  bool wide = !isLatin1(u);
  // A short count keeps only the low byte of the length and is used for sheet names.
  std::string out =
      shortCount ? std::string(1, static_cast<char>(u.size())) : u16le(static_cast<std::uint32_t>(u.size()));
  out += static_cast<char>(wide ? 1 : 0);
  return out + charBytes(u, 0, u.size(), wide);
}

// The six-byte prefix shared by the cell records: row, column, then XF index, each 16 bits.
std::string cellHead(int row, int col, int xf) { return u16le(row) + u16le(col) + u16le(xf); }

}  // namespace

std::string number(int row, int col, int xf, double v) { return record(0x0203, cellHead(row, col, xf) + f64le(v)); }
std::string rk(int row, int col, int xf, std::uint32_t value) {
  return record(0x027E, cellHead(row, col, xf) + u32le(value));
}
// The record ends with the last column, firstCol + count - 1: three cells from column 2 end at 4.
std::string mulRk(int row, int firstCol, const std::vector<std::pair<int, std::uint32_t>>& cells) {
  std::string d = u16le(row) + u16le(firstCol);
  for (const auto& [xf, v] : cells) d += u16le(xf) + u32le(v);
  return record(0x00BD, d + u16le(firstCol + static_cast<int>(cells.size()) - 1));
}
std::string labelSst(int row, int col, int xf, std::uint32_t index) {
  return record(0x00FD, cellHead(row, col, xf) + u32le(index));
}
std::string label(int row, int col, int xf, std::string_view utf8) {
  return record(0x0204, cellHead(row, col, xf) + unicodeString(utf8));
}
// The value byte comes first, then a flag that is 1 for an error code and 0 for a boolean.
std::string boolErr(int row, int col, int xf, int value, bool isError) {
  return record(0x0205, cellHead(row, col, xf) + static_cast<char>(value) + static_cast<char>(isError ? 1 : 0));
}
std::string blank(int row, int col, int xf) { return record(0x0201, cellHead(row, col, xf)); }
std::string mulBlank(int row, int firstCol, const std::vector<int>& xfs) {
  std::string d = u16le(row) + u16le(firstCol);
  for (int xf : xfs) d += u16le(xf);
  return record(0x00BE, d + u16le(firstCol + static_cast<int>(xfs.size()) - 1));
}
namespace {
// Result, flags, chain cell, and a formula of one token (ptgInt 1).
std::string formulaTail() { return u16le(0) + u32le(0) + u16le(3) + std::string("\x1E\x01\x00", 3); }
}  // namespace
std::string formulaNumber(int row, int col, int xf, double v) {
  return record(0x0006, cellHead(row, col, xf) + f64le(v) + formulaTail());
}
std::string formulaSpecial(int row, int col, int xf, int kind, int value) {
  // The kind byte comes first and the value is at byte 2. The 0xFFFF in the last two bytes marks
  // the 8-byte result as something other than a double.
  std::string result = {static_cast<char>(kind), 0, static_cast<char>(value), 0, 0, 0, '\xFF', '\xFF'};
  return record(0x0006, cellHead(row, col, xf) + result + formulaTail());
}
// Kind 0 marks a text result, which the STRING record placed directly after the formula carries.
std::string formulaText(int row, int col, int xf, std::string_view utf8) {
  return formulaSpecial(row, col, xf, 0, 0) + record(0x0207, unicodeString(utf8));
}
std::string mergedCells(const std::vector<std::vector<int>>& areas) {
  std::string d = u16le(static_cast<std::uint32_t>(areas.size()));
  // Each area must hold at least four values, which are written in the order given.
  for (const auto& a : areas) d += u16le(a[0]) + u16le(a[1]) + u16le(a[2]) + u16le(a[3]);
  return record(0x00E5, d);
}

namespace {

// The shared-string table, split into CONTINUE records as its writer must: a
// string's header never split, its characters split with the width restated.
std::string sharedStrings(const Book& book) {
  // The first record begins with two 32-bit counts, both set to the number of strings.
  std::vector<std::string> recs(1, u32le(static_cast<std::uint32_t>(book.strings.size())) +
                                       u32le(static_cast<std::uint32_t>(book.strings.size())));
  const std::size_t limit = book.maxRecord;
  // Gives the bytes left in the current record. The min keeps this at zero for a record already
  // over the limit instead of wrapping.
  auto room = [&] { return limit - std::min(limit, recs.back().size()); };
  auto raw = [&](std::string bytes) {  // bytes that may run across records freely
    while (!bytes.empty()) {
      if (room() == 0) recs.emplace_back();
      std::size_t n = std::min(room(), bytes.size());
      recs.back() += bytes.substr(0, n);
      bytes.erase(0, n);
    }
  };
  for (const std::string& s : book.strings) {
    auto u = utf16(s);
    bool wide = !isLatin1(u);
    std::size_t width = wide ? 2 : 1;
    std::string head =
        u16le(static_cast<std::uint32_t>(u.size())) + static_cast<char>((wide ? 1 : 0) | (book.richRuns ? 0x0C : 0));
    if (book.richRuns) head += u16le(2) + u32le(6);
    // The header and at least one character must fit, or a new record starts, so a header is never
    // split: with a limit of 8224 and 8220 bytes used, a narrow 3-byte header plus 1 byte still
    // fits.
    if (room() < head.size() + width) recs.emplace_back();
    recs.back() += head;
    for (std::size_t at = 0; at < u.size();) {
      // Each continuation opens with a one-byte flag restating the width before any characters.
      if (room() < width) recs.emplace_back(1, static_cast<char>(wide ? 1 : 0));
      // Wide characters fill only whole units, so an odd byte of room is left unused and the next
      // character starts a new record.
      std::size_t n = std::min(u.size() - at, room() / width);
      recs.back() += charBytes(u, at, n, wide);
      at += n;
    }
    if (book.richRuns) raw(u32le(0x00010000) + u32le(0x00020001) + std::string(6, '\x07'));
  }
  // Only the first piece is an SST record (0x00FC); every later piece is a CONTINUE record
  // (0x003C).
  std::string out = record(0x00FC, recs[0]);
  for (std::size_t i = 1; i < recs.size(); ++i) out += record(0x003C, recs[i]);
  return out;
}

}  // namespace

std::string workbookStream(const Book& book) {
  std::string g = record(0x0809, u16le(0x0600) + u16le(0x0005) + u16le(0x0DBB) + u16le(0x07CC) + u32le(0) + u32le(6));
  if (book.encrypted) g += record(0x002F, u16le(1) + std::string(52, '\0'));
  g += record(0x0042, u16le(1200));
  g += record(0x0022, u16le(book.date1904 ? 1 : 0));
  for (const auto& [id, code] : book.formats) g += record(0x041E, u16le(id) + unicodeString(code));
  for (std::uint16_t f : book.xfFormats) g += record(0x00E0, u16le(0) + u16le(f) + std::string(16, '\0'));
  std::vector<std::size_t> patch;
  for (const Sheet& s : book.sheets) {
    // Points at the sheet entry's 32-bit position field, just past its 4-byte record header. The
    // field is filled in once the sheet's BOF position is known.
    patch.push_back(g.size() + 4);
    g += record(0x0085,
                u32le(0) + static_cast<char>(s.visibility) + static_cast<char>(s.type) + unicodeString(s.name, true));
  }
  g += sharedStrings(book);
  g += record(0x000A, "");
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    // The sheet's BOF is about to be written at the current end of the stream, so that position is
    // stored in its entry.
    std::string offset = u32le(static_cast<std::uint32_t>(g.size()));
    g.replace(patch[i], 4, offset);
    const Sheet& s = book.sheets[i];
    g += record(0x0809, u16le(0x0600) + u16le(s.bofType) + u16le(0x0DBB) + u16le(0x07CC) + u32le(0) + u32le(6));
    g += s.head;
    // A DIMENSIONS record with every bound zero.
    g += record(0x0200, u32le(0) + u32le(0) + u16le(0) + u16le(0) + u16le(0));
    g += s.cells;
    g += record(0x000A, "");
  }
  return g;
}

namespace {
constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;

std::uint32_t rd32(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
         static_cast<unsigned char>(s[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
// The sector size is read from the shift stored at 0x1E: 9 gives 512 and 12 gives 4096.
std::uint32_t sectorSizeOf(const std::string& f) { return 1u << (static_cast<unsigned char>(f[0x1E])); }
}  // namespace

std::string compoundFile(const std::vector<std::pair<std::string, std::string>>& streams) {
  std::size_t total = 0;
  for (const auto& s : streams) total += s.second.size();
  // Totals above 6 MiB switch to 4096-byte sectors, which keeps the FAT within the 109 header
  // slots longer.
  const std::uint32_t shift = total > (6u << 20) ? 12 : 9;
  const std::uint32_t ss = 1u << shift, per = ss / 4;
  auto sectorsFor = [&](std::size_t bytes) { return static_cast<std::uint32_t>((bytes + ss - 1) / ss); };

  // The mini stream: small streams, 64 bytes a mini sector.
  std::string mini;
  std::vector<std::uint32_t> miniFat;
  std::vector<std::uint32_t> start(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string& data = streams[i].second;
    // Streams of 4096 bytes or more get regular sectors below, and empty streams get no sectors.
    if (data.size() >= 4096 || data.empty()) continue;
    std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64),
                  n = static_cast<std::uint32_t>((data.size() + 63) / 64);
    start[i] = first;
    // Each mini chain is contiguous: a 100-byte stream starting at mini sector 3 uses two entries,
    // 4 and then the end marker.
    for (std::uint32_t k = 0; k < n; ++k) miniFat.push_back(k + 1 < n ? first + k + 1 : kEnd);
    mini += data;
    mini.resize((mini.size() + 63) / 64 * 64, '\0');
  }
  const std::uint32_t entries = static_cast<std::uint32_t>(streams.size()) + 1;
  // The directory holds one 128-byte entry per stream plus the root: two streams need 384 bytes,
  // which is one 512-byte sector.
  const std::uint32_t dirSectors = (entries * 128 + ss - 1) / ss;
  const std::uint32_t miniFatSectors = sectorsFor(miniFat.size() * 4);
  const std::uint32_t miniSectors = sectorsFor(mini.size());
  std::uint32_t data = dirSectors + miniFatSectors + miniSectors;
  for (const auto& s : streams)
    if (s.second.size() >= 4096) data += sectorsFor(s.second.size());
  std::uint32_t fatSectors = 1;
  while (fatSectors * per < fatSectors + data) ++fatSectors;
  if (fatSectors > 109) throw std::runtime_error("compound file too large for the test writer");

  std::vector<std::uint32_t> fat(fatSectors * per, kFree);
  std::uint32_t next = 0;
  // The FAT sectors are the first sectors of the file, so header slot i simply names sector i.
  for (std::uint32_t i = 0; i < fatSectors; ++i) fat[next++] = kFatSect;
  // Allocates n consecutive sectors chained in order and returns the first one, or the end marker
  // when n is zero.
  auto run = [&](std::uint32_t n) {
    std::uint32_t first = next;
    for (std::uint32_t k = 0; k < n; ++k, ++next) fat[next] = k + 1 < n ? next + 1 : kEnd;
    return n ? first : kEnd;
  };
  const std::uint32_t dirStart = run(dirSectors);
  const std::uint32_t miniFatStart = run(miniFatSectors);
  // These allocations follow the same order in which the body is appended below, so each start
  // sector matches where its bytes land.
  const std::uint32_t miniStart = run(miniSectors);
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (streams[i].second.size() >= 4096)
      start[i] = run(sectorsFor(streams[i].second.size()));
    else if (streams[i].second.empty())
      start[i] = kEnd;

  // The header fills one whole sector, so sector k begins at byte (k + 1) * ss.
  std::string file(ss, '\0');
  file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  file.replace(0x18, 4, u16le(0x3E) + u16le(shift == 12 ? 4 : 3));
  // The byte-order mark, the sector shift, and a mini sector shift of 6 (64-byte mini sectors).
  file.replace(0x1C, 6, u16le(0xFFFE) + u16le(shift) + u16le(6));
  file.replace(0x2C, 8, u32le(fatSectors) + u32le(dirStart));
  // The mini-stream cutoff of 4096, the mini FAT's start and sector count, and the end marker
  // showing there are no extra DIFAT sectors.
  file.replace(0x38, 16, u32le(4096) + u32le(miniFatStart) + u32le(miniFatSectors) + u32le(kEnd));
  file.replace(0x48, 4, u32le(0));
  for (std::uint32_t i = 0; i < 109; ++i) file.replace(0x4C + 4 * i, 4, u32le(i < fatSectors ? i : kFree));

  std::string body;
  for (std::uint32_t v : fat) body += u32le(v);
  // Names keep at most 31 UTF-16 units, and the length field counts the terminator's bytes. The
  // left sibling is always free, and only the low 32 bits of the size are written.
  auto entry = [&](std::string_view name, std::uint8_t type, std::uint32_t child, std::uint32_t right,
                   std::uint32_t first, std::uint64_t size) {
    std::string e(128, '\0');
    auto u = utf16(name);
    for (std::size_t k = 0; k < u.size() && k < 31; ++k) e.replace(2 * k, 2, u16le(u[k]));
    e.replace(64, 2, u16le(static_cast<std::uint32_t>(2 * (u.size() + 1))));
    e[66] = static_cast<char>(type);
    e[67] = 1;  // black
    e.replace(68, 12, u32le(kFree) + u32le(right) + u32le(child));
    e.replace(116, 8, u32le(first) + u32le(static_cast<std::uint32_t>(size)));
    return e;
  };
  // The root's child is entry 1, and each stream entry points right to the next, so every stream
  // hangs in one chain.
  std::string dir =
      entry("Root Entry", 5, streams.empty() ? kFree : 1, kFree, mini.empty() ? kEnd : miniStart, mini.size());
  for (std::size_t i = 0; i < streams.size(); ++i)
    dir += entry(streams[i].first, 2, kFree, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree,
                 start[i], streams[i].second.size());
  auto pad = [&](std::string s) {
    s.resize((s.size() + ss - 1) / ss * ss, '\0');
    return s;
  };
  body += pad(dir);
  std::string mf;
  for (std::uint32_t v : miniFat) mf += u32le(v);
  // Pads the mini FAT to a whole FAT sector's worth of entries with the free marker.
  for (std::size_t k = miniFat.size(); k % per; ++k) mf += u32le(kFree);
  body += pad(mf);
  body += pad(mini);
  for (const auto& s : streams)
    if (s.second.size() >= 4096) body += pad(s.second);
  return file + body;
}

// Finds the FAT sector holding the entry through the header's DIFAT slots, then reads the entry
// within it. This works only for sectors mapped by those 109 slots.
std::uint32_t fatEntry(const std::string& f, std::uint32_t sector) {
  const std::uint32_t ss = sectorSizeOf(f), per = ss / 4;
  std::uint32_t fatSector = rd32(f, 0x4C + 4 * (sector / per));
  return rd32(f, (fatSector + 1) * ss + 4 * (sector % per));
}

void setFatEntry(std::string& f, std::uint32_t sector, std::uint32_t value) {
  const std::uint32_t ss = sectorSizeOf(f), per = ss / 4;
  std::uint32_t fatSector = rd32(f, 0x4C + 4 * (sector / per));
  f.replace((fatSector + 1) * ss + 4 * (sector % per), 4, u32le(value));
}

// Follows the directory chain one sector per ss/128 entries: with 512-byte sectors, entry 5 lies
// in the second directory sector, at byte 128 of it.
std::size_t directoryEntryOffset(const std::string& f, std::uint32_t entry) {
  const std::uint32_t ss = sectorSizeOf(f);
  std::uint32_t s = rd32(f, 0x30);
  for (std::uint32_t skip = entry / (ss / 128); skip > 0; --skip) s = fatEntry(f, s);
  return (s + 1) * ss + 128 * (entry % (ss / 128));
}

}  // namespace oq::test::xls
