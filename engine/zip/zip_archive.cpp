/*
 * Opens a zip archive, from a path or from bytes in memory, through libzip, indexes its members by
 * a normalised name, and hands out a member whole (read) or as a streaming MemberReader
 * (openMember). Sizes are checked before anything is allocated: the recorded size against the
 * caller's limit, the compressed size against the file, deflate's ratio bound, and, at open, the
 * sum of all compressed sizes against the file. Store and deflate members are pulled raw from
 * libzip and inflated here, with libdeflate for whole reads and ISA-L for streams; other methods
 * go through libzip's own decoder. Every path checks the inflated length and the CRC. One mutex
 * guards every call into the libzip handle, including the reads a streaming reader makes after
 * openMember has returned.
 */
#include "engine/zip/zip_archive.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace oq::zip {

namespace {

// Turns backslashes into slashes, lowers ASCII letters and drops leading slashes, so
// "/XL\Sheet1.xml" and "xl/sheet1.xml" both become "xl/sheet1.xml". A name made only of slashes
// becomes empty.
std::string normalName(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\')
      c = '/';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  std::size_t lead = s.find_first_not_of('/');
  s.erase(0, lead == std::string::npos ? s.size() : lead);
  return s;
}

// Used only to pick the message when libzip says the file is not an archive. A file that cannot be
// opened, or is shorter than four bytes, counts as not starting like one.
bool startsWithLocalHeader(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char sig[4] = {};
  bool ok = std::fread(sig, 1, 4, f) == 4 && std::memcmp(sig, "PK\x03\x04", 4) == 0;
  std::fclose(f);
  return ok;
}

std::string libzipMessage(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

std::string damaged(std::string_view name, const char* why) {
  return "part " + std::string(name) + " is damaged (" + why + ")";
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

// Maps a libzip open error to a ZipError message and never returns.
[[noreturn]] void Archive::refuseOpen(int code, bool startsLikeArchive) {
  switch (code) {
    case ZIP_ER_NOENT: throw ZipError("the file does not exist");
    case ZIP_ER_NOZIP:
      // A file that starts like an archive but has no directory at its end was cut short.
      if (startsLikeArchive) throw ZipError("the zip archive is truncated (its central directory is missing)");
      throw ZipError("not a zip archive");
    case ZIP_ER_INCONS: throw ZipError("the zip archive is damaged (inconsistent central directory)");
    case ZIP_ER_OPEN:
    case ZIP_ER_READ: throw ZipError("the file cannot be read: " + libzipMessage(code));
    default: throw ZipError("the zip archive cannot be read: " + libzipMessage(code));
  }
}

Archive::Archive(const std::string& path) {
  int err = 0;
  zip_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
  // The destructor does not run when a constructor throws, so every later failure in this
  // constructor discards zip_ itself.
  if (!zip_) refuseOpen(err, startsWithLocalHeader(path));
  std::error_code ec;
  // indexMembers compares the members' compressed sizes with fileSize_, so the size has to be
  // known before indexing.
  fileSize_ = std::filesystem::file_size(path, ec);
  if (ec) {
    zip_discard(zip_);
    zip_ = nullptr;
    throw ZipError("the file cannot be read: " + ec.message());
  }
  indexMembers();
}

Archive::Archive(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip reads the buffer in place; bytes_ keeps it for as long as the handle lives.
  zip_source_t* source = zip_source_buffer_create(bytes_->data(), bytes_->size(), 0, &error);
  if (source) zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  const int code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (!zip_) {
    if (source) zip_source_free(source);
    // A zero code (libzip recorded no error) is reported as ZIP_ER_MEMORY.
    refuseOpen(code ? code : ZIP_ER_MEMORY, std::string_view(*bytes_).starts_with("PK\x03\x04"));
  }
  fileSize_ = bytes_->size();
  indexMembers();
}

// If two names normalise alike, emplace keeps the first. A member with no name is left out of the
// index but its size is still counted. For example, in a 1,000-byte file where three entries each
// claim 400 compressed bytes, the third raises the sum to 1,200 and the open is refused.
void Archive::indexMembers() {
  zip_int64_t n = zip_get_num_entries(zip_, 0);
  // Each member's compressed bytes are its own. Members whose directory
  // entries share the same bytes would let a small file inflate to any size,
  // each within the ratio deflate allows: their sizes together would exceed
  // the file.
  std::uint64_t packed = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name) index_.emplace(normalName(name), static_cast<std::uint64_t>(i));
    zip_stat_t st;
    // One larger than the file on its own is refused when it is read, with its name.
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) &&
        st.comp_size <= fileSize_)
      packed += st.comp_size;
    if (packed > fileSize_) {
      zip_discard(zip_);
      zip_ = nullptr;
      throw ZipError("the zip archive is damaged (its parts' compressed sizes add up to more than the file)");
    }
  }
}

