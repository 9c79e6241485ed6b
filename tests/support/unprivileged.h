#pragma once
// Permission cases under root. Root passes every permission check, so a folder
// nobody may read or write is only closed to another user: when the suite runs
// as root (as CI does), such a case runs in a child that has become "nobody".
// A child rather than seteuid(): access() and the programs the case starts
// look at the real user too, and the test's own process keeps its rights.

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace oq::testing {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

inline bool runningAsRoot() { return ::geteuid() == 0; }

// Makes `root` and everything below it nobody's when the suite runs as root,
// so that a case run as nobody may work in a folder the test made.
inline void handToNobody(const std::filesystem::path& root) {
  if (!runningAsRoot()) return;
  std::error_code ec;
  (void)::lchown(root.c_str(), kNobodyUid, kNobodyGid);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    (void)::lchown(it->path().c_str(), kNobodyUid, kNobodyGid);
}

// Runs `body`, which returns whether its checks passed, as a user without
// privileges: in this process when it is not root, else in a forked child as
// nobody (uid and gid 65534, no supplementary groups). The child's failed
// checks print where they fail; the answer is empty when the body passed and
// otherwise says how the child ended. A child that outlives `deadline` is
// killed and counts as failed.
inline std::string runUnprivileged(const std::function<bool()>& body,
                                   std::chrono::seconds deadline = std::chrono::seconds(120)) {
  if (!runningAsRoot()) return body() ? std::string() : std::string("the checks failed");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("cannot fork: ") + std::strerror(errno);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0) {
      std::fprintf(stderr, "cannot become nobody: %s\n", std::strerror(errno));
      std::fflush(stderr);
      ::_exit(3);
    }
    int code = 1;
    try {
      code = body() ? 0 : 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "exception as nobody: %s\n", e.what());
      code = 2;
    } catch (...) {
      code = 2;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // No exit handlers: the parent's objects are the parent's to end.
    ::_exit(code);
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::string("cannot wait for the child: ") + std::strerror(errno);
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return "the child did not end within " + std::to_string(deadline.count()) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case 0: return {};
      case 1: return "the checks failed as nobody";
      case 2: return "an exception as nobody";
      case 3: return "cannot become nobody";
      default: return "the child ended with status " + std::to_string(WEXITSTATUS(status));
    }
  }
  return "the child was killed by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace oq::testing
