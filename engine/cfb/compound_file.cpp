/*
 * Reads a Compound File Binary container from a path or from bytes in memory. load() checks the
 * 512-byte header, gathers the allocation table from the header's 109 entries and the DIFAT chain,
 * reads the directory, walks the root storage's sibling tree, and reads the mini-stream table.
 * Streams are then looked up by name among the root's direct children. Streams under 4096 bytes
 * are cut out of the mini stream, which is read once and kept. Larger ones are read through runs
 * of consecutive sectors, and a RunStream shares the Source so it can read after the CompoundFile
 * is gone. Damaged or truncated input throws CfbError with a message naming the part at fault.
 */
#include "engine/cfb/compound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/unicode.h"

namespace oq::cfb {

namespace {

// chain() and the DIFAT walk treat any value at or above this as the end of a chain, never as a
// table index.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;  // sector numbers at or above are markers
// Marks an absent left, right or child link in a directory entry.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// A stream shorter than kMiniCutoff lives in the mini stream in 64-byte mini sectors, so a
// 100-byte stream takes 2 of them.
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint64_t kMiniCutoff = 4096;
// Values of the type byte at offset 66 of a directory entry; other values leave the entry's name
// empty.
constexpr std::uint8_t kStorage = 1, kStream = 2, kRoot = 5;

[[noreturn]] void damaged(const std::string& why) { throw CfbError("the compound file is damaged: " + why); }

// A cut file reads as if zeros followed, which a damaged chain or a stream's
// last cells would take for data: what reaches past the end is said to, instead.
[[noreturn]] void cutShort(const std::string& what, std::uint64_t beyond) {
  // For example, a directory whose last needed byte lies 3 bytes past the file reads "the
  // directory ends 3 bytes after the end of the file".
  throw CfbError("the file is cut short: the " + what + " ends " + std::to_string(beyond) +
                 (beyond == 1 ? " byte" : " bytes") + " after the end of the file");
}

// A directory entry's name: UTF-16 code units, their count given in bytes with
// the terminating zero.
std::string entryName(const char* p) {
  // The byte count is clamped to the 64-byte name field, then halved. For example, 18 bytes gives
  // 9 units, and the scan below stops at the first zero unit, so the terminator is not copied.
  std::size_t units = std::min<std::size_t>(le16(p + 64), 64) / 2;
  std::size_t n = 0;
  while (n < units && le16(p + 2 * n) != 0) ++n;
  std::string out;
  appendUtf16(p, n, out);
  return out;
}

// Folds only ASCII a to z; every other byte, including UTF-8 bytes of non-ASCII letters, must
// match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The bytes under a compound file, held by shared_ptr so the CompoundFile and each RunStream it
// opens can read them.
class CompoundFile::Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads n bytes at `at`; past the end the bytes are zero. Callers check first
  // that what they need lies in the file.
  virtual void read(std::uint64_t at, char* dst, std::size_t n) const = 0;
};

namespace {

// Only views the bytes. owner_, when given, keeps them alive; otherwise the caller must keep them
// alive as long as the file and its streams.
class MemorySource final : public CompoundFile::Source {
 public:
  explicit MemorySource(std::string_view bytes, std::shared_ptr<const std::string> owner = nullptr)
      : bytes_(bytes), owner_(std::move(owner)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t at, char* dst, std::size_t n) const override {
    // For example, with 1000 bytes, at 990 and n 20: 10 bytes are copied and 10 are zeroed.
    std::size_t have = at < bytes_.size() ? std::min<std::size_t>(n, bytes_.size() - at) : 0;
    if (have) std::memcpy(dst, bytes_.data() + at, have);
    std::memset(dst + have, 0, n - have);
  }