Archive::~Archive() {
  if (zip_) zip_discard(zip_);
}

// Returns -1 for an absent member. It reads only index_, which is filled by the constructor, so it
// runs before any lock is taken.
std::int64_t Archive::find(std::string_view name) const {
  auto it = index_.find(normalName(name));
  return it == index_.end() ? -1 : static_cast<std::int64_t>(it->second);
}

bool Archive::contains(std::string_view name) const { return find(name) >= 0; }

// Returns 0 for a member that is missing or has no recorded size, just as for an empty one.
std::uint64_t Archive::uncompressedSize(std::string_view name) const {
  std::int64_t i = find(name);
  if (i < 0) return 0;
  std::lock_guard lock(mutex_);
  zip_stat_t st;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return st.size;
}

// Returns the raw compressed bytes together with the recorded size, CRC and method. A member in a
// rare method comes back already inflated and relabelled as stored, so read() only copies it.
Archive::Packed Archive::readPacked(std::string_view name, std::uint64_t limit) const {
  std::int64_t i = find(name);
  if (i < 0) throw ZipError("part " + std::string(name) + " is missing");
  auto index = static_cast<zip_uint64_t>(i);
  Packed p;
  std::lock_guard lock(mutex_);
  zip_stat_t st;
  if (zip_stat_index(zip_, index, 0, &st) != 0) throw ZipError(damaged(name, zip_strerror(zip_)));
  // Encryption and the size limit are checked first, so such members are refused with their own
  // message whatever their method.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    throw ZipError("part " + std::string(name) + " is encrypted (the workbook is password-protected)");
  p.size = st.size;
  p.crc = st.crc;
  p.method = st.comp_method;
  // Refuse on the recorded size, before allocating: a few kilobytes can inflate to gigabytes.
  if (p.size > limit)
    throw ZipError("part " + std::string(name) + " would decompress to " + std::to_string(p.size) +
                   " bytes, more than the limit of " + std::to_string(limit) + " (a decompression bomb?)");
  if (p.method != ZIP_CM_STORE && p.method != ZIP_CM_DEFLATE) {
    // readStreamed requires the mutex, which is held here.
    Buffer b = readStreamed(index, name, p.size, limit);
    p.bytes.assign(b.data.get(), b.data.get() + b.size);
    p.method = ZIP_CM_STORE;
    // The CRC is recomputed from these bytes, so read() checks the relabelled copy against itself.
    p.crc = libdeflate_crc32(0, b.data.get(), b.size);
    return p;
  }
  if (st.comp_size > fileSize_) throw ZipError(damaged(name, "its compressed size exceeds the file"));
  if (p.method == ZIP_CM_STORE && st.comp_size != p.size) throw ZipError(damaged(name, "stored size mismatch"));
  // Deflate's best ratio is about 1032:1; a larger claim cannot be honest.
  if (p.method == ZIP_CM_DEFLATE && p.size / 1032 > st.comp_size + 1)
    throw ZipError(damaged(name, "its sizes do not match"));
  // ZIP_FL_COMPRESSED yields the raw deflate stream; the inflating happens in read() or in
  // InflatingReader.
  zip_file_t* f = zip_fopen_index(zip_, index, ZIP_FL_COMPRESSED);
  if (!f) throw ZipError(damaged(name, zip_strerror(zip_)));
  p.bytes.resize(st.comp_size);
  zip_int64_t got = st.comp_size ? zip_fread(f, p.bytes.data(), st.comp_size) : 0;
  zip_fclose(f);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.comp_size)
    throw ZipError("part " + std::string(name) + " cannot be read (the zip archive is truncated or damaged)");
  return p;
}

