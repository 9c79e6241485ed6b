// The workbook of an OpenDocument spreadsheet: the package checks, the list of
// tables, and a forward-only pass over the content that each table is read from.

#include "engine/ods/ods_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/ods/ods_table.h"
#include "engine/ods/ods_tags.h"
#include "engine/package/member_source.h"
#include "engine/reader_errors.h"
#include "engine/sheet_blocks.h"
#include "engine/xml/xml_scanner.h"
#include "engine/zip/zip_archive.h"

namespace oq::ods {

namespace {

using xml::XmlError;
using xml::XmlScanner;
using Token = XmlScanner::Token;

// A flat file's bytes, a piece at a time; each piece looks at the stop request
// of the reading it serves, however little the piece holds of cells.
class FileSource final : public xml::XmlSource {
 public:
  explicit FileSource(const WorkbookInput& input) : bytes_(input.bytes) {
    if (bytes_) return;
    in_.open(input.name, std::ios::binary);
    if (!in_) throw WorkbookError("cannot open the file");
  }
  std::size_t read(char* dst, std::size_t capacity) override {
    checkCancel(cancel);
    if (bytes_) {
      const std::size_t n = std::min(capacity, bytes_->size() - at_);
      std::memcpy(dst, bytes_->data() + at_, n);
      at_ += n;
      return n;
    }
    in_.read(dst, static_cast<std::streamsize>(capacity));
    if (in_.bad()) throw WorkbookError("the file cannot be read");
    return static_cast<std::size_t>(in_.gcount());
  }
  const std::atomic<bool>* cancel = nullptr;

 private:
  std::shared_ptr<const std::string> bytes_;  // held in memory: read from there
  std::size_t at_ = 0;
  std::ifstream in_;
};

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// On a table's start tag: its name, or where it has none, one made from its place.
std::string tableName(const XmlScanner& sc, std::size_t index) {
  std::string name;
  std::string_view raw;
  if (sc.attr("name", raw)) xml::appendXmlText(raw, name);
  if (name.empty()) name = "Sheet" + std::to_string(index + 1);
  return name;
}

// On a row's start tag: moves past its end tag, giving the cells its repeats
// stand for (as repeatedCells counts them).
std::uint64_t skipRow(XmlScanner& sc) {
  std::string_view v;
  const std::uint64_t rows = sc.attr("number-rows-repeated", v) ? repeatCount(v) : 1;
  if (sc.selfClosing()) {
    sc.skipElement();
    return 0;
  }
  const std::size_t depth = sc.depth();
  std::uint64_t cells = 0;
  for (;;) {
    const Token t = sc.next();
    if (t == Token::kEnd) {
      if (sc.depth() < depth) return cells;
      continue;
    }
    if (t == Token::kEof) return cells;
    const std::string_view n = sc.name();
    if (n == "table-cell" || n == "covered-table-cell") {
      const std::uint64_t columns = sc.attr("number-columns-repeated", v) ? repeatCount(v) : 1;
      cells += repeatedCells(rows, columns, !sc.selfClosing() || sc.attr("value-type", v) || sc.attr("formula", v));
    }
    sc.skipElement();
  }
}

// On a table's start tag: moves past its end tag, giving the cells its
// repeated rows and cells stand for. Whole rows at hand in their common form
// are passed over straight from the bytes; everything else goes through the
// scanner, which checks it as skipping the table would.
std::uint64_t skipTable(XmlScanner& sc) {
  if (sc.selfClosing()) {
    sc.skipElement();
    return 0;
  }
  const std::size_t depth = sc.depth();
  StartTags tags;
  std::uint64_t repeats = 0;
  for (;;) {
    if (const std::size_t n = tags.wholeElementAt(sc.atHand(), &repeats)) {
      sc.skipTaken(n);
      continue;
    }
    const Token t = sc.next();
    if (t == Token::kEnd) {
      if (sc.depth() < depth) return repeats;
      continue;
    }
    if (t == Token::kEof) return repeats;  // the scanner has said what is wrong already
    const std::string_view n = sc.name();
    // Rows inside groups are passed over one by one, like those outside.
    if (n == "table-rows" || n == "table-row-group" || n == "table-header-rows") continue;
    if (n == "table-row")
      repeats += skipRow(sc);
    else
      sc.skipElement();
  }
}

class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(const WorkbookInput& input, const OdsOptions& options);

  std::size_t sheetCount() const override { return names_.size(); }
  const std::string& sheetName(std::size_t index) const override { return names_.at(index); }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override;
  std::unique_ptr<SheetInBlocks> loadSheetInBlocks(std::size_t index) override;

 private:
  // A pass over the content, kept between loads so that reading the tables in
  // order reads the content once.
  struct Pass {
    // Inflated a few pieces ahead on a thread of its own, so that inflating
    // overlaps the scanning; a flat file is read as it is scanned.
    std::unique_ptr<package::MemberSource> member;
    std::unique_ptr<FileSource> file;
    std::unique_ptr<XmlScanner> scanner;
    // Both sources look at the stop request: the scanner as it refills, the
    // flat file as it is read.
    void stopWhen(const std::atomic<bool>* cancel) {
      scanner->stopWhen(cancel);
      if (file) file->cancel = cancel;
    }
    std::size_t nextTable = 0;         // tables passed so far
    std::size_t spreadsheetDepth = 0;  // inside <office:spreadsheet> when nonzero
    bool sawRoot = false, sawSpreadsheet = false;
  };

