// The workbook: its parts found through their relationships, the shared parts
// read once, worksheets read on demand with the next one read ahead. The same
// package holds the XML parts of .xlsx and the binary parts of .xlsb; the
// workbook part's content type says which parsers read them.

#include "engine/xlsx/xlsx_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <system_error>
#include <unordered_map>
#include <new>
#include <vector>

#include "engine/reader_errors.h"
#include "engine/xlsb/xlsb_parts.h"
#include "engine/xlsx/xlsx_parts.h"
#include "engine/xlsx/xml_scanner.h"
#include "engine/zip/zip_archive.h"

namespace oq::xlsx {

namespace {

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // part name inside the archive, resolved
  bool external = false;
};

struct SheetEntry {
  std::string name;
  std::string part;
  bool hidden = false;
};

std::string_view localName(const char* qname) {
  std::string_view s(qname);
  std::size_t colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

bool typeIs(std::string_view type, std::string_view kind) {
  return type.size() > kind.size() && type.ends_with(kind) && type[type.size() - kind.size() - 1] == '/';
}

// The folder part of a part name: "xl/workbook.xml" -> "xl/".
std::string folderOf(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string relsPartOf(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return folderOf(part) + "_rels/" + std::string(file) + ".rels";
}

// A relationship target is a URI relative to the source part's folder.
std::string resolveTarget(std::string_view sourcePart, std::string_view target) {
  std::string decoded;
  for (std::size_t i = 0; i < target.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 && hex(target[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
      i += 2;
    } else {
      decoded += target[i] == '\\' ? '/' : target[i];
    }
  }
  std::string full = !decoded.empty() && decoded[0] == '/' ? decoded : folderOf(sourcePart) + decoded;
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string seg = full.substr(start, slash - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& s : segs) out += (out.empty() ? "" : "/") + s;
  return out;
}

// A worksheet parsed on a thread of its own, whole or in blocks. Blocks are
// handed over as they are read, at most a few waiting to be taken, so that the
// parse keeps only a little ahead of the writing and the sheet is never held
// whole. Where the whole sheet is wanted after all, it is parsed again. Must
// not outlive its workbook.
class BlockReading final : public SheetInBlocks, private BlockSink {
 public:
  using Parse = std::function<std::unique_ptr<Worksheet>(const std::atomic<bool>* cancel, BlockSink* blocks)>;

  BlockReading(std::size_t index, bool blocks, Parse parse, std::function<void()> whenWhole)
      : index_(index), inBlocks_(blocks), parse_(std::move(parse)), whenWhole_(std::move(whenWhole)) {
    thread_ = std::thread([this] { run(); });
  }
  ~BlockReading() override {
    {
      std::lock_guard lock(mutex_);
      cancel_ = true;
    }
    cancelled_ = true;
    changed_.notify_all();
    thread_.join();
  }

  std::size_t index() const { return index_; }
  bool givesBlocks() const { return inBlocks_; }

  std::unique_ptr<Worksheet> nextBlock() override {
    std::unique_lock lock(mutex_);
    // Nothing wakes the wait when the run is stopped: the stop is looked at
    // every few milliseconds while the parse has no block to give.
    while (queue_.empty() && !done_) {
      if (stop_ && stop_->load(std::memory_order_relaxed)) {
        stopped_ = true;
        cancel_ = true;
        cancelled_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_; });
        queue_.clear();
        return nullptr;
      }
      changed_.wait_for(lock, kStopPoll);
    }
    if (queue_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return nullptr;
    }
    auto block = std::move(queue_.front());
    queue_.erase(queue_.begin());
    changed_.notify_all();
    return block;
  }

  std::int32_t declaredLastColumn() const override { return declared_.load(); }

  bool end(std::int32_t& lastRow, std::int32_t& lastColumn) override {
    bool dropped = false;
    {
      std::unique_lock lock(mutex_);
      // Blocks not taken yet would hold the parse up: they go, and with them
      // the claim that the blocks taken were the sheet.
      while (!done_) {
        dropped = dropped || !queue_.empty();
        queue_.clear();
        changed_.notify_all();
        changed_.wait(lock);
      }
      dropped = dropped || !queue_.empty();
      if (failure_) std::rethrow_exception(failure_);
    }
    if (!sheet_ || stopped_) return false;  // cancelled or stopped: there is no range to tell
    lastRow = sheet_->lastRow();
    lastColumn = sheet_->lastColumn();
    if (whenWhole_) whenWhole_();
    return same_ && !dropped;
  }

  std::unique_ptr<Worksheet> whole() override { return parse_(nullptr, nullptr); }
  void stopWhen(const std::atomic<bool>* stop) override { stop_ = stop; }

  // The whole sheet, no blocks wanted any more: read in blocks, it is read
  // again whole. Throws what the parse threw.
  std::unique_ptr<Worksheet> finish() {
    std::unique_lock lock(mutex_);
    if (inBlocks_) {
      cancel_ = true;
      cancelled_ = true;
      queue_.clear();
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return done_; });
    if (inBlocks_) {
      lock.unlock();
      return parse_(nullptr, nullptr);
    }
    if (failure_) std::rethrow_exception(failure_);
    return std::move(sheet_);
  }

 private:
  void run() {
    std::exception_ptr failure;
    std::unique_ptr<Worksheet> sheet;
    try {
      sheet = parse_(&cancelled_, inBlocks_ ? this : nullptr);
    } catch (const ParseCancelled&) {
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      sheet_ = std::move(sheet);
      failure_ = failure;
      done_ = true;
    }
    changed_.notify_all();
  }

  void declare(std::int32_t lastColumn) override { declared_ = lastColumn; }
  bool take(std::unique_ptr<Worksheet> block) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kWaiting || cancel_; });
    if (cancel_) throw ParseCancelled{};
    queue_.push_back(std::move(block));
    changed_.notify_all();
    return true;
  }
  void end(bool sameAsBlocks) override { same_ = sameAsBlocks; }

  static constexpr std::size_t kWaiting = 2;
  static constexpr std::chrono::milliseconds kStopPoll{10};
  const std::size_t index_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const bool inBlocks_;
  // Guarded by mutex_:
  std::vector<std::unique_ptr<Worksheet>> queue_;
  bool cancel_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::unique_ptr<Worksheet> sheet_;

  Parse parse_;
  std::function<void()> whenWhole_;
  std::atomic<bool> cancelled_{false};  // read by the parse now and then
  std::atomic<std::int32_t> declared_{0};
  bool same_ = false;  // written by the parse before done_
  // The taker's: the stop it watches, and whether it ended the reading.
  const std::atomic<bool>* stop_ = nullptr;
  bool stopped_ = false;
  std::thread thread_;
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