Buffer Archive::read(std::string_view name, std::uint64_t limit) const {
  Packed p = readPacked(name, limit);
  Buffer out;
  out.size = static_cast<std::size_t>(p.size);
  // At least one byte is allocated, so an empty member still gets a valid pointer.
  out.data = std::make_unique_for_overwrite<char[]>(out.size ? out.size : 1);
  if (p.method == ZIP_CM_STORE) {
    if (p.size) std::memcpy(out.data.get(), p.bytes.data(), out.size);
  } else {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    if (!d) throw ZipError("out of memory while inflating part " + std::string(name));
    std::size_t actual = 0;
    libdeflate_result r =
        libdeflate_deflate_decompress(d.get(), p.bytes.data(), p.bytes.size(), out.data.get(), out.size, &actual);
    // The output buffer is exactly the recorded size, so a stream that produces more stops with
    // this result.
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) throw ZipError(damaged(name, "it inflates to more than its recorded size"));
    if (r != LIBDEFLATE_SUCCESS) throw ZipError(damaged(name, "bad deflate data"));
    if (actual != out.size) throw ZipError(damaged(name, "it inflates to less than its recorded size"));
  }
  if (libdeflate_crc32(0, out.data.get(), out.size) != p.crc) throw ZipError(damaged(name, "CRC mismatch"));
  return out;
}

namespace {

// Pulls a member's compressed bytes piece by piece and inflates them with
// ISA-L's streaming inflater, the fastest on this kind of data; its state is
// large (tens of kilobytes), so it lives on the heap.
class InflatingReader final : public MemberReader {
 public:
  using Pull = std::function<std::size_t(unsigned char*, std::size_t)>;

  // The 256 KiB input buffer and the inflate state exist only for deflated members. ISAL_DEFLATE
  // selects raw deflate with no header.
  InflatingReader(std::string name, std::uint64_t size, std::uint32_t crc, bool deflated, Pull pull)
      : name_(std::move(name)), size_(size), crc_(crc), deflated_(deflated), pull_(std::move(pull)) {
    if (deflated_) {
      input_.resize(std::size_t{1} << 18);
      state_ = std::make_unique<inflate_state>();
      isal_inflate_init(state_.get());
      state_->crc_flag = ISAL_DEFLATE;
    }
  }

