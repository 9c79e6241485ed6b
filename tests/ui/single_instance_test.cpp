// The hand-over between a second start and the open window against another
// user of the machine, and against a hand-over of the largest size taken.

#include "ui/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <string>
#include <thread>

#include "ui/command_line.h"

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// A program of another user listening on `path`: it counts the bytes sent
// to it until told to stop. `bindFirst`: the socket file is made before the
// user changes (so it is this user's file, and only the listener is not).
class OtherUsersListener {
 public:
  OtherUsersListener(const QString& path, bool makeFolder, bool bindFirst) {
    const std::string socketPath = QFile::encodeName(path).toStdString();
    const std::string folder = QFile::encodeName(QFileInfo(path).path()).toStdString();
    int ready[2], stop[2], result[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0 || ::pipe(result) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
      bool ok = true;
      if (bindFirst) ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ok = ok && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
      if (makeFolder) ok = ok && ::mkdir(folder.c_str(), 0700) == 0;
      if (!bindFirst) ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ok = ok && ::listen(fd, 8) == 0;
      (void)!::write(ready[1], ok ? "1" : "0", 1);
      long long received = 0;
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      while (::poll(fds, 2, 60000) > 0 && fds[1].revents == 0) {
        const int c = ::accept(fd, nullptr, nullptr);
        char buf[4096];
        ssize_t n;
        pollfd in{c, POLLIN, 0};
        while (::poll(&in, 1, 500) > 0 && (n = ::read(c, buf, sizeof buf)) > 0) received += n;
        ::close(c);
      }
      (void)!::write(result[1], &received, sizeof received);
      ::_exit(0);
    }
    char ok = 0;
    (void)!::read(ready[0], &ok, 1);
    listening_ = ok == '1';
    stop_ = stop[1];
    result_ = result[0];
  }
  bool listening() const { return listening_; }
  // Ends the listener; returns the bytes it was sent.
  long long end() {
    (void)!::write(stop_, "x", 1);
    long long received = -1;
    (void)!::read(result_, &received, sizeof received);
    ::waitpid(pid_, nullptr, 0);
    return received;
  }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
  int stop_ = -1, result_ = -1;
};

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  // Without a runtime folder the socket lives in a folder of the user's own
  // in the shared temporary folder. Another user who made that folder first
  // and listens in it gets nothing: the second start opens a window of its
  // own, and the window leaves that user's socket alone.
  void anotherUserCannotTakeTheFallbackSocket() {
    if (::geteuid() != 0) QSKIP("needs root to run a listener as another user");
    QTemporaryDir shared;
    ::chmod(QFile::encodeName(shared.path()).constData(), 01777);
    qputenv("TMPDIR", shared.path().toUtf8());
    qunsetenv("XDG_RUNTIME_DIR");
    const QString name = oq::ui::InstanceSocketName();
    QCOMPARE(QFileInfo(name).path(), oq::ui::PrivateSocketFolder());
    QVERIFY(name.startsWith(shared.path() + QStringLiteral("/")));

    OtherUsersListener other(name, true, false);
    QVERIFY(other.listening());
    QVERIFY(!oq::ui::HandOverToRunningWindow(name, QStringLiteral("/home/me/private"), {QStringLiteral("a.xlsx")}));
    oq::ui::InstanceServer server;
    QVERIFY(!server.listen(name));
    QVERIFY(QFileInfo::exists(name));
    QCOMPARE(other.end(), 0LL);
    qunsetenv("TMPDIR");
  }

  // Where the socket file is in order but the program listening on it is
  // another user's, nothing is sent either.
  void aListenerOfAnotherUserIsSentNothing() {
    if (::geteuid() != 0) QSKIP("needs root to run a listener as another user");
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("oq-test"));
    OtherUsersListener other(name, false, true);
    QVERIFY(other.listening());
    QVERIFY(!oq::ui::HandOverToRunningWindow(name, QStringLiteral("/home/me/private"), {QStringLiteral("a.xlsx")}));
    QCOMPARE(other.end(), 0LL);
  }

  // The fallback folder is made private, and one open to others is not used.
  void theFallbackFolderIsPrivate() {
    QTemporaryDir shared;
    qputenv("TMPDIR", shared.path().toUtf8());
    const QString name = oq::ui::PrivateSocketFolder() + QStringLiteral("/d");
    {
      oq::ui::InstanceServer server;
      QVERIFY(server.listen(name));
      struct stat st {};
      QCOMPARE(::stat(QFile::encodeName(oq::ui::PrivateSocketFolder()).constData(), &st), 0);
      QCOMPARE(st.st_mode & 0777, 0700u);
    }
    ::chmod(QFile::encodeName(oq::ui::PrivateSocketFolder()).constData(), 0755);
    oq::ui::InstanceServer server;
    QVERIFY(!server.listen(name));
    qunsetenv("TMPDIR");
  }

  // A hand-over near the size limit naming thousands of missing files: taken
  // in one piece, and told in a box that fits on a screen.
  void aLargeHandOverIsTakenAndBrieflyTold() {
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("oq-test"));
    oq::ui::InstanceServer server;
    QVERIFY(server.listen(name));
    QSignalSpy handed(&server, &oq::ui::InstanceServer::filesHandedOver);
    QStringList missing;
    for (int i = 0; i < 7800; ++i) missing.append(QStringLiteral("/gone/%1/").arg(i) + QString(950, u'x'));
    bool taken = false;
    std::thread sender([&] { taken = oq::ui::HandOverToRunningWindow(name, QStringLiteral("/w"), missing, 60000); });
    QTRY_COMPARE_WITH_TIMEOUT(handed.size(), 1, 60000);
    sender.join();
    QVERIFY(taken);
    const QStringList arguments = handed[0][1].toStringList();
    QCOMPARE(arguments.size(), missing.size());

    const QString text = oq::ui::FilesNotFoundMessage(arguments);
    const QStringList lines = text.split(u'\r');
    QVERIFY2(lines.size() <= oq::ui::kMostNamesShown + 4, qPrintable(QString::number(lines.size())));
    for (const QString& line : lines) QVERIFY(line.size() <= oq::ui::kLongestNameShown);
    QVERIFY(lines[2].startsWith(QStringLiteral("/gone/0/xx")));
    QCOMPARE(lines.last(), QStringLiteral("and %1 more.").arg(QLocale().toString(7800 - oq::ui::kMostNamesShown)));
    // A short list is told whole, as before.
    QCOMPARE(oq::ui::FilesNotFoundMessage({QStringLiteral("a"), QStringLiteral("b")}),
             QStringLiteral("These files were not found and are not listed:\r\ra\rb"));
  }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