 private:
  std::string_view bytes_;
  std::shared_ptr<const std::string> owner_;
};

class FileSource final : public CompoundFile::Source {
 public:
  explicit FileSource(const std::string& path) {
    // The size is taken once, by fstat below; reads compare against that size, not the file's
    // current length.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw CfbError(std::string("cannot open the file: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
      // errno is saved first because close() may overwrite it before the message is built.
      int err = errno;
      ::close(fd_);
      throw CfbError(std::string("cannot read the file: ") + std::strerror(err));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileSource() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t at, char* dst, std::size_t n) const override {
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on until n is done or the size
    // recorded at open is reached; bytes beyond that size are zeroed below.
    while (done < n && at + done < size_) {
      ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(at + done));
      // A read interrupted by a signal is retried.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw CfbError(std::string("cannot read the file: ") + std::strerror(errno));
      // Streams are read long after opening: a file cut short since is no
      // workbook to read on as if the rest were blank.
      if (got == 0) throw CfbError("the file was cut short while it was read");
      done += static_cast<std::size_t>(got);
    }
    std::memset(dst + done, 0, n - done);
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace

std::unique_ptr<CompoundFile> CompoundFile::open(const std::string& path) {
  // load() throws on a bad file, and the unique_ptr then frees the half-built object.
  std::unique_ptr<CompoundFile> f(new CompoundFile(std::make_unique<FileSource>(path)));
  f->load();
  return f;
}

std::unique_ptr<CompoundFile> CompoundFile::fromMemory(std::string_view bytes) {
  // The view does not own the bytes; they must outlive the CompoundFile and every stream opened
  // from it.
  std::unique_ptr<CompoundFile> f(new CompoundFile(std::make_unique<MemorySource>(bytes)));
  f->load();
  return f;
}

std::unique_ptr<CompoundFile> CompoundFile::fromMemory(std::shared_ptr<const std::string> bytes) {
  // The view is taken before `bytes` is moved into the source, which then keeps the string alive.
  const std::string_view view = *bytes;
  std::unique_ptr<CompoundFile> f(new CompoundFile(std::make_unique<MemorySource>(view, std::move(bytes))));
  f->load();
  return f;
}

CompoundFile::CompoundFile(std::shared_ptr<const Source> source) : source_(std::move(source)) {}
CompoundFile::~CompoundFile() = default;

void CompoundFile::readSector(std::uint32_t sector, char* dst) const {
  // Always reads a whole sector; any part past the end of the file comes back as zeros.
  source_->read(sectorAt(sector), dst, sectorSize_);
}

// Throws when the `bytes` bytes at `at`, part of `what`, do not all lie in the file.
void CompoundFile::needInFile(std::uint64_t at, std::uint64_t bytes, const std::string& what) const {
  // For example, fileSize_ 1000, at 900 and bytes 512 reports the part as ending 412 bytes past
  // the file.
  if (at + bytes > fileSize_) cutShort(what, at + bytes - fileSize_);
}

// The sectors of a chain through `table`: `need` of them, or (need 0) all up to
// its end. Each must lie in the file and be met once.
std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                               std::size_t need, const std::string& what) const {
  std::vector<std::uint32_t> out;
  // Marks visited sectors, so a chain that loops is caught on its first repeat instead of running
  // forever.
  std::vector<bool> seen(table.size());
  std::uint32_t s = start;
  while (need == 0 || out.size() < need) {
    if (s >= kMaxRegular) {
      // Only a walk "to the end" (need 0) may stop at a marker. With a count, reaching a marker
      // early means the size claims more sectors than the chain holds.
      if (need == 0) break;
      damaged("the " + what + " is " + std::to_string(need) + " sectors long by its size, but its chain holds only " +
              std::to_string(out.size()));
    }
    if (s >= table.size()) damaged("the " + what + " refers to sector " + std::to_string(s) + ", beyond the file");
    if (seen[s]) damaged("the sector chain of the " + what + " runs in a cycle");
    seen[s] = true;
    out.push_back(s);
    // With need given, the walk stops after `need` sectors without checking that the next link
    // ends the chain.
    s = table[s];
  }
  return out;
}

void CompoundFile::load() {
  fileSize_ = source_->size();
  char header[512];
  // The whole header must be present before any field of it is trusted.
  if (fileSize_ < sizeof header) damaged("it is shorter than its 512-byte header");
  source_->read(0, header, sizeof header);
  if (std::memcmp(header, kSignature, 8) != 0) throw CfbError("it is not a compound file");
  std::uint16_t shift = le16(header + 0x1E);
  if (shift != 9 && shift != 12) damaged("its sector size 2^" + std::to_string(shift) + " is not 512 or 4096 bytes");
  sectorSize_ = 1u << shift;
  // Counts sectors after the header's own slot, a partial last sector included. For example, 5200
  // bytes with 512-byte sectors gives 11 - 1 = 10.
  const std::uint64_t sectors = (fileSize_ + sectorSize_ - 1) / sectorSize_ - 1;
  sectorCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, kMaxRegular));
  const std::uint32_t perSector = sectorSize_ / 4;

