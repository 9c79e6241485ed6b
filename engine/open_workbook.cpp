// Chooses the reader for a file. The content decides: the container (zip,
// compound file, text) and what it holds; the extension only settles what the
// content leaves open (plain text is a table only as .csv or .txt). Every
// format this program reads is one row of kFormats.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "engine/workbook.h"
#include "engine/xlsb/xlsb_reader.h"
#include "engine/xlsx/xlsx_reader.h"
#include "engine/zip/zip_archive.h"

namespace oq {

namespace {

enum class Container { kZip, kCompoundFile, kOther };

std::string lowerExtension(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// What is known of the file before a reader is chosen. The zip directory is read
// at most once, and only when a row asks for it.
class Probe {
 public:
  Probe(std::string path, std::string extension, Container container, std::string head)
      : path_(std::move(path)), extension_(std::move(extension)), container_(container), head_(std::move(head)) {}

  const std::string& path() const { return path_; }
  const std::string& extension() const { return extension_; }
  Container container() const { return container_; }
  // The file's first bytes (up to 512).
  std::string_view head() const { return head_; }

  // The archive's directory; nullptr when the file is no zip or its directory
  // cannot be read (the reader that takes it then says why).
  const zip::Archive* archive() const {
    if (container_ != Container::kZip) return nullptr;
    if (!archive_) {
      try {
        archive_.emplace(std::make_unique<zip::Archive>(path_));
      } catch (const zip::ZipError&) {
        archive_.emplace(nullptr);
      }
    }
    return archive_->get();
  }

 private:
  std::string path_;
  std::string extension_;
  Container container_;
  std::string head_;
  mutable std::optional<std::unique_ptr<zip::Archive>> archive_;
};

bool isOfficeOpenXmlExtension(const std::string& ext) {
  return ext == "xlsx" || ext == "xlsm" || ext == "xltx" || ext == "xltm";
}

// Whether an OLE2 compound file holds a stream named "EncryptedPackage": how an
// Office Open XML workbook is stored once a password protects it. Only the
// directory is walked; any inconsistency answers false.
bool holdsEncryptedPackage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[512];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  auto u16 = [](const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); };
  auto u32 = [](const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  };
  std::uint32_t shift = u16(header + 0x1E);
  if (shift != 9 && shift != 12) return false;
  const std::uint32_t sectorSize = 1u << shift;
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  const std::uint64_t sectorCount = fileSize / sectorSize + 1;
  auto readSector = [&](std::uint32_t s, std::vector<unsigned char>& buf) {
    buf.resize(sectorSize);
    std::uint64_t at = (static_cast<std::uint64_t>(s) + 1) * sectorSize;
    if (s >= sectorCount || at + sectorSize > fileSize) return false;
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(buf.data()), sectorSize));
  };

  // The sectors of the allocation table, from the header and the DIFAT chain.
  std::vector<std::uint32_t> fatSectors;
  for (int i = 0; i < 109; ++i) {
    std::uint32_t s = u32(header + 0x4C + 4 * i);
    if (s < 0xFFFFFFFA) fatSectors.push_back(s);
  }
  std::vector<unsigned char> buf;
  std::uint32_t difat = u32(header + 0x44);
  for (std::uint64_t hops = 0; difat < 0xFFFFFFFA && hops < sectorCount; ++hops) {
    if (!readSector(difat, buf)) return false;
    for (std::uint32_t i = 0; i + 1 < sectorSize / 4; ++i) {
      std::uint32_t s = u32(buf.data() + 4 * i);
      if (s < 0xFFFFFFFA) fatSectors.push_back(s);
    }
    difat = u32(buf.data() + sectorSize - 4);
  }
  if (fatSectors.size() > sectorCount) return false;
  std::vector<std::uint32_t> fat;
  for (std::uint32_t s : fatSectors) {
    if (!readSector(s, buf)) return false;
    for (std::uint32_t i = 0; i < sectorSize / 4; ++i) fat.push_back(u32(buf.data() + 4 * i));
  }

  static const char16_t kName[] = u"EncryptedPackage";
  std::uint32_t dir = u32(header + 0x30);
  for (std::uint64_t hops = 0; dir < 0xFFFFFFFA && hops < sectorCount; ++hops) {
    if (!readSector(dir, buf)) return false;
    for (std::uint32_t e = 0; e + 128 <= sectorSize; e += 128) {
      const unsigned char* entry = buf.data() + e;
      std::uint32_t nameBytes = u16(entry + 64);
      if (entry[66] != 2 || nameBytes != sizeof kName) continue;  // streams only
      bool same = true;
      for (std::size_t i = 0; i + 1 < std::size(kName) && same; ++i) same = u16(entry + 2 * i) == kName[i];
      if (same) return true;
    }
    if (dir >= fat.size()) return false;
    dir = fat[dir];
  }
  return false;
}

