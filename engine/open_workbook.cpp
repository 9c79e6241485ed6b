// Chooses the reader for a file. The content decides: the container (zip,
// compound file, text) and what it holds; the extension only decides what the
// content leaves open (plain text is a table only as .csv or .txt). Every
// format this program reads is one row of kFormats, which also names the
// extensions and media types it is listed under.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/byte_order.h"
#include "engine/cfb/compound_file.h"
#include "engine/csv/csv_reader.h"
#include "engine/ods/ods_reader.h"
#include "engine/package/package_workbook.h"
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
  Probe(const WorkbookInput& input, std::string extension, Container container, std::string head)
      : input_(input), extension_(std::move(extension)), container_(container), head_(std::move(head)) {}

  const std::string& path() const { return input_.name; }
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
        archive_.emplace(input_.bytes ? std::make_unique<zip::Archive>(input_.bytes)
                                      : std::make_unique<zip::Archive>(input_.name));
      } catch (const zip::ZipError&) {
        archive_.emplace(nullptr);
      }
    }
    return archive_->get();
  }

  // Where the archive's workbook part is and how it is written; empty when the
  // file is no zip, or the archive or its relationships cannot be read (the
  // reader that takes it then says why).
  const package::WorkbookPart& workbookPart() const {
    if (!workbookPart_) {
      workbookPart_.emplace();
      const zip::Archive* a = archive();
      try {
        if (a) *workbookPart_ = package::findWorkbookPart(*a, package::kMaxPartSize);
      } catch (const std::exception&) {
        *workbookPart_ = {};
      }
    }
    return *workbookPart_;
  }

  // The compound file's directory, read at most once; nullptr when the file is
  // no compound file or its directory is damaged.
  const cfb::CompoundFile* compound() const {
    if (container_ != Container::kCompoundFile) return nullptr;
    if (!compound_) {
      try {
        compound_.emplace(input_.bytes ? cfb::CompoundFile::fromMemory(input_.bytes)
                                       : cfb::CompoundFile::open(input_.name));
      } catch (const cfb::CfbError&) {
        compound_.emplace(nullptr);
      }
    }
    return compound_->get();
  }

 private:
  const WorkbookInput& input_;
  std::string extension_;
  Container container_;
  std::string head_;
  mutable std::optional<std::unique_ptr<zip::Archive>> archive_;
  mutable std::optional<std::unique_ptr<cfb::CompoundFile>> compound_;
  mutable std::optional<package::WorkbookPart> workbookPart_;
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

std::unique_ptr<Workbook> refuseEncrypted(const WorkbookInput& input) {
  throw WorkbookError(xls::passwordProtectedMessage(input.name));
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

std::unique_ptr<Workbook> openXls(const WorkbookInput& input) { return xls::openXls(input); }

// A zip that is an Office Open XML package; under one of the family's extensions
// any zip goes to this reader, so that what is wrong with the archive is said.
bool isOfficeOpenXml(const Probe& p) {
  if (p.container() == Container::kZip && isOfficeOpenXmlExtension(p.extension())) return true;
  const zip::Archive* a = p.archive();
  return a && (a->contains("[Content_Types].xml") || a->contains("xl/workbook.xml") || a->contains("_rels/.rels"));
}

std::unique_ptr<Workbook> openOfficeOpenXml(const WorkbookInput& input) { return xlsx::openXlsx(input); }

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

std::unique_ptr<Workbook> openOpenDocument(const WorkbookInput& input) { return ods::openOds(input); }

// Plain text is a table only when its name says so.
bool isTextTable(const Probe& p) {
  return p.container() == Container::kOther && (p.extension() == "csv" || p.extension() == "txt");
}

std::unique_ptr<Workbook> openTextTable(const WorkbookInput& input) { return csv::openCsv(input); }

// A zip whose workbook part is binary, whatever its extension. Under .xlsb any
// zip that has no workbook part to go by comes here too, so that what is wrong
// with the archive is said; one whose parts are XML goes to the next row.
bool isBinaryWorkbook(const Probe& p) {
  if (p.container() != Container::kZip) return false;
  const package::WorkbookPart& part = p.workbookPart();
  if (part.name.empty()) return p.extension() == "xlsb";
  return part.kind == package::PartKind::kBinary;
}

std::unique_ptr<Workbook> openBinaryWorkbook(const WorkbookInput& input) { return xlsb::openXlsb(input); }

// --- What a file no row reads is ----------------------------------------------

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool containsNoCase(std::string_view text, std::string_view needle) {
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at)
    if (startsWithNoCase(text.substr(at), needle)) return true;
  return false;
}

