/*
 * Builds spreadsheet packages for the reader tests and writes them to disk. sheetXml wraps row XML
 * in a worksheet. bookParts assembles the package relationships, the workbook and each sheet into
 * a map from member name to text, and writeZip or writeZip64Streamed turn that map into a zip
 * file. TempDir gives each test a randomly named folder that its destructor deletes with its
 * contents.
 */
#include "fixture.h"

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace oq::test {

TempDir::TempDir() {
  std::random_device rd;
  // Two random numbers joined make clashes between tests running at once unlikely, and
  // create_directories does not fail if the folder already exists.
  dir_ = std::filesystem::temp_directory_path() / ("oq-reader-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string sheetXml(const std::string& rows, const std::string& tail) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") + kMainNs +
         "\"><sheetData>" + rows + "</sheetData>" + tail + "</worksheet>";
}

Parts bookParts(const std::vector<SheetFixture>& sheets, const std::string& sharedStrings, const std::string& styles,
                const std::string& workbookPr, bool strict) {
  // strict changes the workbook and relationship namespaces and the relationship type base; the
  // package relationships namespace is the same in both forms.
  const std::string relNs = strict ? kStrictRelNs : kRelNs;
  const std::string mainNs = strict ? kStrictMainNs : kMainNs;
  const std::string typeBase = strict ? "http://purl.oclc.org/ooxml/officeDocument/relationships/"
                                      : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  Parts p;
  p["_rels/.rels"] =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      typeBase + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  std::string wb = "<?xml version=\"1.0\"?><workbook xmlns=\"" + mainNs + "\" xmlns:r=\"" + relNs + "\">";
  if (!workbookPr.empty()) wb += "<workbookPr " + workbookPr + "/>";
  wb += "<sheets>";
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const SheetFixture& s = sheets[i];
    // Ids start at rId10 so they stay clear of rId2 and rId3 in the same file; the third sheet
    // gets rId12, sheetId 3 and worksheets/sheet3.xml.
    std::string id = "rId" + std::to_string(i + 10);
    // The part path is relative to xl/, so the member becomes xl/worksheets/sheet1.xml; two sheets
    // naming the same part leave only the last one's text in the map.
    std::string part = s.part.empty() ? "worksheets/sheet" + std::to_string(i + 1) + ".xml" : s.part;
    wb += "<sheet name=\"" + s.name + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + typeBase + s.kind + "\" Target=\"" + part + "\"/>";
    p["xl/" + part] = s.xml;
  }
  wb += "</sheets></workbook>";
  // An empty text leaves out both the part and its relationship.
  if (!sharedStrings.empty()) {
    rels += "<Relationship Id=\"rId2\" Type=\"" + typeBase + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    p["xl/sharedStrings.xml"] = sharedStrings;
  }
  if (!styles.empty()) {
    rels += "<Relationship Id=\"rId3\" Type=\"" + typeBase + "styles\" Target=\"styles.xml\"/>";
    p["xl/styles.xml"] = styles;
  }
  rels += "</Relationships>";
  p["xl/workbook.xml"] = wb;
  p["xl/_rels/workbook.xml.rels"] = rels;
  return p;
}

void writeZip(const std::string& path, const Parts& parts) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, text] : parts) {
    // With freep 0, libzip does not take ownership of the text, so the parts must stay alive until
    // zip_close.
    zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(src);
      // zip_discard abandons the archive without writing it.
      zip_discard(z);
      throw std::runtime_error("cannot add " + name);
    }
  }
  // On failure zip_close leaves the handle open, so it is discarded here.
  if (zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("cannot write " + path);
  }
}

namespace {

// Appends the lowest bytes of v, least significant first; put(out, 0x0102, 2) appends 0x02 then
// 0x01.
void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

void writeZip64Streamed(const std::string& path, const Parts& parts) {
  std::string out, central;
  for (const auto& [name, text] : parts) {
    // The entry's start offset goes into the central directory's zip64 extra field.
    const std::uint64_t offset = out.size();
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    put(out, 0x04034b50, 4);  // local header, sizes left for the descriptor
    put(out, 45, 2);
    put(out, 0x0008, 2);  // sizes and CRC follow the data
    put(out, 0, 2);       // stored
    put(out, 0, 2);
    put(out, 0x21, 2);
    put(out, 0, 4);
    // 0xFFFFFFFF sends the reader to the zip64 extra field for the sizes.
    put(out, 0xFFFFFFFF, 4);
    put(out, 0xFFFFFFFF, 4);
    put(out, name.size(), 2);
    // Extra length 20 is the 4-byte field header plus two 8-byte sizes, left at zero because the
    // descriptor carries the real ones.
    put(out, 20, 2);
    out += name;
    put(out, 0x0001, 2);  // zip64 extra field
    put(out, 16, 2);
    put(out, 0, 8);
    put(out, 0, 8);
    out += text;
    put(out, 0x08074b50, 4);  // data descriptor with 8-byte sizes
    put(out, crc, 4);
    put(out, text.size(), 8);
    put(out, text.size(), 8);

    put(central, 0x02014b50, 4);
    put(central, 45, 2);
    put(central, 45, 2);
    put(central, 0x0008, 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0x21, 2);
    put(central, crc, 4);
    put(central, 0xFFFFFFFF, 4);
    put(central, 0xFFFFFFFF, 4);
    put(central, name.size(), 2);
    // Extra length 28 is the 4-byte header plus uncompressed size, compressed size and offset, 8
    // bytes each.
    put(central, 28, 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0, 4);
    put(central, 0xFFFFFFFF, 4);
    central += name;
    put(central, 0x0001, 2);
    put(central, 24, 2);
    put(central, text.size(), 8);
    put(central, text.size(), 8);
    put(central, offset, 8);
  }
  // The central directory begins right after the last entry's data descriptor.
  const std::uint64_t centralAt = out.size();
  out += central;
  const std::uint64_t end64At = out.size();
  put(out, 0x06064b50, 4);  // zip64 end of central directory
  // The size of this record counted after its first 12 bytes.
  put(out, 44, 8);
  put(out, 45, 2);
  put(out, 45, 2);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, parts.size(), 8);
  put(out, parts.size(), 8);
  put(out, central.size(), 8);
  put(out, centralAt, 8);
  put(out, 0x07064b50, 4);  // its locator
  put(out, 0, 4);
  put(out, end64At, 8);
  put(out, 1, 4);
  put(out, 0x06054b50, 4);  // the classic end record, pointing on
  put(out, 0, 2);
  put(out, 0, 2);
  // Counts of 0xFFFF and offsets of 0xFFFFFFFF make readers use the zip64 record found through the
  // locator.
  put(out, 0xFFFF, 2);
  put(out, 0xFFFF, 2);
  put(out, 0xFFFFFFFF, 4);
  put(out, 0xFFFFFFFF, 4);
  put(out, 0, 2);
  writeFile(path, out);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace oq::test