  // Returns 0 once finished or when capacity is 0. Stored members are copied straight from pull_,
  // never asking for more than the recorded size still owed.
  std::size_t read(char* dst, std::size_t capacity) override {
    if (done_ || capacity == 0) return 0;
    std::size_t n = 0;
    if (!deflated_) {
      n = pull_(reinterpret_cast<unsigned char*>(dst),
                static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - total_)));
    } else {
      inflate_state& st = *state_;
      st.next_out = reinterpret_cast<std::uint8_t*>(dst);
      // avail_out is a 32-bit field, so one call fills at most UINT32_MAX bytes.
      st.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, UINT32_MAX));
      // Keeps inflating until dst is full or the final block is done, refilling the input whenever
      // it runs empty.
      while (st.avail_out > 0 && st.block_state != ISAL_BLOCK_FINISH) {
        if (st.avail_in == 0 && !inputEnded_) {
          st.next_in = input_.data();
          st.avail_in = static_cast<std::uint32_t>(pull_(input_.data(), input_.size()));
          inputEnded_ = st.avail_in == 0;
        }
        const std::uint8_t* before = st.next_out;
        const std::uint32_t inBefore = st.avail_in;
        if (isal_inflate(&st) < 0) throw ZipError(damaged(name_, "bad deflate data"));
        // A pass that consumed no input, produced no output and did not finish means no progress
        // is possible, so the reader stops with an error rather than looping.
        if (st.next_out == before && st.avail_in == inBefore && st.block_state != ISAL_BLOCK_FINISH) {
          // Every compressed byte taken and nothing more coming out: the
          // stream stopped before its last block.
          if (inputEnded_) throw ZipError(damaged(name_, "its deflate data end early"));
          // Buffered bytes that the inflater will not take: no way forward.
          if (st.avail_in > 0) throw ZipError(damaged(name_, "bad deflate data"));
        }
      }
      ended_ = st.block_state == ISAL_BLOCK_FINISH;
      n = static_cast<std::size_t>(reinterpret_cast<char*>(st.next_out) - dst);
    }
    // Checked before the CRC update, so the error names the overrun rather than a CRC mismatch.
    if (total_ + n > size_) throw ZipError(damaged(name_, "it inflates to more than its recorded size"));
    crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(dst), n);
    total_ += n;
    // The reader finishes when pull_ ran dry, the deflate stream ended, or a stored member is
    // complete. For example, 10 stored bytes read 4 at a time finish on the third call, which
    // returns 2.
    if (n == 0 || (deflated_ && ended_) || (!deflated_ && total_ == size_)) finish();
    return n;
  }

 private:
  // Checks the length first, then the stream's end, then the CRC, so a short member is reported as
  // short and not as a CRC mismatch.
  void finish() {
    if (total_ != size_) throw ZipError(damaged(name_, "it inflates to less than its recorded size"));
    if (deflated_ && !ended_) throw ZipError(damaged(name_, "its deflate data end early"));
    if (crc != crc_) throw ZipError(damaged(name_, "CRC mismatch"));
    done_ = true;
  }

  std::string name_;
  std::uint64_t size_, total_ = 0;
  // crc_ is the recorded CRC; crc is the running CRC of the bytes handed out so far.
  std::uint32_t crc_, crc = 0;
  bool deflated_, ended_ = false, inputEnded_ = false, done_ = false;
  Pull pull_;
  std::vector<unsigned char> input_;
  std::unique_ptr<inflate_state> state_;
};

}  // namespace

