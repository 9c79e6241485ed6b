#include "engine/package/package_workbook.h"

#include <exception>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "engine/package/package.h"
#include "engine/reader_errors.h"
#include "engine/xml/xml_scanner.h"

namespace oq::package {

WorkbookPart findWorkbookPart(const zip::Archive& archive, std::uint64_t maxPartSize) {
  WorkbookPart found;
  for (const Relationship& r : readRelationships(archive, "", false, maxPartSize))
    if (!r.external && typeIs(r.type, "officeDocument")) {
      found.name = r.target;
      break;
    }
  if (found.name.empty()) {
    // Without a package relationship, the conventional name is the only lead.
    if (archive.contains("xl/workbook.xml"))
      found.name = "xl/workbook.xml";
    else if (archive.contains("xl/workbook.bin"))
      found.name = "xl/workbook.bin";
    else
      return found;
  }
  const std::string type = contentTypeOf(archive, found.name, maxPartSize);
  const bool binary =
      type.ends_with(".sheet.binary.macroEnabled.main") || (!type.ends_with("+xml") && found.name.ends_with(".bin"));
  found.kind = binary ? PartKind::kBinary : PartKind::kXml;
  return found;
}

pugi::xml_document Part::xml() const { return loadXml(archive_, name_, options_.maxPartSize); }

namespace {

struct SheetEntry {
  std::string name;
  std::string part;
  bool hidden = false;
};

// A worksheet whose part other sheets name as well: one reading serves them all.
class SharedSheet final : public Worksheet {
 public:
  explicit SharedSheet(std::shared_ptr<const Worksheet> sheet) : sheet_(std::move(sheet)) {}
  std::int32_t lastRow() const override { return sheet_->lastRow(); }
  std::int32_t lastColumn() const override { return sheet_->lastColumn(); }
  void appendText(std::int32_t row, std::int32_t column, std::string& out) const override {
    sheet_->appendText(row, column, out);
  }
  void appendRowTexts(std::int32_t row, std::int32_t columns, std::string& out, std::vector<std::size_t>& ends,
                      std::vector<std::uint8_t>* plain) const override {
    sheet_->appendRowTexts(row, columns, out, ends, plain);
  }
  void appendColumnTexts(std::int32_t column, std::int32_t first, std::int32_t last, std::string& out,
                         std::vector<std::size_t>& ends, std::vector<std::uint8_t>* plain) const override {
    sheet_->appendColumnTexts(column, first, last, out, ends, plain);
  }
  void rowValues(std::int32_t row, std::int32_t columns, std::vector<CellValue>& values,
                 std::string& texts) const override {
    sheet_->rowValues(row, columns, values, texts);
  }
  void columnValues(std::int32_t column, std::int32_t first, std::int32_t last, std::vector<CellValue>& values,
                    std::string& texts) const override {
    sheet_->columnValues(column, first, last, values, texts);
  }

 private:
  std::shared_ptr<const Worksheet> sheet_;
};

class PackageWorkbook final : public Workbook {
 public:
  PackageWorkbook(const WorkbookInput& input, const PackageOptions& options,
                  std::unique_ptr<const PartParsers> parsers);
  // The sheet read ahead reads from the archive and the parsers: it stops first.
  ~PackageWorkbook() override { ahead_.reset(); }

  std::size_t sheetCount() const override { return sheets_.size(); }
  const std::string& sheetName(std::size_t index) const override { return sheets_.at(index).name; }
  bool sheetHidden(std::size_t index) const override { return sheets_.at(index).hidden; }
  std::unique_ptr<Worksheet> loadSheet(std::size_t index) override;
  std::unique_ptr<SheetInBlocks> loadSheetInBlocks(std::size_t index) override;