  [[noreturn]] void fail(const std::string& reason) const { throw WorkbookError(path_ + ": " + reason); }
  template <class F>
  auto guarded(F&& f) const -> decltype(f());
  void open();
  bool encrypted() const;
  std::unique_ptr<Pass> startPass() const;
  bool toNextTable(Pass& pass) const;
  // Reads table `index`, in blocks where `blocks` is given, on any thread.
  std::unique_ptr<Worksheet> readSheet(std::size_t index, const std::atomic<bool>* cancel, BlockSink* blocks);
  std::unique_ptr<BlockReading> startReading(std::size_t index);

  std::string path_;
  std::shared_ptr<const std::string> bytes_;  // the file, where it is held in memory
  OdsOptions options_;
  std::unique_ptr<zip::Archive> archive_;  // null for a flat file
  std::string part_;                       // where the content is, for errors
  std::size_t size_ = 0;                   // of the content
  std::vector<std::string> names_;
  std::mutex passMutex_;
  std::unique_ptr<Pass> pass_;  // guarded by passMutex_: the pass a finished reading left
  // The first table, read in blocks from the opening on while the names of
  // the others are gathered; last, so that it ends before what it reads from.
  std::unique_ptr<BlockReading> first_;
};

// Every failure below the workbook becomes one WorkbookError naming the file.
template <class F>
auto OdsWorkbook::guarded(F&& f) const -> decltype(f()) {
  return guardRead<zip::ZipError, XmlError>(path_, "not enough memory to read the workbook", f);
}

OdsWorkbook::OdsWorkbook(const WorkbookInput& input, const OdsOptions& options)
    : path_(input.name), bytes_(input.bytes), options_(options) {
  guarded([&] { open(); });
}

std::unique_ptr<BlockReading> OdsWorkbook::startReading(std::size_t index) {
  try {
    return std::make_unique<BlockReading>(
        index, true,
        [this, index](const std::atomic<bool>* cancel, BlockSink* blocks) { return readSheet(index, cancel, blocks); });
  } catch (const std::system_error&) {
    return nullptr;  // no second thread to be had: the table is read when asked for
  }
}

// A package whose manifest carries encryption data holds its parts encrypted.
bool OdsWorkbook::encrypted() const {
  static constexpr std::string_view kManifest = "META-INF/manifest.xml";
  if (!archive_->contains(kManifest)) return false;
  try {
    zip::Buffer buf = archive_->read(kManifest, options_.maxPartSize);
    XmlScanner sc(buf.view(), kManifest);
    for (Token t; (t = sc.next()) != Token::kEof;)
      if (t == Token::kStart && sc.name() == "encryption-data") return true;
  } catch (const XmlError&) {
    // A damaged manifest says nothing either way; the content will tell.
  } catch (const zip::ZipError&) {
  }
  return false;
}

void OdsWorkbook::open() {
  char magic[2] = {};
  if (bytes_) {
    std::memcpy(magic, bytes_->data(), std::min<std::size_t>(bytes_->size(), 2));
  } else {
    std::ifstream probe(path_, std::ios::binary);
    probe.read(magic, 2);
  }
  if (magic[0] == 'P' && magic[1] == 'K') {
    archive_ = bytes_ ? std::make_unique<zip::Archive>(bytes_) : std::make_unique<zip::Archive>(path_);
    if (archive_->contains("mimetype")) {
      zip::Buffer buf = archive_->read("mimetype", 4096);
      std::string_view type = buf.view();
      while (!type.empty() && (type.back() == '\n' || type.back() == '\r' || type.back() == ' ')) type.remove_suffix(1);
      if (type.starts_with("application/vnd.oasis.opendocument.") && !type.starts_with(kSpreadsheetMediaType))
        fail("cannot open: an OpenDocument file of another kind (" + std::string(type) + "), not a spreadsheet");
    }
    if (encrypted()) fail("the workbook is password-protected (encrypted) and cannot be read");
    part_ = "content.xml";
    if (!archive_->contains(part_)) fail("the part content.xml is missing (the file is no OpenDocument spreadsheet)");
    if (archive_->uncompressedSize(part_) > options_.maxContentSize)
      fail("the part content.xml is larger than this program reads (" + std::to_string(options_.maxContentSize >> 20) +
           " MiB)");
    size_ = static_cast<std::size_t>(archive_->uncompressedSize(part_));
  } else {
    part_ = baseName(path_);
    std::error_code ec;
    const auto size = bytes_ ? bytes_->size() : std::filesystem::file_size(path_, ec);
    if (ec) fail("cannot open the file: " + ec.message());
    if (size > options_.maxContentSize)
      fail("the file is larger than this program reads as a flat OpenDocument file (" +
           std::to_string(options_.maxContentSize >> 20) + " MiB)");
    size_ = static_cast<std::size_t>(size);
  }

  // The first table (most files hold one) is read on a second thread while
  // this one passes over the tables for their names.
  first_ = startReading(0);
  auto pass = startPass();
  // The cells the tables' repeats stand for, of the tables within a table's
  // cap (one beyond it fails on its own when it is read): a few kilobytes of
  // XML may hold hundreds of tables each just within it.
  std::uint64_t repeated = 0;
  while (toNextTable(*pass)) {
    names_.push_back(tableName(*pass->scanner, names_.size()));
    const std::uint64_t cells = skipTable(*pass->scanner);
    if (cells <= options_.maxCells) repeated += cells;
  }
  if (!pass->sawSpreadsheet) fail("cannot open: an OpenDocument file that holds no spreadsheet");
  if (names_.empty()) fail("the workbook is damaged: " + part_ + " holds no table");
  if (repeated > options_.maxCells)
    fail("the workbook's tables together hold more than " + withCommas(options_.maxCells) +
         " cells made by their repeated rows and cells (" + withCommas(repeated) + ")");
}

std::unique_ptr<OdsWorkbook::Pass> OdsWorkbook::startPass() const {
  auto pass = std::make_unique<Pass>();
  xml::XmlSource* source = nullptr;
  if (archive_) {
    pass->member = std::make_unique<package::MemberSource>(archive_->openMember(part_, options_.maxContentSize),
                                                           options_.chunkSize);
    source = pass->member.get();
  } else {
    pass->file = std::make_unique<FileSource>(WorkbookInput{path_, bytes_});
    source = pass->file.get();
  }
  pass->scanner = std::make_unique<XmlScanner>(*source, options_.chunkSize, part_);
  return pass;
}

// Moves to the start tag of the next table of the spreadsheet; false after the last.
bool OdsWorkbook::toNextTable(Pass& pass) const {
  XmlScanner& sc = *pass.scanner;
  for (;;) {
    Token t = sc.next();
    if (t == Token::kEof) return false;
    if (t == Token::kEnd) {
      if (pass.spreadsheetDepth && sc.depth() < pass.spreadsheetDepth) pass.spreadsheetDepth = 0;
      continue;
    }
    std::string_view n = sc.name();
    if (!pass.sawRoot) {
      pass.sawRoot = true;
      if (n != "document-content" && n != "document")
        throw XmlError(part_ + " is no OpenDocument content (its root element is <" + std::string(n) + ">)");
      continue;
    }
    if (pass.spreadsheetDepth) {
      if (n == "table") {
        ++pass.nextTable;
        return true;
      }
      sc.skipElement();  // named ranges, database ranges, settings of the calculation
    } else if (n == "body") {
      continue;
    } else if (n == "spreadsheet" && !sc.selfClosing()) {
      pass.sawSpreadsheet = true;
      pass.spreadsheetDepth = sc.depth();
    } else {
      sc.skipElement();  // styles, fonts, metadata, scripts; the body of another kind of document
    }
  }
}

std::unique_ptr<Worksheet> OdsWorkbook::readSheet(std::size_t index, const std::atomic<bool>* cancel,
                                                  BlockSink* blocks) {
  return guarded([&] {
    std::unique_ptr<Pass> pass;
    {
      std::lock_guard lock(passMutex_);
      if (pass_ && pass_->nextTable <= index) pass = std::move(pass_);
    }
    // Left somewhere inside a table when the reading fails: the next starts afresh.
    if (!pass) pass = startPass();
    pass->stopWhen(cancel);
    while (pass->nextTable <= index) {
      if (!toNextTable(*pass)) fail("table " + std::to_string(index + 1) + " of " + part_ + " has gone missing");
      if (pass->nextTable <= index) skipTable(*pass->scanner);
    }
    auto sheet =
        readTable(*pass->scanner, size_, tableName(*pass->scanner, index), part_, options_.maxCells, cancel, blocks);
    pass->stopWhen(nullptr);
    std::lock_guard lock(passMutex_);
    pass_ = std::move(pass);
    return sheet;
  });
}

std::unique_ptr<Worksheet> OdsWorkbook::loadSheet(std::size_t index) {
  if (index >= names_.size())
    fail("there is no sheet " + std::to_string(index + 1) + " (the workbook has " + std::to_string(names_.size()) +
         ")");
  if (index == 0 && first_) {
    auto reading = std::move(first_);
    return guarded([&] { return reading->finish(); });
  }
  first_.reset();
  return readSheet(index, nullptr, nullptr);
}

std::unique_ptr<SheetInBlocks> OdsWorkbook::loadSheetInBlocks(std::size_t index) {
  if (index >= names_.size()) return nullptr;
  if (index == 0 && first_) return std::move(first_);
  first_.reset();
  return startReading(index);
}

}  // namespace

std::unique_ptr<Workbook> openOds(const std::string& path, const OdsOptions& options) {
  return openOds(WorkbookInput{path, nullptr}, options);
}

std::unique_ptr<Workbook> openOds(const WorkbookInput& input, const OdsOptions& options) {
  return std::make_unique<OdsWorkbook>(input, options);
}

}  // namespace oq::ods