  // Where the allocation table lies: the header's first 109 entries, then the DIFAT chain.
  std::vector<std::uint32_t> fatSectors;
  auto addFatSector = [&](std::uint32_t s) {
    if (s >= kMaxRegular) return;
    if (s >= sectorCount_) damaged("the allocation table lies in sector " + std::to_string(s) + ", beyond the file");
    // The table cannot need more sectors than the file has, which also bounds how long a DIFAT
    // chain can keep adding sectors.
    if (fatSectors.size() >= sectorCount_) damaged("the allocation table is larger than the file");
    fatSectors.push_back(s);
  };
  for (int i = 0; i < 109; ++i) addFatSector(le32(header + 0x4C + 4 * i));
  std::vector<char> buf(sectorSize_);
  std::vector<bool> seenDifat(sectorCount_);
  // Each DIFAT sector holds perSector - 1 table sector numbers, 127 for 512-byte sectors, and ends
  // with the number of the next DIFAT sector.
  for (std::uint32_t d = le32(header + 0x44); d < kMaxRegular;) {
    if (d >= sectorCount_) damaged("the DIFAT chain refers to sector " + std::to_string(d) + ", beyond the file");
    if (seenDifat[d]) damaged("the DIFAT chain runs in a cycle");
    seenDifat[d] = true;
    // Checked first because a missing DIFAT sector would read as zeros, which would name sector 0
    // over and over.
    needInFile(sectorAt(d), sectorSize_, "DIFAT chain");
    readSector(d, buf.data());
    for (std::uint32_t i = 0; i + 1 < perSector; ++i) addFatSector(le32(buf.data() + 4 * i));
    d = le32(buf.data() + sectorSize_ - 4);
  }
  if (fatSectors.empty()) damaged("it has no allocation table");

  // Entries for sectors the file does not hold are never needed.
  fat_.reserve(std::min<std::uint64_t>(std::uint64_t{fatSectors.size()} * perSector, sectorCount_));
  for (std::uint32_t s : fatSectors) {
    if (fat_.size() >= sectorCount_) break;
    // Only the entries still needed must be in the file. With 200 sectors and 128 entries per
    // sector, the second table sector needs just 72 * 4 = 288 bytes.
    needInFile(sectorAt(s), 4 * std::min<std::uint64_t>(perSector, sectorCount_ - fat_.size()), "allocation table");
    readSector(s, buf.data());
    for (std::uint32_t i = 0; i < perSector && fat_.size() < sectorCount_; ++i)
      fat_.push_back(le32(buf.data() + 4 * i));
  }

  // The directory: 128-byte entries, the root first.
  std::vector<std::uint32_t> dirSectors = chain(le32(header + 0x30), fat_, 0, "directory");
  if (dirSectors.empty()) damaged("it has no directory");
  const std::uint32_t perDir = sectorSize_ / 128;
  entries_.reserve(dirSectors.size() * perDir);
  for (std::uint32_t s : dirSectors) {
    // Entries past the end of the file read as zeros here; beyondFile records them so an error is
    // raised only if the walk reaches one.
    readSector(s, buf.data());
    for (std::uint32_t e = 0; e < perDir; ++e) {
      const char* p = buf.data() + 128 * e;
      Entry en;
      // An entry the file has lost is an error only where the walk needs it:
      // the unused entries of a last sector may go without harm.
      const std::uint64_t entryEnd = sectorAt(s) + 128 * (e + 1);
      en.beyondFile = entryEnd > fileSize_ ? entryEnd - fileSize_ : 0;
      en.type = static_cast<std::uint8_t>(p[66]);
      if (en.type == kStream || en.type == kStorage || en.type == kRoot) en.name = entryName(p);
      en.left = le32(p + 68);
      en.right = le32(p + 72);
      en.child = le32(p + 76);
      en.start = le32(p + 116);
      en.size = le32(p + 120);
      // Files with 512-byte sectors may leave garbage in the size's high half.
      if (sectorSize_ != 512) en.size |= static_cast<std::uint64_t>(le32(p + 124)) << 32;
      entries_.push_back(std::move(en));
    }
  }
  if (entries_[0].beyondFile) cutShort("directory", entries_[0].beyondFile);
  if (entries_[0].type != kRoot) damaged("its directory does not begin with the root entry");