 private:
  [[noreturn]] void fail(const std::string& reason) const { throw WorkbookError(path_ + ": " + reason); }
  // Every failure below the workbook becomes one WorkbookError naming the file.
  template <class F>
  auto guarded(F&& f) const -> decltype(f()) {
    return guardRead<zip::ZipError, xml::XmlError>(path_, "not enough memory to read the workbook", f);
  }
  Part part(const std::string& name) const { return Part(*archive_, name, options_); }
  std::string sharedPart(const std::vector<Relationship>& rels, std::string_view kind, std::string_view file) const;
  std::unique_ptr<Worksheet> parseSheet(std::size_t index, std::shared_ptr<const cells::BookData> book,
                                        const std::atomic<bool>* cancel, BlockSink* blocks = nullptr) const;
  std::unique_ptr<BlockReading> startReading(std::size_t index, bool blocks);
  // Reads a sheet on a second thread while another is consumed: at most two are
  // resident at a time. In blocks where the sheet before was taken in blocks.
  void readAhead(std::size_t index, bool blocks);
  void open(const std::shared_ptr<const std::string>& bytes);
  // Whether other sheets name the part of sheet `index` too.
  bool shared(std::size_t index) const { return sharers_.at(sheets_[index].part).sheets > 1; }

  std::string path_;
  PackageOptions options_;
  std::unique_ptr<const PartParsers> parsers_;
  std::unique_ptr<zip::Archive> archive_;
  std::vector<SheetEntry> sheets_;
  std::shared_ptr<cells::BookData> book_;
  // Each part: how many sheet loads still to come name it, and, for a part
  // several sheets name, its sheet once read. A crafted workbook may have
  // thousands of sheets name one part that inflates to a gigabyte: it is
  // inflated once, not once a sheet.
  struct Sharers {
    std::size_t sheets = 0, left = 0;
    std::shared_ptr<const Worksheet> sheet;
    std::exception_ptr failure;  // a damaged part is as damaged for each of its sheets
  };
  std::unordered_map<std::string, Sharers> sharers_;
  std::unique_ptr<BlockReading> ahead_;  // the sheet being read ahead
};

PackageWorkbook::PackageWorkbook(const WorkbookInput& input, const PackageOptions& options,
                                 std::unique_ptr<const PartParsers> parsers)
    : path_(input.name), options_(options), parsers_(std::move(parsers)) {
  try {
    open(input.bytes);
  } catch (...) {
    ahead_.reset();
    throw;
  }
}

// The part a relationship of the workbook part names, else the one of the
// conventional name `file` (in xl/, with the workbook part's extension) where it
// exists; empty when there is neither.
std::string PackageWorkbook::sharedPart(const std::vector<Relationship>& rels, std::string_view kind,
                                        std::string_view file) const {
  for (const Relationship& r : rels)
    if (!r.external && typeIs(r.type, kind)) return r.target;
  const std::string conventional =
      "xl/" + std::string(file) + (parsers_->kind() == PartKind::kBinary ? ".bin" : ".xml");
  return archive_->contains(conventional) ? conventional : std::string();
}

void PackageWorkbook::open(const std::shared_ptr<const std::string>& bytes) {
  guarded([&] {
    archive_ = bytes ? std::make_unique<zip::Archive>(bytes) : std::make_unique<zip::Archive>(path_);

    const WorkbookPart workbook = findWorkbookPart(*archive_, options_.maxPartSize);
    const std::string& workbookPart = workbook.name;
    if (workbookPart.empty())
      fail("cannot open: the workbook part is missing (the file is no Office Open XML workbook)");
    if (!archive_->contains(workbookPart)) fail("the workbook part " + workbookPart + " is missing");
    const std::vector<Relationship> rels = readRelationships(*archive_, workbookPart, true, options_.maxPartSize);
    if (workbook.kind != parsers_->kind())
      fail("cannot open: the workbook part " + workbookPart + " is " +
           (workbook.kind == PartKind::kBinary ? "binary, not XML" : "XML, not binary"));

    std::unordered_map<std::string_view, const Relationship*> relById;
    for (const Relationship& r : rels) relById.emplace(r.id, &r);
    const WorkbookListing listing = parsers_->workbook(part(workbookPart));
    auto book = std::make_shared<cells::BookData>();
    book->dates = listing.dates;

    // A damaged sheet entry costs that sheet only, as it does in the programs
    // that write these files; it holds nothing to lose, since no part of the
    // package is its. Only when no worksheet is left is the workbook refused.
    std::string firstDamage;
    for (const SheetListing& s : listing.sheets) {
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
      Sharers& sharers = sharers_[rel->target];
      ++sharers.sheets;
      ++sharers.left;
    }
    if (sheets_.empty() && !firstDamage.empty()) fail(firstDamage);

    // A workbook holds at least one sheet of some kind; one that lists none is damaged.
    if (listing.sheets.empty()) fail("the workbook is damaged: " + workbookPart + " lists no sheets");

    // The first sheet needs nothing from the shared parts but the date system:
    // read it on a second thread meanwhile.
    book_ = book;
    if (!sheets_.empty()) readAhead(0, true);

    const std::string sstPart = sharedPart(rels, "sharedStrings", "sharedStrings");
    if (!sstPart.empty()) {
      if (!archive_->contains(sstPart)) fail("the shared-strings part " + sstPart + " is missing");
      book->strings = parsers_->sharedStrings(part(sstPart));
    }

    const std::string stylesPart = sharedPart(rels, "styles", "styles");
    if (!stylesPart.empty() && archive_->contains(stylesPart))
      book->styles = parsers_->styles(part(stylesPart));
    else
      book->styles = cells::defaultStyles();
  });
}

std::unique_ptr<Worksheet> PackageWorkbook::parseSheet(std::size_t index, std::shared_ptr<const cells::BookData> book,
                                                       const std::atomic<bool>* cancel, BlockSink* blocks) const {
  return guarded([&] { return parsers_->worksheet(part(sheets_[index].part), std::move(book), cancel, blocks); });
}

std::unique_ptr<BlockReading> PackageWorkbook::startReading(std::size_t index, bool blocks) {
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

void PackageWorkbook::readAhead(std::size_t index, bool blocks) {
  if (shared(index)) {
    // Already read, it needs no reading ahead; to be kept, it is read whole.
    if (sharers_.at(sheets_[index].part).sheet || sharers_.at(sheets_[index].part).failure) return;
    blocks = false;
  }
  ahead_ = startReading(index, blocks);
}

std::unique_ptr<Worksheet> PackageWorkbook::loadSheet(std::size_t index) {
  if (index >= sheets_.size())
    fail("there is no sheet " + std::to_string(index + 1) + " (the workbook has " + std::to_string(sheets_.size()) +
         ")");
  Sharers* sharers = nullptr;
  if (shared(index)) {
    sharers = &sharers_.at(sheets_[index].part);
    if (sharers->failure) std::rethrow_exception(sharers->failure);
    if (sharers->sheet) {
      auto sheet = std::make_unique<SharedSheet>(sharers->sheet);
      // Once the last sheet naming it has been given, it need not be held.
      if (sharers->left > 0 && --sharers->left == 0) sharers->sheet.reset();
      if (index + 1 < sheets_.size() && (!ahead_ || ahead_->index() != index + 1)) readAhead(index + 1, false);
      return sheet;
    }
  }
  std::unique_ptr<Worksheet> sheet;
  try {
    if (ahead_ && ahead_->index() == index) {
      auto reading = std::move(ahead_);
      sheet = reading->finish();
    } else {
      ahead_.reset();
    }
    if (!sheet) sheet = parseSheet(index, book_, nullptr);
  } catch (const WorkbookError&) {
    if (sharers) sharers->failure = std::current_exception();
    throw;
  }
  if (sharers) {
    std::shared_ptr<const Worksheet> kept(std::move(sheet));
    sheet = std::make_unique<SharedSheet>(kept);
    if (sharers->left > 0 && --sharers->left > 0) sharers->sheet = std::move(kept);
  }
  if (index + 1 < sheets_.size()) readAhead(index + 1, false);
  return sheet;
}

std::unique_ptr<SheetInBlocks> PackageWorkbook::loadSheetInBlocks(std::size_t index) {
  if (index >= sheets_.size()) return nullptr;
  if (shared(index)) return nullptr;  // read once and kept: loadSheet() serves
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

std::unique_ptr<Workbook> openPackage(const WorkbookInput& input, const PackageOptions& options,
                                      std::unique_ptr<const PartParsers> parsers) {
  return std::make_unique<PackageWorkbook>(input, options, std::move(parsers));
}

}  // namespace oq::package
