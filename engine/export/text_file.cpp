#include "engine/export/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace oq {

std::string fileErrorReason(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return "Permission denied";
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "Disk full";
    case EISDIR:
    case ELOOP: return "Path/File access error";
    case ENAMETOOLONG: return "Bad file name";
    case EIO: return "Device I/O error";
    case EMFILE:
    case ENFILE: return "Too many files";
    default: return std::strerror(e);
  }
}

namespace {

constexpr std::string_view kTemporaryMark = ".oqtmp";
constexpr std::size_t kTemporaryDigits = 8;
// Room left in a folder entry's 255 bytes for the dot and the mark with its digits.
constexpr std::size_t kTemporaryStemMax = 255 - 1 - kTemporaryMark.size() - kTemporaryDigits;

// Eight hex digits that differ from call to call and from process to process.
std::string temporaryDigits() {
  static std::atomic<std::uint64_t> counter{
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(::getpid()) << 32)};
  std::uint64_t x = counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  char digits[kTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(x));
  return std::string(digits, kTemporaryDigits);
}

// The hidden name beside `path` that its bytes are written under:
// "folder/.NAME.oqtmpXXXXXXXX", the name cut where the folder entry would
// otherwise grow too long.
std::string temporaryPathFor(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string t = path.substr(0, nameStart);
  t += '.';
  t.append(path, nameStart, std::min(path.size() - nameStart, kTemporaryStemMax));
  t += kTemporaryMark;
  t += temporaryDigits();
  return t;
}

// What is under an output's name before it is written.
enum class Target { Absent, Replaceable, Device, Folder, Other };

Target targetOf(const std::string& path, mode_t& kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Target::Absent : Target::Replaceable;
  kind = st.st_mode & S_IFMT;
  if (S_ISREG(st.st_mode)) return Target::Replaceable;
  if (S_ISDIR(st.st_mode)) return Target::Folder;
  // A device such as /dev/null takes the bytes as they come: it cannot be
  // replaced. Only their owner or root makes device nodes.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return Target::Device;
  return Target::Other;
}

// What a file that is neither regular nor a device is, for the refusal.
const char* kindName(mode_t kind) {
  switch (kind) {
    case S_IFIFO: return "a named pipe";
    case S_IFSOCK: return "a socket";
    case S_IFDIR: return "a folder";
    default: return "a special file";
  }
}

