// Output files against what else shares their folder and the machine: special
// files under an output's name, the permissions of a replaced file, hidden
// temporaries a killed run left, and the lock that lets runs into one folder
// take turns.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "engine/export/folder_lock.h"
#include "engine/export/text_file.h"
#include "tests/export/export_support.h"

namespace oq::test {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

void bindSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// Nothing but a regular file is opened under an output's name: a named pipe
// nobody reads would hold the open for good, deaf to a stop. Each is refused
// with one line naming what is in the way, and left as it was; devices still
// take the bytes.
TEST(output_file, special_files_at_the_name_are_refused_without_waiting) {
  struct Case {
    const char* name;
    std::function<void(const std::string&, const TempDir&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p, const TempDir&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "a named pipe is in the way"},
      {"link_to_fifo",
       [](const std::string& p, const TempDir& d) {
         ASSERT_EQ(::mkfifo(d.file("elsewhere").c_str(), 0644), 0);
         fs::create_symlink(d.file("elsewhere"), p);
       },
       "a named pipe is in the way"},
      {"socket", [](const std::string& p, const TempDir&) { bindSocket(p); }, "a socket is in the way"},
      {"folder", [](const std::string& p, const TempDir&) { fs::create_directory(p); }, "Path/File access error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("S.yml");
    c.make(path, dir);
    const auto before = fs::symlink_status(path).type();
    for (const bool append : {false, true}) {
      OutputFile out;
      EXPECT_FALSE(out.open(path, append));
      EXPECT_EQ(out.error().rfind(path + ": ", 0), 0u) << out.error();
      EXPECT_NE(out.error().find(c.reason), std::string::npos) << out.error();
      EXPECT_EQ(out.error().find('\n'), std::string::npos);
    }
    EXPECT_EQ(fs::symlink_status(path).type(), before);
    EXPECT_THROW(WriteTextFile("x", path, 1), FileError);
  }
  // A device takes the output as before, through a link too.
  TempDir dir;
  fs::create_symlink("/dev/null", dir.path() / "N.yml");
  EXPECT_NO_THROW(WriteTextFile("---\r\n", dir.file("N.yml"), 1));
  EXPECT_NO_THROW(WriteTextFile("more", dir.file("N.yml"), 2));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "N.yml"));
}

// A replaced output keeps its permissions (a private or a read-only file stays
// so); a new one takes the umask. Nothing else stays in the folder.
TEST(output_file, a_replaced_file_keeps_its_mode) {
  TempDir dir;
  const std::string fresh = dir.file("new.yml");
  WriteTextFile("---\r\n", fresh, 1);
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(modeOf(fresh), 0666 & ~umask);
  for (const mode_t mode : {0600, 0444, 0640, 0604, 0755}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.file("S.yml");
    writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    WriteTextFile("new", path, 1);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), mode);
    ::unlink(path.c_str());
  }
  EXPECT_EQ(dir.names().size(), 1u);
}

