#include "ui/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>

namespace oq::ui {

QString PrivateSocketFolder() { return QDir::tempPath() + QStringLiteral("/orlanthe-quovaris-%1").arg(::getuid()); }

namespace {

// Says that a message comes from this program, and which layout it has: the
// magic, the size of what follows, then the folder and the arguments.
constexpr quint32 kMagic = 0x4F510002;
constexpr qint64 kHeaderSize = 8;
constexpr char kAcknowledged = '1';
// A hand-over is a folder and some file names; anything longer is no hand-over.
constexpr qint64 kMaxMessage = qint64{16} << 20;

QString displayName() {
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty()) display = QStringLiteral("none");
  // ":0", "localhost:10.0", "/tmp/launch-x/org.xquartz:0" become file-name safe.
  display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
  return display;
}

// The socket's folder, checked; the fallback in the shared temporary folder
// is made 0700 when `create` and missing. False: no hand-over either way.
bool socketFolderUsable(const QString& socketName, bool create) {
  const QString folder = QFileInfo(socketName).path();
  const bool fallback = folder == PrivateSocketFolder();
  if (create && fallback) ::mkdir(QFile::encodeName(folder).constData(), 0700);
  struct stat st;
  if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return false;
  // The folder this program makes lets nobody else in at all; a runtime
  // folder lets nobody else write.
  return (st.st_mode & (fallback ? 077 : 022)) == 0;
}

// What is at the socket's name: nothing, a socket of this user's, or
// something else (then it is neither used nor removed).
enum class SocketFile { Absent, Own, Foreign };
SocketFile socketFile(const QString& name) {
  struct stat st;
  if (::lstat(QFile::encodeName(name).constData(), &st) != 0) return SocketFile::Absent;
  return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid() ? SocketFile::Own : SocketFile::Foreign;
}

// The user id of the program at the other end of a connected local socket.
bool peerIsThisUser(qintptr descriptor) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return descriptor >= 0 &&
         ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

}  // namespace

QString InstanceSocketName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists())
    return runtime + QStringLiteral("/orlanthe-quovaris-") + displayName();
  return PrivateSocketFolder() + QStringLiteral("/") + displayName();
}

bool HandOverToRunningWindow(const QString& socketName, const QString& workingFolder, const QStringList& arguments,
                             int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  // Where another user could have put the socket, or is listening on it,
  // nothing is sent: the folder and the names are this user's business.
  if (!socketFolderUsable(socketName, false) || socketFile(socketName) != SocketFile::Own) return false;
  QLocalSocket socket;
  socket.connectToServer(socketName);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
  if (!peerIsThisUser(socket.socketDescriptor())) return false;
  QByteArray body;
  {
    QDataStream out(&body, QIODevice::WriteOnly);
    out << workingFolder << arguments;
  }
  if (body.size() > kMaxMessage) return false;
  QByteArray message;
  {
    QDataStream out(&message, QIODevice::WriteOnly);
    out << kMagic << static_cast<quint32>(body.size());
  }
  message += body;
  socket.write(message);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  }
  // The window answers once the files are its own; a window too busy to answer
  // in time is taken for none, and this start opens a window of its own.
  while (socket.bytesAvailable() < 1) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
  }
  char answer = 0;
  return socket.getChar(&answer) && answer == kAcknowledged;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  // Only the user's own programs may hand files over (matters where the socket
  // sits in the shared temporary folder).
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, [this] { takeConnection(); });
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString& socketName) {
  // A folder or a name another user could have prepared is left alone: the
  // window then runs without taking hand-overs.
  if (!socketFolderUsable(socketName, true) || socketFile(socketName) == SocketFile::Foreign) return false;
  // A window that still answers keeps its socket (listening would replace the
  // file it listens on); a file left by one that ended without removing it is
  // taken over.
  QLocalSocket probe;
  probe.connectToServer(socketName);
  if (probe.waitForConnected(200)) return false;
  QLocalServer::removeServer(socketName);
  return server_->listen(socketName);
}

void InstanceServer::takeConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket->socketDescriptor())) {
      socket->abort();
      continue;
    }
    QPointer<QLocalSocket> guard(socket);
    // The size comes first, so the body is read once it is all there: however
    // large, a hand-over costs one pass over its bytes.
    auto read = [this, guard] {
      if (!guard) return;
      QLocalSocket* s = guard.data();
      if (s->bytesAvailable() < kHeaderSize) return;
      quint32 magic = 0, size = 0;
      {
        QDataStream header(s->peek(kHeaderSize));
        header >> magic >> size;
      }
      if (magic != kMagic || size > kMaxMessage) {
        s->abort();
        return;
      }
      if (s->bytesAvailable() < kHeaderSize + size) return;  // the rest is still on its way
      s->skip(kHeaderSize);
      const QByteArray body = s->read(size);
      QDataStream in(body);
      QString folder;
      QStringList arguments;
      in >> folder >> arguments;
      if (in.status() != QDataStream::Ok) {
        s->abort();
        return;
      }
      s->putChar(kAcknowledged);
      s->flush();
      s->disconnectFromServer();
      emit filesHandedOver(folder, arguments);
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    if (socket->bytesAvailable() > 0) read();
  }
}

}  // namespace oq::ui
