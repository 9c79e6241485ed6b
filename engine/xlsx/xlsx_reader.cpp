// The workbook: its parts found through their relationships, the shared parts
// read once, worksheets read on demand with the next one read ahead. The same
// package holds the XML parts of .xlsx and the binary parts of .xlsb; the
// workbook part's content type says which parsers read them.

#include "engine/xlsx/xlsx_reader.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <new>
#include <pugixml.hpp>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/package/member_source.h"
#include "engine/package/package.h"
#include "engine/reader_errors.h"
#include "engine/sheet_blocks.h"
#include "engine/xlsb/xlsb_parts.h"
#include "engine/xlsx/xlsx_parts.h"
#include "engine/xml/xml_scanner.h"
#include "engine/zip/zip_archive.h"

namespace oq::xlsx {

namespace {

using package::localName;
using package::MemberSource;
using package::Relationship;
using package::relsPartOf;
using package::typeIs;

struct SheetEntry {
  std::string name;
  std::string part;
  bool hidden = false;
};

class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(const std::string& path, const XlsxOptions& options);
  ~XlsxWorkbook() override { ahead_.reset(); }

  std::size_t sheetCount() const override { return sheets_.size(); }
  const std::string& sheetName(std::size_t index) const override { return sheets_.at(index).name; }
  bool sheetHidden(std::size_t index) const override { return sheets_.at(index).hidden; }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override;
  std::unique_ptr<SheetInBlocks> loadSheetInBlocks(std::size_t index) override;

 private:
  [[noreturn]] void fail(const std::string& reason) const { throw WorkbookError(path_ + ": " + reason); }
  template <class F>
  auto guarded(F&& f) const -> decltype(f());
  zip::Buffer readPart(const std::string& part) const { return archive_->read(part, options_.maxPartSize); }
  template <class F>
  auto scanPart(const std::string& part, F&& f) const;
  template <class F>
  auto readRecords(const std::string& part, F&& f) const;
  bool binaryWorkbookPart(const std::string& part) const;
  pugi::xml_document loadXml(const std::string& part) const;
  std::vector<Relationship> readRelationships(const std::string& sourcePart, bool required) const;
  std::unique_ptr<Worksheet> parseSheet(std::size_t index, std::shared_ptr<const BookData> book,
                                        const std::atomic<bool>* cancel, BlockSink* blocks = nullptr) const;
  std::unique_ptr<BlockReading> startReading(std::size_t index, bool blocks);
  void readAhead(std::size_t index, bool blocks);
  void open();