  // The streams of the root storage: a tree of siblings under the root's child.
  std::vector<bool> seen(entries_.size());
  // Depth-first walk over left and right links only. Entries inside sub-storages are never
  // visited, so find() and streamNames() see only the root's direct children.
  std::vector<std::uint32_t> stack;
  if (entries_[0].child != kNoStream) stack.push_back(entries_[0].child);
  seen[0] = true;
  while (!stack.empty()) {
    std::uint32_t i = stack.back();
    stack.pop_back();
    if (i >= entries_.size())
      damaged("a directory entry refers to entry " + std::to_string(i) + ", beyond the directory");
    if (entries_[i].beyondFile) cutShort("directory", entries_[i].beyondFile);
    // seen[0] is set first, so a link back to the root counts as a loop too.
    if (seen[i]) damaged("the directory runs in a loop");
    seen[i] = true;
    rootChildren_.push_back(i);
    if (entries_[i].left != kNoStream) stack.push_back(entries_[i].left);
    if (entries_[i].right != kNoStream) stack.push_back(entries_[i].right);
  }
  // Sorted so lookups and streamNames() go in directory-index order, not tree order.
  std::sort(rootChildren_.begin(), rootChildren_.end());

  // The mini stream's table; the mini stream itself is read when a small stream is.
  const Entry& root = entries_[0];
  const std::uint32_t miniStart = le32(header + 0x3C);
  if (miniStart < kMaxRegular && root.size > 0) {
    // The root entry's size is the length of the mini stream, and its start is the mini stream's
    // first sector.
    if (root.size > std::uint64_t{sectorCount_} * sectorSize_) damaged("the mini stream is larger than the file");
    // For example, a 1000-byte mini stream has 16 mini sectors, so exactly 16 table entries are
    // read.
    const std::uint64_t miniSectors = (root.size + kMiniSectorSize - 1) / kMiniSectorSize;
    for (std::uint32_t s : chain(miniStart, fat_, 0, "mini-stream allocation table")) {
      if (miniFat_.size() >= miniSectors) break;
      needInFile(sectorAt(s), 4 * std::min<std::uint64_t>(perSector, miniSectors - miniFat_.size()),
                 "mini-stream allocation table");
      readSector(s, buf.data());
      for (std::uint32_t i = 0; i < perSector && miniFat_.size() < miniSectors; ++i)
        miniFat_.push_back(le32(buf.data() + 4 * i));
    }
  }
}

// The file's pieces that hold a regular stream, consecutive sectors (the usual
// layout) joined into one.
std::vector<CompoundFile::Run> CompoundFile::regularRuns(std::uint32_t start, std::uint64_t size,
                                                         const std::string& what) const {
  // Checked before the chain is walked, so an absurd size never makes `need` larger than the file
  // could hold.
  if (size > std::uint64_t{sectorCount_} * sectorSize_)
    damaged("the " + what + " is larger than the file (" + std::to_string(size) + " bytes)");
  const std::size_t need = static_cast<std::size_t>((size + sectorSize_ - 1) / sectorSize_);
  std::vector<Run> runs;
  if (need == 0) return runs;
  std::vector<std::uint32_t> sectors = chain(start, fat_, need, what);
  // Joins sectors that follow one another in the file. A 1800-byte stream on sectors 5, 6, 7 and
  // 10 becomes a 1536-byte run from sector 5 and a 264-byte run from sector 10.
  for (std::size_t i = 0; i < sectors.size();) {
    std::size_t j = i + 1;
    while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1) ++j;
    const std::uint64_t at = std::uint64_t{i} * sectorSize_;
    runs.push_back({at, sectorAt(sectors[i]), std::min<std::uint64_t>((j - i) * sectorSize_, size - at)});
    i = j;
  }
  // The last sector of a stream may well be the file's last and be cut: the
  // bytes the stream's size counts must all be there.
  std::uint64_t beyond = 0;
  // Every run is checked, not only the last, because the chain may place any sector at the end of
  // the file.
  for (const Run& r : runs)
    if (r.fileAt + r.bytes > fileSize_) beyond = std::max(beyond, r.fileAt + r.bytes - fileSize_);
  if (beyond) cutShort(what, beyond);
  return runs;
}

std::string CompoundFile::readRegular(std::uint32_t start, std::uint64_t size, const std::string& what) const {
  std::vector<Run> runs = regularRuns(start, size, what);
  // Sized to the stream's byte count, so the runs, each trimmed to the size, fill it exactly.
  std::string out(static_cast<std::size_t>(size), '\0');
  for (const Run& r : runs) source_->read(r.fileAt, out.data() + r.at, static_cast<std::size_t>(r.bytes));
  return out;
}

const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
  // Returns the first stream with a matching name in index order; storages with that name are
  // skipped.
  for (std::uint32_t i : rootChildren_)
    if (entries_[i].type == kStream && sameName(entries_[i].name, name)) return &entries_[i];
  return nullptr;
}

