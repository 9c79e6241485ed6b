/*
 * Takes a process-wide, counted flock() on an output folder, keyed by device and inode, and sweeps
 * stale hidden temporaries on the first hold. The constructor either joins a hold already in the
 * registry, takes the lock itself, or gives up on a file system without locks. Otherwise it
 * retries every 20 or 50 ms until the lock frees, the caller declines to wait, or stop or the
 * waiting hook ends the wait. release drops one user, and it closes the descriptor, freeing the
 * flock, only when the last user goes.
 */
#include "engine/export/folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "engine/export/output_paths.h"
#include "engine/export/text_file.h"

namespace oq {

namespace {

using FolderId = std::pair<unsigned long long, unsigned long long>;  // device, inode

// fd is the descriptor that holds the flock; users counts the FolderLock objects sharing it.
struct Hold {
  int fd = -1;
  int users = 0;
};

// Every folder this process holds, shared by its threads: flock() is per open
// file, so a second descriptor of our own would wait for the first.
struct Registry {
  std::mutex mutex;
  std::map<FolderId, Hold> holds;
  // Folders this process has already cleared of stale temporaries, so the sweep runs at most once
  // per folder per process.
  std::set<FolderId> swept;
};

Registry& registry() {
  static Registry r;
  return r;
}

int openFolder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string folderOfOutput(const std::string& outputPath) {
  std::string folder = parentFolder(outputPath);
  return folder.empty() ? std::string(".") : folder;
}

std::string folderBusyReason(const std::string& folder) { return "another run is writing into " + folder; }

FolderLock::FolderLock(const std::string& folder, const Options& options) {
  const int fd = openFolder(folder);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  // Keying by device and inode lets different spellings of one folder share a single hold.
  const FolderId id{st.st_dev, st.st_ino};
  Registry& r = registry();
  for (;;) {
    {
      std::lock_guard lock(r.mutex);
      auto it = r.holds.find(id);
      if (it != r.holds.end()) {
        ++it->second.users;
        ::close(fd);
        break;
      }
      // Tried under the registry mutex, so two threads cannot both take a fresh lock on one
      // folder. The sweep uses the current time, so only temporaries last written before this hold
      // are candidates.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        r.holds.emplace(id, Hold{fd, 1});
        if (r.swept.insert(id).second) RemoveStaleTemporaries(folder, static_cast<long long>(std::time(nullptr)));
        break;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        // No locks on this file system (some network mounts): write as before.
        ::close(fd);
        return;
      }
    }
    // The registry mutex is already released here, so other threads can join or release holds
    // while this one waits.
    if (!options.wait) {
      ::close(fd);
      status_ = Status::Busy;
      return;
    }
    const bool goOn = !(options.stop && options.stop->load()) && (!options.waiting || options.waiting());
    if (!goOn) {
      ::close(fd);
      status_ = Status::Stopped;
      return;
    }
    // Polls more often when a waiting hook is given, since the hook is called on each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(options.waiting ? 20 : 50));
  }
  status_ = Status::Held;
  registered_ = true;
  device_ = id.first;
  inode_ = id.second;
}

FolderLock::FolderLock(FolderLock&& other) noexcept { *this = std::move(other); }

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    status_ = std::exchange(other.status_, Status::Unlocked);
    registered_ = std::exchange(other.registered_, false);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

void FolderLock::release() {
  // A moved-from or never-held lock has nothing to give back; clearing registered_ first makes a
  // second call do nothing.
  if (!registered_) return;
  registered_ = false;
  status_ = Status::Unlocked;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.holds.find({device_, inode_});
  if (it == r.holds.end() || --it->second.users > 0) return;
  ::close(it->second.fd);  // frees the flock
  r.holds.erase(it);
}

int RemoveStaleTemporaries(const std::string& folder, long long before) {
  const int dirFd = openFolder(folder);
  if (dirFd < 0) return 0;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return 0;
  }
  int removed = 0;
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryOutputName(entry->d_name)) continue;
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only regular files owned by this user and last modified before `before` are considered;
    // symbolic links are neither followed nor removed.
    if (!S_ISREG(st.st_mode) || st.st_uid != self || st.st_mtime >= before) continue;
    // A writer holds its temporary under flock() as long as it is open, so a
    // file that takes the lock here is one nobody writes any more.
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    // The inode and device check makes sure the name unlinked still refers to the file just
    // locked, not a different file put under that name between fstatat and openat.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino &&
        opened.st_dev == st.st_dev && ::unlinkat(dirFd, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace oq
