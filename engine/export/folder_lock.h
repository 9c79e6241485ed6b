#pragma once
// A run's hold on an output folder while it writes there, so that two runs
// (command lines, windows, scripts) into one folder never write, replace or
// remove files at the same time: the second one waits, or refuses.
//
// The lock is flock() on the folder itself, so no file is made for it, a
// killed holder frees it at once, and any program may wait for it with
// `flock DIR -c ...`. Within one process the threads share one hold per folder:
// several workbooks of a run convert into one folder side by side. The first
// hold a process takes on a folder also removes the hidden temporary files
// that an earlier run, killed where files cannot be written without a name,
// left there.

#include <atomic>
#include <functional>
#include <string>

namespace oq {

class FolderLock {
 public:
  enum class Status {
    Held,     // this process holds the folder
    Busy,     // another holds it, and the caller did not wait
    Stopped,  // the wait was given up (stop set, or the waiting hook said so)
    Unlocked  // the folder cannot be locked (missing, or a file system without
              // locks): the caller writes as before, unguarded
  };

  struct Options {
    bool wait = true;
    const std::atomic<bool>* stop = nullptr;
    // Called every few milliseconds while the lock is held elsewhere, the first
    // time as the wait begins; false gives up. Empty: waits quietly.
    std::function<bool()> waiting;
  };

  FolderLock() = default;
  FolderLock(const std::string& folder, const Options& options);
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }

  Status status() const { return status_; }
  // False only for Busy and Stopped: the caller may not write there.
  bool mayWrite() const { return status_ == Status::Held || status_ == Status::Unlocked; }
  void release();

 private:
  Status status_ = Status::Unlocked;
  bool registered_ = false;
  unsigned long long device_ = 0, inode_ = 0;
};

// The folder a path's file lies in ("." for a bare name).
std::string folderOfOutput(const std::string& outputPath);

// The line a run refusing to wait gives: "another run is writing into DIR".
std::string folderBusyReason(const std::string& folder);

// Removes this program's hidden temporaries in `folder` that are owned by this
// user, last written before `before` (seconds since the epoch) and held open by
// nobody. Returns how many went. Called by the first hold on a folder.
int RemoveStaleTemporaries(const std::string& folder, long long before);

}  // namespace oq
