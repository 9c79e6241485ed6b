// The workbook of an OpenDocument spreadsheet: the package checks, and a
// forward-only pass over the content that each table is read from and that
// meets the tables, and so their names, as it goes.

#include "engine/ods/ods_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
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

// On <office:automatic-styles>: adds the names of the table styles that hide
// their table (table:display="false") to `hidden`, and moves past its end tag.
void readHiddenTableStyles(XmlScanner& sc, std::set<std::string, std::less<>>& hidden) {
  const std::size_t depth = sc.depth();
  for (Token t; (t = sc.next()) != Token::kEof;) {
    if (t == Token::kEnd) {
      if (sc.depth() < depth) return;
      continue;
    }
    std::string_view family, raw;
    if (sc.name() != "style" || !sc.attr("family", family) || family != "table" || !sc.attr("name", raw)) {
      sc.skipElement();  // cell, row and column styles: by far the most
      continue;
    }
    std::string name;
    xml::appendXmlText(raw, name);
    const std::size_t styleDepth = sc.depth();
    for (Token u; (u = sc.next()) != Token::kEof;) {
      if (u == Token::kEnd) {
        if (sc.depth() < styleDepth) break;
        continue;
      }
      std::string_view display;
      if (sc.name() == "table-properties" && sc.attr("display", display) && display == "false") hidden.insert(name);
    }
  }
}

// On a table's start tag: whether its style hides it.
bool tableHidden(const XmlScanner& sc, const std::set<std::string, std::less<>>& hiddenStyles) {
  std::string_view raw;
  if (hiddenStyles.empty() || !sc.attr("style-name", raw)) return false;
  std::string name;
  xml::appendXmlText(raw, name);
  return hiddenStyles.count(name) != 0;
}