// Inflates a member on a thread of its own, a few pieces ahead of the scanner,
// so that inflating and scanning overlap; the scanner reads the pieces where
// they were inflated. Falls back to inflating on demand when no thread can be had.
class MemberSource final : public XmlSource {
 public:
  MemberSource(std::unique_ptr<zip::MemberReader> member, std::size_t piece) : member_(std::move(member)) {
    for (Slot& s : slots_) s.bytes.resize(kRoom + (piece ? piece : 1));
    try {
      worker_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      // Inflated on demand.
    }
  }
  ~MemberSource() override {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  std::size_t read(char* dst, std::size_t capacity) override {
    if (!worker_.joinable()) return member_->read(dst, capacity);
    Slot& s = slots_[next_ % kSlots];
    if (!wait(s)) return 0;
    std::size_t n = std::min(capacity, s.size - s.taken);
    std::memcpy(dst, s.bytes.data() + kRoom + s.taken, n);
    s.taken += n;
    if (s.taken == s.size) {
      release(s);
      ++next_;
    }
    return n;
  }

  bool lends() const override { return true; }
  Piece nextPiece() override {
    // The piece lent the time before last is given back.
    if (held_.size() == 2) {
      release(*held_.front());
      held_.erase(held_.begin());
    }
    Slot& s = slots_[next_ % kSlots];
    if (!worker_.joinable()) {
      if (s.full) return {};
      s.size = member_->read(s.bytes.data() + kRoom, s.bytes.size() - kRoom);
      s.full = s.size > 0;
    } else if (!wait(s)) {
      return {};
    }
    if (!s.full) return {};
    ++next_;
    held_.push_back(&s);
    return {s.bytes.data() + kRoom, s.size, kRoom};
  }

 private:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kRoom = 64 * 1024;  // before each piece, for a token cut off
  struct Slot {
    std::vector<char> bytes;  // kRoom bytes of room, then the inflated bytes
    std::size_t size = 0, taken = 0;
    bool full = false;  // guarded by mutex_ while the worker runs
  };

  // Until the worker has filled `s`; false at the end of the member.
  bool wait(Slot& s) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return s.full || ended_; });
    if (s.full) return true;
    if (failure_) std::rethrow_exception(failure_);
    return false;
  }
  void release(Slot& s) {
    {
      std::lock_guard lock(mutex_);
      s.full = false;
    }
    changed_.notify_all();
  }

  void produce() {
    for (std::size_t i = 0;; ++i) {
      Slot& s = slots_[i % kSlots];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !s.full || stop_; });
        if (stop_) return;
      }
      std::size_t n = 0;
      std::exception_ptr failure;
      try {
        n = member_->read(s.bytes.data() + kRoom, s.bytes.size() - kRoom);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        if (n > 0) {
          s.size = n;
          s.taken = 0;
          s.full = true;
        } else {
          failure_ = failure;
          ended_ = true;
        }
      }
      changed_.notify_all();
      if (n == 0) return;
    }
  }

  std::unique_ptr<zip::MemberReader> member_;
  Slot slots_[kSlots];
  std::size_t next_ = 0;         // the slot read from next
  std::vector<Slot*> held_;      // lent out, oldest first
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false, ended_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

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
// where the package declares none, its name does. The content types are only
// a lead here: a damaged list of them is passed over, as it always was.
bool XlsxWorkbook::binaryWorkbookPart(const std::string& part) const {
  std::string_view type;
  pugi::xml_document doc;
  try {
    if (archive_->contains("[Content_Types].xml")) doc = loadXml("[Content_Types].xml");
  } catch (const XmlError&) {
  } catch (const zip::ZipError&) {
  }
  if (doc.document_element()) {
    std::size_t dot = part.rfind('.');
    std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(part).substr(dot + 1);
    auto same = [](std::string_view a, std::string_view b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
             });
    };
    for (pugi::xml_node n : doc.document_element().children()) {
      std::string_view local = localName(n.name());
      if (local == "Override" && same(n.attribute("PartName").value(), "/" + part)) {
        type = n.attribute("ContentType").value();
        break;
      }
      if (local == "Default" && type.empty() && same(n.attribute("Extension").value(), ext))
        type = n.attribute("ContentType").value();
    }
  }
  if (type.ends_with(".sheet.binary.macroEnabled.main")) return true;
  if (type.ends_with("+xml")) return false;
  return part.ends_with(".bin");
}