// Opens what is already at `path` without waiting: a named pipe that nobody
// reads (or one put there since it was looked at) would otherwise hold the
// open until someone does, deaf to a stop. Returns -1 with errno set, or
// EINVAL when what was opened is no device or regular file.
int openExisting(const std::string& path, int flags, mode_t& kind) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ENXIO: a named pipe with no reader.
    if (errno == ENXIO) kind = S_IFIFO;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    kind = ::fstat(fd, &st) == 0 ? st.st_mode & S_IFMT : S_IFIFO;
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Written to as any file is: a terminal would otherwise refuse a full buffer.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The new file takes the permissions (and, where this user may give it, the
// group) of the regular file it replaces, so that a private or read-only
// output stays so. Where the group cannot be kept, the group's rights are
// those the new file would have had.
void keepModeOf(int fd, const std::string& path) {
  struct stat old, fresh;
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || ::fstat(fd, &fresh) != 0) return;
  mode_t mode = old.st_mode & 0777;
  if (old.st_gid != fresh.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
    mode = (mode & ~mode_t{070}) | (mode & fresh.st_mode & 070);
  ::fchmod(fd, mode);
}

// A file without a name in `path`'s folder (O_TMPFILE), to be given its name
// through /proc/self/fd once complete; -1 where the system or the file system
// has no such files (then a hidden name serves).
int openNameless(const std::string& path) {
  static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
  if (!procFds) return -1;
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Gives the nameless file `fd` the name `path`; false (errno set) where it
// cannot, EEXIST where the name is taken.
bool nameNameless(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool IsTemporaryOutputName(std::string_view name) {
  if (name.size() < 1 + kTemporaryMark.size() + kTemporaryDigits || name[0] != '.') return false;
  const std::size_t mark = name.size() - kTemporaryDigits - kTemporaryMark.size();
  if (name.substr(mark, kTemporaryMark.size()) != kTemporaryMark) return false;
  for (const char c : name.substr(mark + kTemporaryMark.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, bool append) {
  discard();
  path_ = path;
  temporary_.clear();
  error_.clear();
  errorNumber_ = 0;
  buffer_.clear();
  written_ = 0;
  nameless_ = false;
  mode_t kind = 0;
  const Target target = targetOf(path, kind);
  if (target == Target::Folder) return fail(EISDIR);
  if (target == Target::Other) return refuseKind(kind);
  if (append || target == Target::Device) {
    fd_ = openExisting(path, append ? O_CREAT | O_APPEND : O_CREAT | O_TRUNC, kind);
    if (fd_ < 0) return errno == EINVAL || kind == S_IFIFO ? refuseKind(kind) : fail(errno);
    if (append) {
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      written_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    return true;
  }
  // No name at all until the file is complete, so not even a killed process
  // leaves a trace.
  fd_ = openNameless(path);
  nameless_ = fd_ >= 0;
  if (!nameless_) {
    // O_EXCL: never into a file someone else holds; a taken name gets new digits.
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = temporaryPathFor(path);
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || (errno != EEXIST && errno != EINTR)) break;
    }
    if (fd_ < 0) temporary_.clear();
  }
  if (fd_ < 0) return fail(errno);
  // Held as long as the file is open: a later run in the folder tells a
  // temporary left by a killed one from one still being written.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  return true;
}

bool OutputFile::refuseKind(unsigned kind) {
  error_ = path_ + ": " + kindName(static_cast<mode_t>(kind)) + " is in the way (only a regular file is replaced)";
  errorNumber_ = 0;
  return false;
}

bool OutputFile::fail(int e) {
  error_ = path_ + ": " + fileErrorReason(e);
  errorNumber_ = e;
  return false;
}

bool OutputFile::flush() {
  if (fd_ < 0) {
    buffer_.clear();
    return error_.empty() ? fail(EBADF) : false;
  }
  const bool ok = writeAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool OutputFile::write(std::string_view data) {
  // A large piece (a block of rows) goes to the file as it is, after what is
  // buffered: copying it into the buffer first would cost as much again.
  constexpr std::size_t kDirect = 64 * 1024;
  if (data.size() >= kDirect) return flush() && writeAll(data.data(), data.size());
  buffer_ += data;
  return flushIfFull();
}

bool OutputFile::writeAll(const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool OutputFile::truncate(std::uint64_t size) {
  if (size >= written_) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size - written_, buffer_.size())));
    return true;
  }
  buffer_.clear();
  if (fd_ < 0) return error_.empty() ? fail(EBADF) : false;
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return fail(errno);
  written_ = size;
  return true;
}

bool OutputFile::close() {
  if (fd_ < 0) return error_.empty();
  bool ok = flush();
  const bool replacing = nameless_ || !temporary_.empty();
  if (ok && replacing) keepModeOf(fd_, path_);
  // Network and quota-limited file systems may report a failed write only here.
  if (nameless_) {
    // Named while still open: a nameless file that is closed is gone. Where an
    // older file has the name, a hidden name first (a link cannot replace),
    // then over it; a kill between the two leaves a temporary that nobody
    // holds, which the next run in the folder removes.
    if (ok && !nameNameless(fd_, path_)) {
      int error = errno;
      for (int attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
        temporary_ = temporaryPathFor(path_);
        error = nameNameless(fd_, temporary_) ? 0 : errno;
      }
      if (error != 0) {
        temporary_.clear();
        ok = fail(error);
      }
    }
    nameless_ = false;
  }
  if (::close(fd_) != 0 && ok && errno != EINTR) ok = fail(errno);
  fd_ = -1;
  if (temporary_.empty()) return ok;
  if (ok && ::rename(temporary_.c_str(), path_.c_str()) != 0) ok = fail(errno);
  if (!ok) ::unlink(temporary_.c_str());
  temporary_.clear();
  return ok;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

void WriteTextFile(std::string_view content, const std::string& filePath, int writeNumber) {
  OutputFile file;
  if (!file.open(filePath, writeNumber >= 2)) throw FileError(file.error());
  file.buffer().assign(content);
  if (!file.close()) throw FileError(file.error());
}

bool DeleteFile(const std::string& path) noexcept {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Unlinking needs no write permission on the file itself, so "read-only" is no
  // obstacle here; only the folder's permissions count.
  return ::unlink(path.c_str()) == 0;
}

}  // namespace oq