// --- The rows' tests and openers ---------------------------------------------

// A password-protected workbook of the zip family is stored as a compound file
// holding an "EncryptedPackage" stream, whatever its extension.
bool isEncryptedPackage(const Probe& p) {
  return p.container() == Container::kCompoundFile && holdsEncryptedPackage(p.path());
}

std::unique_ptr<Workbook> refuseEncrypted(const std::string& path) {
  throw WorkbookError(path + ": the workbook is password-protected (encrypted) and cannot be read");
}

// A zip that is an Office Open XML package; under one of the family's extensions
// any zip (and any file that is no other workbook) goes to this reader, so that
// what is wrong with the archive is said.
bool isOfficeOpenXml(const Probe& p) {
  if (p.container() == Container::kZip && isOfficeOpenXmlExtension(p.extension())) return true;
  const zip::Archive* a = p.archive();
  return a && (a->contains("[Content_Types].xml") || a->contains("xl/workbook.xml") || a->contains("_rels/.rels"));
}

std::unique_ptr<Workbook> openOfficeOpenXml(const std::string& path) { return xlsx::openXlsx(path); }

// A zip holding a binary workbook part, whatever its extension; under .xlsb any
// zip goes to this reader, so that what is wrong with the archive is said.
bool isBinaryWorkbook(const Probe& p) {
  if (p.container() == Container::kZip && p.extension() == "xlsb") return true;
  const zip::Archive* a = p.archive();
  return a && a->contains("xl/workbook.bin");
}

std::unique_ptr<Workbook> openBinaryWorkbook(const std::string& path) { return xlsb::openXlsb(path); }

struct Format {
  bool (*recognise)(const Probe&);
  // Throws WorkbookError naming the file and the reason.
  std::unique_ptr<Workbook> (*open)(const std::string& path);
};

// First match wins: the more specific content tests come first.
const Format kFormats[] = {
    {isEncryptedPackage, refuseEncrypted},
    {isBinaryWorkbook, openBinaryWorkbook},
    {isOfficeOpenXml, openOfficeOpenXml},
};

// The one wording for a file no row reads.
[[noreturn]] void refuseUnknown(const Probe& p) {
  std::string what;
  if (p.head().empty()) what = "the file is empty";
  else if (p.container() == Container::kCompoundFile) what = "it is a compound document that holds no workbook";
  else if (p.container() == Container::kZip) what = "it is a zip archive that holds no workbook";
  else what = "it is not a workbook";
  throw WorkbookError(p.path() + ": cannot open: " + what + " (a format this program does not read" +
                      (p.extension().empty() ? std::string(")") : ", ." + p.extension() + ")"));
}

}  // namespace

std::unique_ptr<Workbook> openWorkbook(const std::string& path) {
  // A folder, device or pipe is no workbook; opening a pipe would wait for a writer.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_directory(status))
    throw WorkbookError(path + ": cannot open: it is a folder, not a file");
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw WorkbookError(path + ": cannot open: it is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    throw WorkbookError(path + ": cannot open the file: " + (err ? std::strerror(err) : "it cannot be read"));
  }
  std::string head(512, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  in.close();

  Container container = Container::kOther;
  if (head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && (head[2] == 3 || head[2] == 5 || head[2] == 7))
    container = Container::kZip;
  else if (head.size() >= 8 && head.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0)
    container = Container::kCompoundFile;

  const Probe probe(path, lowerExtension(path), container, std::move(head));
  for (const Format& f : kFormats)
    if (f.recognise(probe)) return f.open(path);
  refuseUnknown(probe);
}

}  // namespace oq