pugi::xml_document XlsxWorkbook::loadXml(const std::string& part) const {
  zip::Buffer buf = readPart(part);
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(buf.data.get(), buf.size, pugi::parse_default);
  if (!r)
    throw XmlError("malformed XML in " + part + " at byte " + std::to_string(r.offset) + ": " + r.description());
  if (!doc.document_element()) throw XmlError("malformed XML in " + part + ": no root element");
  return doc;
}

std::vector<Relationship> XlsxWorkbook::readRelationships(const std::string& sourcePart, bool required) const {
  std::string rels = relsPartOf(sourcePart);
  std::vector<Relationship> out;
  if (!archive_->contains(rels)) {
    if (required) fail("the relationship part " + rels + " is missing");
    return out;
  }
  pugi::xml_document doc = loadXml(rels);
  for (pugi::xml_node n : doc.document_element().children()) {
    if (n.type() != pugi::node_element || localName(n.name()) != "Relationship") continue;
    Relationship r;
    r.id = n.attribute("Id").value();
    r.type = n.attribute("Type").value();
    r.external = std::string_view(n.attribute("TargetMode").value()) == "External";
    r.target = r.external ? n.attribute("Target").value() : resolveTarget(sourcePart, n.attribute("Target").value());
    out.push_back(std::move(r));
  }
  return out;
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

XlsxWorkbook::XlsxWorkbook(const std::string& path, const XlsxOptions& options)
    : path_(path), options_(options) {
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
      if (archive_->contains("xl/workbook.xml")) workbookPart = "xl/workbook.xml";
      else if (archive_->contains("xl/workbook.bin")) workbookPart = "xl/workbook.bin";
      else fail("cannot open: the workbook part is missing (the file is no Office Open XML workbook)");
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
      listing = readRecords(workbookPart, [](xlsb::RecordReader& records, std::size_t) {
        return xlsb::parseWorkbook(records);
      });
    } else {
      pugi::xml_document doc = loadXml(workbookPart);
      for (pugi::xml_node n : doc.document_element().children()) {
        std::string_view local = localName(n.name());
        if (local == "workbookPr") {
          for (pugi::xml_attribute a : n.attributes())
            if (localName(a.name()) == "date1904" && (std::string_view(a.value()) == "1" || std::string_view(a.value()) == "true"))
              listing.dates = numfmt::DateSystem::k1904;
        } else if (local == "sheets") {
          for (pugi::xml_node s : n.children()) {
            if (s.type() != pugi::node_element || localName(s.name()) != "sheet") continue;
            xlsb::SheetListing sheet;
            for (pugi::xml_attribute a : s.attributes()) {
              std::string_view an = a.name();
              if (an == "name") sheet.name = a.value();
              else if (an == "state") sheet.hidden = std::string_view(a.value()) != "visible";
              else if (localName(a.name()) == "id" && an.find(':') != std::string_view::npos) sheet.relationshipId = a.value();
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
        if (!rel) damage = "sheet \"" + s.name + "\" has no relationship \"" + s.relationshipId + "\" in " + relsPartOf(workbookPart);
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
    if (!sheets_.empty()) readAhead(0, !binary_);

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
        book->strings = scanPart(sstPart, [&](XmlScanner& sc, std::size_t size) {
          return parseSharedStrings(sc, size, sstPart);
        });
      }
    }

    const Relationship* styles = findRel("styles");
    std::string stylesPart = styles ? styles->target : std::string();
    const std::string stylesName = binary_ ? "xl/styles.bin" : "xl/styles.xml";
    if (stylesPart.empty() && archive_->contains(stylesName)) stylesPart = stylesName;
    if (!stylesPart.empty() && archive_->contains(stylesPart) && binary_) {
      book->styles = readRecords(stylesPart, [](xlsb::RecordReader& records, std::size_t) {
        return xlsb::parseStyles(records);
      });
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
        return xlsb::parseWorksheet(records, size, std::move(book), cancel);
      });
    return scanPart(part, [&](XmlScanner& sc, std::size_t size) {
      return parseWorksheet(sc, size, part, std::move(book), cancel, blocks);
    });
  });
}

std::unique_ptr<Worksheet> XlsxWorkbook::loadSheet(std::size_t index) {
  if (index >= sheets_.size())
    fail("there is no sheet " + std::to_string(index + 1) + " (the workbook has " + std::to_string(sheets_.size()) + ")");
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
  // The binary parts are read whole.
  if (binary_ || index >= sheets_.size()) return nullptr;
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
