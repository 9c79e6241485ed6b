// Chooses the reader for a file: by its extension first, then by its signature.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/workbook.h"
#include "engine/xlsx/xlsx_reader.h"

namespace oq {

namespace {

enum class Signature { kZip, kCompoundFile, kOther };

std::string lowerExtension(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool isOfficeOpenXmlExtension(const std::string& ext) {
  return ext == "xlsx" || ext == "xlsm" || ext == "xltx" || ext == "xltm";
}

// Whether an OLE2 compound file holds a stream named "EncryptedPackage": how an
// Office Open XML workbook is stored once a password protects it. Only the
// directory is walked; any inconsistency answers false.
bool holdsEncryptedPackage(std::ifstream& in) {
  unsigned char header[512];
  in.seekg(0);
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
  unsigned char sig[8] = {};
  in.read(reinterpret_cast<char*>(sig), sizeof sig);
  const std::streamsize got = in.gcount();
  Signature kind = Signature::kOther;
  if (got >= 4 && sig[0] == 'P' && sig[1] == 'K' && (sig[2] == 3 || sig[2] == 5 || sig[2] == 7)) kind = Signature::kZip;
  else if (got == 8 && std::memcmp(sig, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) kind = Signature::kCompoundFile;

  if (kind == Signature::kCompoundFile && holdsEncryptedPackage(in))
    throw WorkbookError(path + ": the workbook is password-protected (encrypted) and cannot be read");
  in.close();

  const std::string ext = lowerExtension(path);
  if (isOfficeOpenXmlExtension(ext)) {
    // The extension chooses the reader; a file that is no archive at all is still
    // handed to it, so that its error says what is wrong with the archive.
    if (kind != Signature::kCompoundFile) return xlsx::openXlsx(path);
    throw WorkbookError(path + ": cannot open: the file is not an Office Open XML workbook (it is an OLE2 compound file)");
  }
  if (kind == Signature::kZip) return xlsx::openXlsx(path);
  if (got == 0) throw WorkbookError(path + ": cannot open: the file is empty");
  throw WorkbookError(path + ": cannot open: not a workbook format this program reads" +
                      (ext.empty() ? std::string() : " (." + ext + ")"));
}

}  // namespace oq