// UTF-8 (or UTF-16 with its byte-order mark) without control characters other
// than line breaks, tabs and form feeds. A character cut by the end of the
// sample is allowed.
bool isPlainText(std::string_view head) {
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;
  std::size_t i = 0;
  while (i < head.size()) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
      if (c == 0x7F) return false;
      ++i;
      continue;
    }
    const std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= head.size()) return true;
      if ((static_cast<unsigned char>(head[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The start of a text file without a byte-order mark and leading blanks.
std::string_view textStart(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && std::string_view(" \t\r\n").find(head.front()) != std::string_view::npos)
    head.remove_prefix(1);
  return head;
}

// What a zip that holds no workbook is, from its members.
std::string describePackage(const Probe& p) {
  const zip::Archive* a = p.archive();
  if (a && a->contains("mimetype")) {
    std::string type;
    try {
      type = std::string(a->read("mimetype", 256).view());
    } catch (const zip::ZipError&) {
    }
    const std::string_view kOpenDocument = "application/vnd.oasis.opendocument.";
    if (std::string_view(type).starts_with(kOpenDocument)) {
      const std::string kind = type.substr(kOpenDocument.size());
      if (kind.starts_with("text")) return "an OpenDocument text document";
      if (kind.starts_with("presentation")) return "an OpenDocument presentation";
      if (kind.starts_with("graphics")) return "an OpenDocument drawing";
      return "an OpenDocument file that is no spreadsheet";
    }
    if (type == "application/epub+zip") return "an e-book (EPUB)";
  }
  if (a && a->contains("word/document.xml")) return "a word-processing document (.docx)";
  if (a && a->contains("ppt/presentation.xml")) return "a presentation (.pptx)";
  return "";
}

// A zip package of another kind of document, whatever its name says: read by
// no row, but worth naming rather than letting a workbook reader miss its parts.
bool isOtherDocumentPackage(const Probe& p) {
  const zip::Archive* a = p.archive();
  return a && !a->contains("xl/workbook.xml") && !a->contains("xl/workbook.bin") && !describePackage(p).empty();
}

// What the file holds, as its user would call it; "" when it is nothing known.
std::string describeContent(const Probe& p) {
  const std::string_view h = p.head();
  switch (p.container()) {
    case Container::kZip: {
      std::string what = describePackage(p);
      return what.empty() ? "a zip archive that holds no workbook" : what;
    }
    case Container::kCompoundFile: {
      const cfb::CompoundFile* cf = p.compound();
      if (cf && cf->hasStream("WordDocument")) return "a word-processing document (.doc)";
      if (cf && cf->hasStream("PowerPoint Document")) return "a presentation (.ppt)";
      return "a compound document that holds no workbook";
    }
    case Container::kOther: break;
  }
  if (h.starts_with("%PDF-")) return "a PDF document";
  if (h.starts_with("\x89PNG\r\n\x1A\n")) return "a PNG image";
  if (h.starts_with("\xFF\xD8\xFF")) return "a JPEG image";
  if (h.starts_with("GIF87a") || h.starts_with("GIF89a")) return "a GIF image";
  if (h.starts_with(std::string_view("II*\0", 4)) || h.starts_with(std::string_view("MM\0*", 4))) return "a TIFF image";
  if (h.size() >= 12 && h.starts_with("RIFF") && h.substr(8, 4) == "WEBP") return "a WebP image";
  if (h.starts_with("BM") && h.size() >= 26 && h[14] >= 12 && h[15] == 0) return "a BMP image";
  if (h.starts_with("\x1F\x8B")) return "a gzip-compressed file";
  if (h.starts_with("Rar!")) return "a RAR archive";
  if (h.starts_with("7z\xBC\xAF\x27\x1C")) return "a 7-Zip archive";
  if (h.starts_with("\x7F"
                    "ELF"))
    return "a program";
  if (!isPlainText(h)) return "";
  const std::string_view text = textStart(h);
  // Web pages saved under a workbook's name, as reporting tools export them.
  if (startsWithNoCase(text, "<!doctype html") || startsWithNoCase(text, "<html") || containsNoCase(h, "<html") ||
      (containsNoCase(h, "<table") && text.starts_with("<")))
    return "a web page (HTML)";
  if (containsNoCase(h, "urn:schemas-microsoft-com:office:spreadsheet")) return "an XML spreadsheet of the 2003 format";
  if (startsWithNoCase(text, "mime-version:")) return "a web archive (MHTML)";
  if (text.starts_with("<?xml")) return "an XML document";
  if (text.starts_with("{\\rtf")) return "a rich-text document (RTF)";
  return "plain text";
}

struct Format {
  bool (*recognise)(const Probe&);
  // Throws WorkbookError naming the file and the reason; nullptr for content
  // that is recognised only to be refused with what it is.
  std::unique_ptr<Workbook> (*open)(const WorkbookInput& input);
  // The names and media types the row's files go by, for file dialogs and the
  // desktop; none for a row that only refuses, or whose files a later row of
  // the same reader lists.
  std::array<std::string_view, 4> extensions;
  std::array<std::string_view, 4> mediaTypes;
  // Where those stand in the lists (lowest first): the family users look for
  // most leads, whatever order the content tests need.
  int listed;
};

// First match wins: the more specific content tests come first.
constexpr Format kFormats[] = {
    {isEncryptedPackage, refuseEncrypted, {}, {}, 0},
    {isXls, openXls, {"xls"}, {"application/vnd.ms-excel"}, 3},
    {isOpenDocumentPackage, openOpenDocument, {}, {}, 0},
    {isOtherDocumentPackage, nullptr, {}, {}, 0},
    {isBinaryWorkbook, openBinaryWorkbook, {"xlsb"}, {"application/vnd.ms-excel.sheet.binary.macroEnabled.12"}, 2},
    {isOfficeOpenXml,
     openOfficeOpenXml,
     {"xlsx", "xlsm", "xltx", "xltm"},
     {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      "application/vnd.ms-excel.sheet.macroEnabled.12",
      "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
      "application/vnd.ms-excel.template.macroEnabled.12"},
     1},
    {isOpenDocument,
     openOpenDocument,
     {"ods", "fods", "ots"},
     {ods::kSpreadsheetMediaType, "application/vnd.oasis.opendocument.spreadsheet-flat-xml",
      "application/vnd.oasis.opendocument.spreadsheet-template"},
     4},
    {isTextTable, openTextTable, {"csv", "txt"}, {"text/csv"}, 5},
};

// One of the rows' lists, the rows taken in the order they are listed.
std::vector<std::string> listed(std::array<std::string_view, 4> Format::*names) {
  std::vector<const Format*> rows;
  for (const Format& f : kFormats) rows.push_back(&f);
  std::stable_sort(rows.begin(), rows.end(), [](const Format* a, const Format* b) { return a->listed < b->listed; });
  std::vector<std::string> out;
  for (const Format* f : rows) {
    for (std::string_view name : f->*names) {
      if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    }
  }
  return out;
}

const std::vector<std::string> kExtensions = listed(&Format::extensions);

// The one wording for a file no row reads: what it is, from its content.
[[noreturn]] void refuseUnknown(const Probe& p) {
  // "not a .xlsx workbook" where the name promises one; plain "not a workbook"
  // for notes.md.
  const bool promised = std::find(kExtensions.begin(), kExtensions.end(), p.extension()) != kExtensions.end();
  const std::string named = promised ? "a ." + p.extension() + " workbook" : "a workbook";
  std::string what;
  if (p.head().empty()) {
    what = "it is empty";
  } else if (const std::string content = describeContent(p); content.empty()) {
    what = "it is not a workbook in any format this program reads";
  } else if (content.find("holds no workbook") != std::string::npos) {
    what = "it is " + content;
  } else {
    what = "it is " + content + ", not " + named;
    if (content == "plain text") what += "; a text table is read when named .csv or .txt";
  }
  throw WorkbookError(p.path() + ": cannot open: " + what);
}

constexpr std::size_t kHeadSize = 512;

// Chooses the reader by the first bytes, `head`, and what they lead to.
std::unique_ptr<Workbook> openProbed(const WorkbookInput& input, std::string head) {
  Container container = Container::kOther;
  if (head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && (head[2] == 3 || head[2] == 5 || head[2] == 7))
    container = Container::kZip;
  else if (head.size() >= 8 && head.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0)
    container = Container::kCompoundFile;

  const Probe probe(input, lowerExtension(input.name), container, std::move(head));
  for (const Format& f : kFormats) {
    if (!f.recognise(probe)) continue;
    if (!f.open) break;
    return f.open(input);
  }
  refuseUnknown(probe);
}

}  // namespace

const std::vector<std::string>& workbookExtensions() { return kExtensions; }

const std::vector<std::string>& workbookMediaTypes() {
  static const std::vector<std::string> types = listed(&Format::mediaTypes);
  return types;
}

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
  std::string head(kHeadSize, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  in.close();
  return openProbed(WorkbookInput{path, nullptr}, std::move(head));
}

std::unique_ptr<Workbook> openWorkbook(const WorkbookInput& input) {
  if (!input.bytes) return openWorkbook(input.name);
  return openProbed(input, input.bytes->substr(0, kHeadSize));
}

}  // namespace oq