// As root the file's group can be kept; another user, not a member of the
// group, gets the group rights a new file would have instead.
TEST(output_file, a_replaced_file_keeps_its_group_where_allowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another group";
  TempDir dir;
  const std::string path = dir.file("S.yml");
  writeFile(path, "old");
  ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  WriteTextFile("new", path, 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// What a run killed on a file system without nameless files leaves: hidden
// temporaries. The next run into the folder removes those of this user that
// nobody holds open any more and that are older than its start; a temporary
// still being written (held under flock) and files of other names stay.
TEST(stale_temporaries, the_next_run_removes_only_what_nobody_writes) {
  TempDir dir;
  const long long now = static_cast<long long>(::time(nullptr));
  auto make = [&](const std::string& name, long long age) {
    writeFile(dir.path() / name, "cut");
    const timespec times[2] = {{now - age, 0}, {now - age, 0}};
    ::utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0);
  };
  make(".S.yml.oqtmp0123abcd", 60);          // left by a killed run
  make(".Book_12.yml.oqtmpdeadbeef", 3600);  // likewise
  make(".held.yml.oqtmp00000001", 60);       // another run still writes it
  make(".fresh.yml.oqtmp00000002", -60);     // written after this run began
  make(".S.yml.oqtmpXYZ", 60);               // not a name of ours
  make("S.yml.oqtmp01234567", 60);           // not hidden
  make(".notes", 60);
  const int held = ::open(dir.file(".held.yml.oqtmp00000001").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const FolderLock lock(dir.path().string(), {});
  EXPECT_EQ(lock.status(), FolderLock::Status::Held);
  const auto names = dir.names();
  const std::set<std::string> left(names.begin(), names.end());
  EXPECT_EQ(left, (std::set<std::string>{".held.yml.oqtmp00000001", ".fresh.yml.oqtmp00000002", ".S.yml.oqtmpXYZ",
                                         "S.yml.oqtmp01234567", ".notes"}));
  ::close(held);

  if (::geteuid() == 0) {
    // Another user's temporary is theirs to clean up.
    make(".theirs.yml.oqtmp00000003", 60);
    ASSERT_EQ(::chown(dir.file(".theirs.yml.oqtmp00000003").c_str(), 65534, 65534), 0);
    EXPECT_EQ(RemoveStaleTemporaries(dir.path().string(), now), 1);  // .held's, now free
    EXPECT_TRUE(fs::exists(dir.path() / ".theirs.yml.oqtmp00000003"));
  }
}

// A file being written holds its temporary under flock, so that a sweep beside
// it takes it for one still in use.
TEST(stale_temporaries, a_file_being_written_is_never_taken_for_stale) {
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("S.yml")));
  out.buffer() = "---\r\n";
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(RemoveStaleTemporaries(dir.path().string(), static_cast<long long>(::time(nullptr)) + 3600), 0);
  ASSERT_TRUE(out.close());
  EXPECT_EQ(readFile(dir.file("S.yml")), "---\r\n");
}

// Holds `folder`'s lock in a child process until a byte arrives on the pipe.
struct OtherRun {
  pid_t pid = -1;
  int release = -1;
  explicit OtherRun(const std::string& folder) {
    int held[2], go[2];
    if (::pipe(held) != 0 || ::pipe(go) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      const char ok = ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
      (void)!::write(held[1], &ok, 1);
      char c;
      (void)!::read(go[0], &c, 1);
      ::_exit(0);
    }
    char ok = 0;
    (void)!::read(held[0], &ok, 1);
    EXPECT_EQ(ok, '1');
    ::close(held[0]);
    ::close(held[1]);
    ::close(go[0]);
    release = go[1];
  }
  void end() {
    if (release < 0) return;
    (void)!::write(release, "x", 1);
    ::close(release);
    release = -1;
    ::waitpid(pid, nullptr, 0);
  }
  ~OtherRun() { end(); }
};

// Two runs into one folder take turns; the threads of one run share its hold.
TEST(folder_lock, runs_into_one_folder_take_turns) {
  TempDir dir;
  const std::string folder = dir.path().string();
  {
    // One process: a second hold (another workbook of the run, on another
    // thread) does not wait for the first.
    const FolderLock first(folder, {});
    FolderLock::Options noWait;
    noWait.wait = false;
    FolderLock second;
    std::thread([&] { second = FolderLock(folder, noWait); }).join();
    EXPECT_EQ(first.status(), FolderLock::Status::Held);
    EXPECT_EQ(second.status(), FolderLock::Status::Held);
  }
  OtherRun other(folder);
  FolderLock::Options noWait;
  noWait.wait = false;
  EXPECT_EQ(FolderLock(folder, noWait).status(), FolderLock::Status::Busy);

  // A waiting run is told, keeps being asked whether to go on, and stops when stopped.
  std::atomic<bool> stop{false};
  int asked = 0;
  FolderLock::Options stopping;
  stopping.stop = &stop;
  stopping.waiting = [&] {
    if (++asked == 3) stop = true;
    return true;
  };
  EXPECT_EQ(FolderLock(folder, stopping).status(), FolderLock::Status::Stopped);
  EXPECT_EQ(asked, 3);

  // Once the other run is done, the waiting one goes on.
  FolderLock::Options waiting;
  bool released = false;
  waiting.waiting = [&] {
    if (!released) other.end();
    released = true;
    return true;
  };
  const FolderLock after(folder, waiting);
  EXPECT_TRUE(released);
  EXPECT_EQ(after.status(), FolderLock::Status::Held);
  // A folder that cannot be locked (here: none) does not stop the writing.
  EXPECT_EQ(FolderLock(dir.file("missing"), {}).status(), FolderLock::Status::Unlocked);
}

}  // namespace
}  // namespace oq::test
