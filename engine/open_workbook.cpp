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

#include "engine/byte_order.h"
#include "engine/cfb/compound_file.h"
#include "engine/csv/csv_reader.h"
#include "engine/ods/ods_reader.h"
#include "engine/workbook.h"
#include "engine/xls/xls_reader.h"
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

  // The compound file's directory, read at most once; nullptr when the file is
  // no compound file or its directory is damaged.
  const cfb::CompoundFile* compound() const {
    if (container_ != Container::kCompoundFile) return nullptr;
    if (!compound_) {
      try {
        compound_.emplace(cfb::CompoundFile::open(path_));
      } catch (const cfb::CfbError&) {
        compound_.emplace(nullptr);
      }
    }
    return compound_->get();
  }

 private:
  std::string path_;
  std::string extension_;
  Container container_;
  std::string head_;
  mutable std::optional<std::unique_ptr<zip::Archive>> archive_;
  mutable std::optional<std::unique_ptr<cfb::CompoundFile>> compound_;
};

bool isOfficeOpenXmlExtension(const std::string& ext) {
  return ext == "xlsx" || ext == "xlsm" || ext == "xltx" || ext == "xltm";
}

// --- The rows' tests and openers ---------------------------------------------

// A password-protected workbook of the zip family is stored as a compound file
// holding an "EncryptedPackage" stream, whatever its extension.
bool isEncryptedPackage(const Probe& p) {
  const cfb::CompoundFile* cf = p.compound();
  return cf && cf->hasStream("EncryptedPackage");
}

std::unique_ptr<Workbook> refuseEncrypted(const std::string& path) {
  throw WorkbookError(xls::passwordProtectedMessage(path));
}

// A compound file holding a "Workbook" (BIFF8) or "Book" (BIFF5/7) stream, or
// one too damaged to tell (the reader says what is wrong); or a bare BIFF record
// stream, which begins with a BOF record of any version.
bool isXls(const Probe& p) {
  if (p.container() == Container::kCompoundFile) {
    const cfb::CompoundFile* cf = p.compound();
    return !cf || cf->hasStream("Workbook") || cf->hasStream("Book");
  }
  std::string_view h = p.head();
  if (p.container() != Container::kOther || h.size() < 8 || h[0] != 0x09) return false;
  const unsigned version = le16(h.data()) >> 8, length = le16(h.data() + 2), kind = le16(h.data() + 6);
  return (version == 0 || version == 2 || version == 4 || version == 8) && length >= 4 && length <= 32 &&
         (kind == 0x05 || kind == 0x10 || kind == 0x20 || kind == 0x40 || kind == 0x100);
}

std::unique_ptr<Workbook> openXls(const std::string& path) { return xls::openXls(path); }

// A zip that is an Office Open XML package; under one of the family's extensions
// any zip goes to this reader, so that what is wrong with the archive is said.
bool isOfficeOpenXml(const Probe& p) {
  if (p.container() == Container::kZip && isOfficeOpenXmlExtension(p.extension())) return true;
  const zip::Archive* a = p.archive();
  return a && (a->contains("[Content_Types].xml") || a->contains("xl/workbook.xml") || a->contains("_rels/.rels"));
}

std::unique_ptr<Workbook> openOfficeOpenXml(const std::string& path) { return xlsx::openXlsx(path); }

// A zip whose "mimetype" member names an OpenDocument spreadsheet (or its
// template), whatever the file is called.
bool isOpenDocumentPackage(const Probe& p) {
  const zip::Archive* a = p.archive();
  if (!a || !a->contains("mimetype")) return false;
  try {
    return a->read("mimetype", 256).view().starts_with(ods::kSpreadsheetMediaType);
  } catch (const zip::ZipError&) {
    return false;
  }
}

// Without that member: any zip named .ods or .ots, and the flat XML form, by its
// root element or its .fods name, so that what is wrong with it is said.
bool isOpenDocument(const Probe& p) {
  const std::string& ext = p.extension();
  if (p.container() == Container::kZip) return ext == "ods" || ext == "ots";
  if (p.container() != Container::kOther) return false;
  if (ext == "fods" || ext == "fots") return true;
  const std::string_view head = p.head();
  for (std::size_t at = head.find("<office:document"); at != std::string_view::npos;
       at = head.find("<office:document", at + 1)) {
    const std::size_t after = at + std::string_view("<office:document").size();
    if (after < head.size() && std::string_view(" \t\r\n>").find(head[after]) != std::string_view::npos) return true;
  }
  return false;
}

std::unique_ptr<Workbook> openOpenDocument(const std::string& path) { return ods::openOds(path); }

// Plain text is a table only when its name says so.
bool isTextTable(const Probe& p) {
  return p.container() == Container::kOther && (p.extension() == "csv" || p.extension() == "txt");
}

std::unique_ptr<Workbook> openTextTable(const std::string& path) { return csv::openCsv(path); }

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
    {isXls, openXls},
    {isOpenDocumentPackage, openOpenDocument},
    {isBinaryWorkbook, openBinaryWorkbook},
    {isOfficeOpenXml, openOfficeOpenXml},
    {isOpenDocument, openOpenDocument},
    {isTextTable, openTextTable},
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