class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(const WorkbookInput& input, const OdsOptions& options);

  std::size_t sheetCount() const override;
  const std::string& sheetName(std::size_t index) const override;
  bool hasSheet(std::size_t index) override { return find(index); }
  std::size_t sheetsKnown() const override {
    std::lock_guard lock(namesMutex_);
    return names_.size();
  }
  bool sheetHidden(std::size_t index) const override {
    find(index);
    std::lock_guard lock(namesMutex_);
    return index < hidden_.size() && hidden_[index];
  }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override;
  std::unique_ptr<SheetInBlocks> loadSheetInBlocks(std::size_t index) override;

 private:
  static constexpr std::size_t kAll = static_cast<std::size_t>(-1);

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
    std::size_t nextTable = 0;         // tables whose start tag has been met
    bool onStartTag = false;           // the scanner is on the start tag of table nextTable - 1
    bool skipping = false;             // inside a table being passed over
    std::size_t spreadsheetDepth = 0;  // inside <office:spreadsheet> when nonzero
    bool sawRoot = false, sawSpreadsheet = false;
    // The table styles that hide their tables, from the automatic styles
    // ahead of the body.
    std::set<std::string, std::less<>> hiddenStyles;
    // Whether table `index` lies ahead, or the pass is on its start tag.
    bool reaches(std::size_t index) const { return onStartTag ? nextTable - 1 <= index : nextTable <= index; }
  };

  [[noreturn]] void fail(const std::string& reason) const { throw WorkbookError(path_ + ": " + reason); }
  template <class F>
  auto guarded(F&& f) const -> decltype(f());
  void open();
  bool encrypted() const;
  std::unique_ptr<Pass> startPass() const;
  bool toNextTable(Pass& pass) const;
  // Moves `pass` on to the start tag of table `index`, passing over the tables
  // before it and noting the names of those met; false where the content ends first.
  bool moveTo(Pass& pass, std::size_t index) const;
  // The pass a finished reading left where it reaches table `index`, else a new one.
  std::unique_ptr<Pass> takePass(std::size_t index) const;
  void keepPass(std::unique_ptr<Pass> pass) const;
  // Whether there is a table `index`, passing over the content as far as it
  // to learn the names on the way (kAll: to its end).
  bool find(std::size_t index) const;
  // The failure of the place after the last table, where the content was
  // found damaged while looking for another; empty where it is a table.
  std::string damageAt(std::size_t index) const;
  // Table `index`, met in order, stands for `repeats` cells beyond those it is
  // written as. The first table that takes the workbook's count past the cap
  // refuses the workbook from there on.
  void countRepeats(std::size_t index, std::uint64_t repeats) const;
  // What the tables before `index` stand for, all of them counted.
  std::uint64_t repeatsBefore(std::size_t index) const;
  // Throws the workbook's refusal where table `index` lies at or past the
  // table that took the count past the cap.
  void refuseFrom(std::size_t index) const;
  // Reads table `index`, in blocks where `blocks` is given, on any thread.
  std::unique_ptr<Worksheet> readSheet(std::size_t index, const std::atomic<bool>* cancel, BlockSink* blocks);
  std::unique_ptr<BlockReading> startReading(std::size_t index);

  std::string path_;
  std::shared_ptr<const std::string> bytes_;  // the file, where it is held in memory
  OdsOptions options_;
  std::unique_ptr<zip::Archive> archive_;  // null for a flat file
  std::string part_;                       // where the content is, for errors
  std::size_t size_ = 0;                   // of the content
  // The tables are learnt of as the content is read, so that it is inflated
  // once where they are read in order: the names met so far (a deque, so that
  // the names handed out stay where they are as more come), and whether they
  // are all. Guarded by namesMutex_.
  mutable std::mutex namesMutex_;
  mutable std::deque<std::string> names_;
  mutable std::vector<bool> hidden_;  // of the tables met, by their style
  mutable bool allNames_ = false;
  // Damage met looking for a table after the last one: it takes that place, so
  // that it is reported where the tables read before it were written.
  mutable std::size_t damaged_ = kAll;
  mutable std::string damage_;
  // What each table met stands for (a table past its own cap counts nothing:
  // it fails alone), and where the sum went past the cap. Guarded by namesMutex_.
  mutable std::vector<std::uint64_t> repeats_;
  mutable std::size_t refusedFrom_ = kAll;
  mutable std::string refusal_;
  mutable std::mutex findMutex_;  // one search for tables at a time
  mutable std::mutex passMutex_;
  mutable std::unique_ptr<Pass> pass_;  // guarded by passMutex_: the pass a finished reading left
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

  // Only as far as the first table: the others are met as the tables before
  // them are read. A content holding no table is read to its end here.
  auto pass = startPass();
  if (!moveTo(*pass, 0)) {
    if (!pass->sawSpreadsheet) fail("cannot open: an OpenDocument file that holds no spreadsheet");
    fail("the workbook is damaged: " + part_ + " holds no table");
  }
  // The first table is read from here, whole or in blocks as it is asked for.
  keepPass(std::move(pass));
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
        pass.onStartTag = true;
        return true;
      }
      sc.skipElement();  // named ranges, database ranges, settings of the calculation
    } else if (n == "body") {
      continue;
    } else if (n == "automatic-styles" && !sc.selfClosing()) {
      readHiddenTableStyles(sc, pass.hiddenStyles);
    } else if (n == "spreadsheet" && !sc.selfClosing()) {
      pass.sawSpreadsheet = true;
      pass.spreadsheetDepth = sc.depth();
    } else {
      sc.skipElement();  // styles, fonts, metadata, scripts; the body of another kind of document
    }
  }
}

bool OdsWorkbook::moveTo(Pass& pass, std::size_t index) const {
  for (;;) {
    if (pass.onStartTag) {
      if (pass.nextTable - 1 == index) return true;
      pass.onStartTag = false;
      pass.skipping = true;
      countRepeats(pass.nextTable - 1, skipTable(*pass.scanner));
      pass.skipping = false;
    }
    if (!toNextTable(pass)) return false;
    const std::size_t met = pass.nextTable - 1;
    std::lock_guard lock(namesMutex_);
    if (met == names_.size()) {
      names_.push_back(tableName(*pass.scanner, met));
      hidden_.push_back(tableHidden(*pass.scanner, pass.hiddenStyles));
    }
  }
}

std::unique_ptr<OdsWorkbook::Pass> OdsWorkbook::takePass(std::size_t index) const {
  {
    std::lock_guard lock(passMutex_);
    if (pass_ && pass_->reaches(index)) return std::move(pass_);
  }
  // Left somewhere inside a table when a reading failed, or past the table:
  // the content is read again from its start.
  return startPass();
}

void OdsWorkbook::keepPass(std::unique_ptr<Pass> pass) const {
  std::lock_guard lock(passMutex_);
  pass_ = std::move(pass);
}