std::vector<std::string> CompoundFile::streamNames() const {
  std::vector<std::string> out;
  for (std::uint32_t i : rootChildren_)
    if (entries_[i].type == kStream) out.push_back(entries_[i].name);
  return out;
}

bool CompoundFile::hasStream(std::string_view name) const { return find(name) != nullptr; }

const CompoundFile::Entry& CompoundFile::streamEntry(std::string_view name, std::string& what) const {
  const Entry* e = find(name);
  // `what` is set before the lookup can fail, so it names the stream both in this error and in
  // later chain or truncation errors.
  what = "stream \"" + std::string(name) + "\"";
  if (!e) throw CfbError("the compound file holds no " + what);
  return *e;
}

std::string CompoundFile::readStream(std::string_view name) const {
  std::string what;
  const Entry* e = &streamEntry(name, what);
  if (e->size >= kMiniCutoff) return readRegular(e->start, e->size, what);

  // The mini stream is read at most once, on the first small stream, and kept for every later one.
  if (!miniLoaded_) {
    miniStream_ = readRegular(entries_[0].start, entries_[0].size, "mini stream");
    miniLoaded_ = true;
  }
  // For example, a 100-byte stream needs 2 mini sectors, read whole and then trimmed to 100 bytes
  // below.
  const std::size_t need = static_cast<std::size_t>((e->size + kMiniSectorSize - 1) / kMiniSectorSize);
  std::string out;
  if (need == 0) return out;
  // The chain runs through the mini table, so a mini sector number past that table is reported as
  // damage.
  std::vector<std::uint32_t> sectors = chain(e->start, miniFat_, need, what);
  out.resize(need * kMiniSectorSize);
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    std::uint64_t at = std::uint64_t{sectors[i]} * kMiniSectorSize;
    std::size_t have = at < miniStream_.size() ? std::min<std::size_t>(kMiniSectorSize, miniStream_.size() - at) : 0;
    // Each mini sector must lie wholly inside the mini stream, since its bytes are copied whole.
    if (have < kMiniSectorSize) damaged("the " + what + " lies beyond the end of the mini stream");
    std::memcpy(out.data() + i * kMiniSectorSize, miniStream_.data() + at, kMiniSectorSize);
  }
  out.resize(static_cast<std::size_t>(e->size));
  return out;
}

class CompoundFile::RunStream final : public Stream {
 public:
  RunStream(std::shared_ptr<const Source> source, std::vector<Run> runs, std::uint64_t size)
      : Stream(size), source_(std::move(source)), runs_(std::move(runs)) {}

  void read(std::uint64_t at, char* dst, std::size_t n) const override {
    // Finds the first run starting after `at`; the run before it is the one holding `at`. With
    // runs at 0 and 1536, at 1600 picks the second run at offset 64.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), at, [](std::uint64_t a, const Run& r) { return a < r.at; });
    while (n > 0) {
      // Callers keep within size(); a read past it is refused all the same.
      if (run == runs_.begin() || at - (run - 1)->at >= (run - 1)->bytes) damaged("a read beyond the stream");
      const Run& r = *(run - 1);
      const std::uint64_t into = at - r.at;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, r.bytes - into));
      source_->read(r.fileAt + into, dst, take);
      at += take, dst += take, n -= take;
      // Runs are contiguous in stream offsets, so a read that goes past one run carries on at the
      // start of the next.
      ++run;
    }
  }

 private:
  std::shared_ptr<const Source> source_;
  std::vector<Run> runs_;
};

namespace {

class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::string bytes) : Stream(bytes.size()), bytes_(std::move(bytes)) {}
  void read(std::uint64_t at, char* dst, std::size_t n) const override {
    // Testing at > size first keeps bytes_.size() - at from wrapping around.
    if (at > bytes_.size() || bytes_.size() - at < n) damaged("a read beyond the stream");
    std::memcpy(dst, bytes_.data() + at, n);
  }

 private:
  std::string bytes_;
};

}  // namespace

std::unique_ptr<Stream> Stream::inMemory(std::string bytes) { return std::make_unique<MemoryStream>(std::move(bytes)); }

std::unique_ptr<Stream> CompoundFile::openStream(std::string_view name) const {
  std::string what;
  const Entry& e = streamEntry(name, what);
  // Small streams are copied whole into memory. Larger ones stay in the file and are read on
  // demand through the shared Source.
  if (e.size < kMiniCutoff) return Stream::inMemory(readStream(name));
  return std::make_unique<RunStream>(source_, regularRuns(e.start, e.size, what), e.size);
}

}  // namespace oq::cfb
