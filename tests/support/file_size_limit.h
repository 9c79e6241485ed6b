#pragma once
// Caps the size of every file this process writes, for the life of the object:
// a write past the cap fails with EFBIG, as on a full disk, instead of ending
// the process with SIGXFSZ.

#include <sys/resource.h>

#include <csignal>

namespace oq::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim { bytes, saved_.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*oldHandler_)(int);
};

}  // namespace oq::testing