  std::string path_;
  XlsxOptions options_;
  std::unique_ptr<zip::Archive> archive_;
  std::vector<SheetEntry> sheets_;
  bool binary_ = false;  // the parts are records, not XML
  std::shared_ptr<BookData> book_;
  std::unique_ptr<BlockReading> ahead_;  // the sheet being read ahead
};

// Every failure below the workbook becomes one WorkbookError naming the file.
template <class F>
auto XlsxWorkbook::guarded(F&& f) const -> decltype(f()) {
  return guardRead<zip::ZipError, XmlError>(path_, "not enough memory to read the workbook", f);
}

// Runs f(scanner, size) over a part: a large part is inflated piece by piece as
// it is scanned, so that it is never held whole; a small one is inflated at once.
template <class F>
auto XlsxWorkbook::scanPart(const std::string& part, F&& f) const {
  std::uint64_t size = archive_->uncompressedSize(part);
  if (size > options_.streamAbove) {
    MemberSource source(archive_->openMember(part, options_.maxPartSize), options_.chunkSize);
    XmlScanner sc(source, options_.chunkSize, part);
    return f(sc, static_cast<std::size_t>(size));
  }
  zip::Buffer buf = readPart(part);
  XmlScanner sc(buf.view(), part);
  return f(sc, buf.size);
}

// Runs f(records, size) over a binary part, streamed as scanPart streams XML.
template <class F>
auto XlsxWorkbook::readRecords(const std::string& part, F&& f) const {
  std::uint64_t size = archive_->uncompressedSize(part);
  if (size > options_.streamAbove) {
    MemberSource source(archive_->openMember(part, options_.maxPartSize), options_.chunkSize);
    xlsb::RecordReader records(source, options_.chunkSize, size, part);
    return f(records, static_cast<std::size_t>(size));
  }
  zip::Buffer buf = readPart(part);
  xlsb::RecordReader records(buf.view(), part);
  return f(records, buf.size);
}

// Whether the workbook part is the binary one: its content type says so, and
// where the package declares none, its name does.
bool XlsxWorkbook::binaryWorkbookPart(const std::string& part) const {
  const std::string type = package::contentTypeOf(*archive_, part, options_.maxPartSize);
  if (type.ends_with(".sheet.binary.macroEnabled.main")) return true;
  if (type.ends_with("+xml")) return false;
  return part.ends_with(".bin");
}

pugi::xml_document XlsxWorkbook::loadXml(const std::string& part) const {
  return package::loadXml(*archive_, part, options_.maxPartSize);
}

std::vector<Relationship> XlsxWorkbook::readRelationships(const std::string& sourcePart, bool required) const {
  return package::readRelationships(*archive_, sourcePart, required, options_.maxPartSize);
}

std::unique_ptr<BlockReading> XlsxWorkbook::startReading(std::size_t index, bool blocks) {
  const bool next = index + 1 < sheets_.size();
  try {
    return std::make_unique<BlockReading>(
        index, blocks,
        [this, index, book = book_](const std::atomic<bool>* cancel, BlockSink* sink) {
          return parseSheet(index, book, cancel, sink);
        },
        // Taken in blocks to the end: the next sheet is read meanwhile, as loadSheet() has it.
        [this, index, next] {
          if (next && !ahead_) readAhead(index + 1, true);
        });
  } catch (const std::system_error&) {
    return nullptr;  // no second thread to be had: the sheet is read when asked for
  }
}

// Reads a sheet on a second thread while another is consumed: at most two are
// resident at a time. In blocks where the sheet before was taken in blocks.
void XlsxWorkbook::readAhead(std::size_t index, bool blocks) { ahead_ = startReading(index, blocks); }

XlsxWorkbook::XlsxWorkbook(const std::string& path, const XlsxOptions& options) : path_(path), options_(options) {
  try {
    open();
  } catch (...) {
    ahead_.reset();
    throw;
  }
}

void XlsxWorkbook::open() {
  guarded([&] {
    archive_ = std::make_unique<zip::Archive>(path_);

    std::string workbookPart;
    for (const Relationship& r : readRelationships("", false))
      if (!r.external && typeIs(r.type, "officeDocument")) {
        workbookPart = r.target;
        break;
      }
    if (workbookPart.empty()) {
      // Without a package relationship, the conventional name is the only lead.
      if (archive_->contains("xl/workbook.xml"))
        workbookPart = "xl/workbook.xml";
      else if (archive_->contains("xl/workbook.bin"))
        workbookPart = "xl/workbook.bin";
      else
        fail("cannot open: the workbook part is missing (the file is no Office Open XML workbook)");
    }
    if (!archive_->contains(workbookPart)) fail("the workbook part " + workbookPart + " is missing");
    binary_ = binaryWorkbookPart(workbookPart);

    std::vector<Relationship> rels = readRelationships(workbookPart, true);
    auto findRel = [&](std::string_view kind) -> const Relationship* {
      for (const Relationship& r : rels)
        if (!r.external && typeIs(r.type, kind)) return &r;
      return nullptr;
    };

    std::unordered_map<std::string_view, const Relationship*> relById;
    for (const Relationship& r : rels) relById.emplace(r.id, &r);
    auto book = std::make_shared<BookData>();
    xlsb::WorkbookListing listing;
    if (binary_) {
      listing = readRecords(workbookPart,
                            [](xlsb::RecordReader& records, std::size_t) { return xlsb::parseWorkbook(records); });
    } else {
      pugi::xml_document doc = loadXml(workbookPart);
      for (pugi::xml_node n : doc.document_element().children()) {
        std::string_view local = localName(n.name());
        if (local == "workbookPr") {
          for (pugi::xml_attribute a : n.attributes())
            if (localName(a.name()) == "date1904" &&
                (std::string_view(a.value()) == "1" || std::string_view(a.value()) == "true"))
              listing.dates = numfmt::DateSystem::k1904;
        } else if (local == "sheets") {
          for (pugi::xml_node s : n.children()) {
            if (s.type() != pugi::node_element || localName(s.name()) != "sheet") continue;
            xlsb::SheetListing sheet;
            for (pugi::xml_attribute a : s.attributes()) {
              std::string_view an = a.name();
              if (an == "name")
                sheet.name = a.value();
              else if (an == "state")
                sheet.hidden = std::string_view(a.value()) != "visible";
              else if (localName(a.name()) == "id" && an.find(':') != std::string_view::npos)
                sheet.relationshipId = a.value();
            }
            listing.sheets.push_back(std::move(sheet));
          }
        }
      }
    }
    book->dates = listing.dates;

    // A damaged sheet entry costs that sheet only, as it does in the programs
    // that write these files; it holds nothing to lose, since no part of the
    // package is its. Only when no worksheet is left is the workbook refused.
    std::string firstDamage;
    for (const xlsb::SheetListing& s : listing.sheets) {
      std::string damage = s.damage;
      const Relationship* rel = nullptr;
      if (damage.empty() && s.relationshipId.empty()) {
        damage = "sheet \"" + s.name + "\" names no relationship in " + workbookPart;
      } else if (damage.empty()) {
        auto found = relById.find(s.relationshipId);
        rel = found == relById.end() ? nullptr : found->second;
        if (!rel)
          damage = "sheet \"" + s.name + "\" has no relationship \"" + s.relationshipId + "\" in " +
                   relsPartOf(workbookPart);
      }
      // Chart, dialog and macro sheets are not worksheets.
      if (damage.empty() && !typeIs(rel->type, "worksheet")) continue;
      if (damage.empty() && (rel->external || !archive_->contains(rel->target)))
        damage = "the part " + rel->target + " of sheet \"" + s.name + "\" is missing";
      if (!damage.empty()) {
        if (firstDamage.empty()) firstDamage = damage;
        continue;
      }
      sheets_.push_back({s.name, rel->target, s.hidden});
    }
    const std::size_t listed = listing.sheets.size();
    if (sheets_.empty() && !firstDamage.empty()) fail(firstDamage);

    // A workbook holds at least one sheet of some kind; one that lists none is damaged.
    if (listed == 0) fail("the workbook is damaged: " + workbookPart + " lists no sheets");

    // The first sheet needs nothing from the shared parts but the date system:
    // read it on a second thread meanwhile.
    book_ = book;
    if (!sheets_.empty()) readAhead(0, true);

    const Relationship* sst = findRel("sharedStrings");
    std::string sstPart = sst ? sst->target : std::string();
    const std::string sstName = binary_ ? "xl/sharedStrings.bin" : "xl/sharedStrings.xml";
    if (sstPart.empty() && archive_->contains(sstName)) sstPart = sstName;
    if (!sstPart.empty()) {
      if (!archive_->contains(sstPart)) fail("the shared-strings part " + sstPart + " is missing");
      if (binary_) {
        book->strings = readRecords(sstPart, [&](xlsb::RecordReader& records, std::size_t size) {
          return xlsb::parseSharedStrings(records, size);
        });
      } else {
        book->strings =
            scanPart(sstPart, [&](XmlScanner& sc, std::size_t size) { return parseSharedStrings(sc, size, sstPart); });
      }
    }

    const Relationship* styles = findRel("styles");
    std::string stylesPart = styles ? styles->target : std::string();
    const std::string stylesName = binary_ ? "xl/styles.bin" : "xl/styles.xml";
    if (stylesPart.empty() && archive_->contains(stylesName)) stylesPart = stylesName;
    if (!stylesPart.empty() && archive_->contains(stylesPart) && binary_) {
      book->styles =
          readRecords(stylesPart, [](xlsb::RecordReader& records, std::size_t) { return xlsb::parseStyles(records); });
    } else if (!stylesPart.empty() && archive_->contains(stylesPart)) {
      zip::Buffer buf = readPart(stylesPart);
      book->styles = parseStyles(buf.view(), stylesPart);
    } else {
      book->styles = defaultStyles();
    }
  });
}

std::unique_ptr<Worksheet> XlsxWorkbook::parseSheet(std::size_t index, std::shared_ptr<const BookData> book,
                                                    const std::atomic<bool>* cancel, BlockSink* blocks) const {
  return guarded([&] {
    const std::string& part = sheets_[index].part;
    if (binary_)
      return readRecords(part, [&](xlsb::RecordReader& records, std::size_t size) {
        return xlsb::parseWorksheet(records, size, std::move(book), cancel, blocks);
      });
    return scanPart(part, [&](XmlScanner& sc, std::size_t size) {
      return parseWorksheet(sc, size, part, std::move(book), cancel, blocks);
    });
  });
}

std::unique_ptr<Worksheet> XlsxWorkbook::loadSheet(std::size_t index) {
  if (index >= sheets_.size())
    fail("there is no sheet " + std::to_string(index + 1) + " (the workbook has " + std::to_string(sheets_.size()) +
         ")");
  std::unique_ptr<Worksheet> sheet;
  if (ahead_ && ahead_->index() == index) {
    auto reading = std::move(ahead_);
    sheet = reading->finish();
  } else {
    ahead_.reset();
  }
  if (!sheet) sheet = parseSheet(index, book_, nullptr);
  if (index + 1 < sheets_.size()) readAhead(index + 1, false);
  return sheet;
}

std::unique_ptr<SheetInBlocks> XlsxWorkbook::loadSheetInBlocks(std::size_t index) {
  if (index >= sheets_.size()) return nullptr;
  if (ahead_ && ahead_->index() == index) {
    // Read ahead in blocks: it goes on as it is. Read ahead whole: nearly
    // there, and loadSheet() takes it.
    if (ahead_->givesBlocks()) return std::move(ahead_);
    return nullptr;
  }
  ahead_.reset();
  return startReading(index, true);
}

}  // namespace

std::unique_ptr<Workbook> openXlsx(const std::string& path, const XlsxOptions& options) {
  return std::make_unique<XlsxWorkbook>(path, options);
}

}  // namespace oq::xlsx