bool OdsWorkbook::find(std::size_t index) const {
  auto known = [&] {
    std::lock_guard lock(namesMutex_);
    return index < names_.size() || allNames_;
  };
  if (known()) {
    std::lock_guard lock(namesMutex_);
    return index < names_.size();
  }
  std::lock_guard search(findMutex_);
  if (!known()) {
    std::unique_ptr<Pass> pass;
    try {
      guarded([&] {
        pass = takePass(index);
        // Where the next table to read is met, the pass waits on its start tag for it.
        if (moveTo(*pass, index)) {
          keepPass(std::move(pass));
        } else {
          std::lock_guard lock(namesMutex_);
          allNames_ = true;
        }
      });
    } catch (const WorkbookError& e) {
      // Damage inside a table met is that table's, and its reading reports
      // it; the tables after it cannot be reached either way.
      std::lock_guard lock(namesMutex_);
      if (!(pass && pass->skipping)) {
        damaged_ = names_.size();
        damage_ = e.what();
        names_.push_back("Sheet" + std::to_string(names_.size() + 1));
      }
      allNames_ = true;
    }
  }
  std::lock_guard lock(namesMutex_);
  return index < names_.size();
}

void OdsWorkbook::countRepeats(std::size_t index, std::uint64_t repeats) const {
  std::lock_guard lock(namesMutex_);
  if (index != repeats_.size()) return;  // counted on an earlier pass
  repeats_.push_back(repeats <= options_.maxCells ? repeats : 0);
  if (refusedFrom_ != kAll) return;
  std::uint64_t total = 0;
  for (const std::uint64_t r : repeats_) total += r;
  if (total <= options_.maxCells) return;
  refusedFrom_ = index;
  refusal_ = path_ + ": the workbook's tables together hold more than " + withCommas(options_.maxCells) +
             " cells made by their repeated rows and cells (" + withCommas(total) + ")";
}

std::uint64_t OdsWorkbook::repeatsBefore(std::size_t index) const {
  std::lock_guard lock(namesMutex_);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < index && i < repeats_.size(); ++i) total += repeats_[i];
  return total;
}

void OdsWorkbook::refuseFrom(std::size_t index) const {
  std::lock_guard lock(namesMutex_);
  if (index >= refusedFrom_) throw WorkbookRefused(refusal_);
}

std::string OdsWorkbook::damageAt(std::size_t index) const {
  std::lock_guard lock(namesMutex_);
  return index == damaged_ ? damage_ : std::string();
}

std::size_t OdsWorkbook::sheetCount() const {
  find(kAll);
  std::lock_guard lock(namesMutex_);
  return names_.size();
}

const std::string& OdsWorkbook::sheetName(std::size_t index) const {
  find(index);
  std::lock_guard lock(namesMutex_);
  return names_.at(index);
}

std::unique_ptr<Worksheet> OdsWorkbook::readSheet(std::size_t index, const std::atomic<bool>* cancel,
                                                  BlockSink* blocks) {
  return guarded([&] {
    std::unique_ptr<Pass> pass = takePass(index);
    pass->stopWhen(cancel);
    if (!moveTo(*pass, index)) fail("table " + std::to_string(index + 1) + " of " + part_ + " has gone missing");
    refuseFrom(index);
    pass->onStartTag = false;
    RepeatTally tally{.before = repeatsBefore(index)};
    std::unique_ptr<Worksheet> sheet;
    try {
      sheet = readTable(*pass->scanner, size_, tableName(*pass->scanner, index), part_, options_.maxCells, tally,
                        cancel, blocks);
    } catch (const TableOverCap& e) {
      // Passed over to its end: the next table is read on from here. Whether
      // the table fails alone or refuses the workbook, the count of the whole
      // of it decides.
      pass->stopWhen(nullptr);
      keepPass(std::move(pass));
      countRepeats(index, e.repeats);
      refuseFrom(index);
      throw WorkbookError(e.what());
    }
    countRepeats(index, tally.table);
    pass->stopWhen(nullptr);
    keepPass(std::move(pass));
    return sheet;
  });
}

std::unique_ptr<Worksheet> OdsWorkbook::loadSheet(std::size_t index) {
  if (!find(index))
    fail("there is no sheet " + std::to_string(index + 1) + " (the workbook has " + std::to_string(sheetCount()) + ")");
  if (const std::string damage = damageAt(index); !damage.empty()) throw WorkbookError(damage);
  refuseFrom(index);
  return readSheet(index, nullptr, nullptr);
}

std::unique_ptr<SheetInBlocks> OdsWorkbook::loadSheetInBlocks(std::size_t index) {
  // The damaged place after the last table is no table to read: loadSheet() tells why.
  if (!find(index) || !damageAt(index).empty()) return nullptr;
  refuseFrom(index);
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