// Under the lock it applies readPacked's checks and opens the raw stream only for a store or
// deflate member that is unencrypted and within the limit. Otherwise readPacked produces the
// proper error or the inflated bytes.
std::unique_ptr<MemberReader> Archive::openMember(std::string_view name, std::uint64_t limit) const {
  std::int64_t i = find(name);
  if (i < 0) throw ZipError("part " + std::string(name) + " is missing");
  auto index = static_cast<zip_uint64_t>(i);
  zip_file_t* f = nullptr;
  zip_stat_t st;
  {
    std::lock_guard lock(mutex_);
    if (zip_stat_index(zip_, index, 0, &st) != 0) throw ZipError(damaged(name, zip_strerror(zip_)));
    bool plain = st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE;
    bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (plain && !encrypted && st.size <= limit) {
      if (st.comp_size > fileSize_) throw ZipError(damaged(name, "its compressed size exceeds the file"));
      if (st.comp_method == ZIP_CM_STORE && st.comp_size != st.size)
        throw ZipError(damaged(name, "stored size mismatch"));
      if (st.comp_method == ZIP_CM_DEFLATE && st.size / 1032 > st.comp_size + 1)
        throw ZipError(damaged(name, "its sizes do not match"));
      f = zip_fopen_index(zip_, index, ZIP_FL_COMPRESSED);
      if (!f) throw ZipError(damaged(name, zip_strerror(zip_)));
    }
  }
  if (!f) {
    // Refused, or a rare method: the checks and the inflating of the whole member.
    auto packed = std::make_shared<Packed>(readPacked(name, limit));
    // std::function needs a copyable callable, so the position and the bytes are shared_ptrs
    // captured by the lambda.
    auto at = std::make_shared<std::size_t>(0);
    auto pull = [packed, at](unsigned char* dst, std::size_t cap) {
      std::size_t n = std::min(cap, packed->bytes.size() - *at);
      std::memcpy(dst, packed->bytes.data() + *at, n);
      *at += n;
      return n;
    };
    return std::make_unique<InflatingReader>(std::string(name), packed->size, packed->crc,
                                             packed->method == ZIP_CM_DEFLATE, pull);
  }
  // The compressed bytes come from the file a piece at a time, under the lock
  // that libzip's handle needs; the inflating runs outside it.
  // The handle closes (under the lock too) when the last holder lets go of it.
  std::shared_ptr<zip_file_t> file(f, [this](zip_file_t* h) {
    // The deleter takes the Archive's mutex, so the Archive must still be alive when the last copy
    // of pull lets the handle go.
    std::lock_guard lock(mutex_);
    zip_fclose(h);
  });
  // This counts the compressed bytes not yet pulled. At zero, pull returns 0 without calling
  // libzip, and that 0 tells InflatingReader the input has ended.
  auto left = std::make_shared<std::uint64_t>(st.comp_size);
  std::string partName(name);
  auto pull = [this, file, left, partName](unsigned char* dst, std::size_t cap) -> std::size_t {
    if (*left == 0) return 0;
    std::lock_guard lock(mutex_);
    zip_int64_t got = zip_fread(file.get(), dst, std::min<std::uint64_t>(cap, *left));
    // A read of 0 or less while bytes are still owed means the archive ended early.
    if (got <= 0) throw ZipError("part " + partName + " cannot be read (the zip archive is truncated or damaged)");
    *left -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  };
  return std::make_unique<InflatingReader>(partName, st.size, st.crc, st.comp_method == ZIP_CM_DEFLATE,
                                           std::move(pull));
}

// Methods other than store and deflate are rare in workbooks; libzip inflates them.
// Called with the mutex held.
Buffer Archive::readStreamed(std::uint64_t index, std::string_view name, std::uint64_t size,
                             std::uint64_t limit) const {
  // This is opened without ZIP_FL_COMPRESSED, so libzip decodes the method itself.
  zip_file_t* f = zip_fopen_index(zip_, index, 0);
  if (!f) throw ZipError("part " + std::string(name) + " cannot be read: " + zip_strerror(zip_));
  Buffer out;
  out.size = static_cast<std::size_t>(size);
  // One spare byte lets an overrun show: reading past the recorded size fills it.
  out.data = std::make_unique_for_overwrite<char[]>(out.size + 1);
  std::uint64_t total = 0;
  for (;;) {
    // Each read asks only for the space left, so total never exceeds size + 1.
    zip_int64_t got = zip_fread(f, out.data.get() + total, out.size + 1 - total);
    if (got < 0) {
      std::string why = zip_error_strerror(zip_file_get_error(f));
      zip_fclose(f);
      throw ZipError("part " + std::string(name) + " cannot be read: " + why);
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > size) {
      zip_fclose(f);
      // Since total is at most size + 1 and readPacked already refused sizes above the limit, this
      // message appears only when the recorded size equals the limit.
      if (total > limit) throw ZipError("part " + std::string(name) + " decompresses beyond the limit");
      throw ZipError(damaged(name, "it inflates to more than its recorded size"));
    }
  }
  zip_fclose(f);
  // A stream that ends before the recorded size is reported as damaged.
  if (total != size) throw ZipError(damaged(name, "it inflates to less than its recorded size"));
  return out;
}

}  // namespace oq::zip
