#include "ui/single_instance.h"

#include <unistd.h>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>

namespace oq::ui {

namespace {

// Says that a message comes from this program, and which layout it has.
constexpr quint32 kMagic = 0x4F510001;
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

}  // namespace

QString InstanceSocketName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists())
    return runtime + QStringLiteral("/orlanthe-quovaris-") + displayName();
  return QDir::tempPath() + QStringLiteral("/orlanthe-quovaris-%1-").arg(::getuid()) + displayName();
}

bool HandOverToRunningWindow(const QString& socketName, const QString& workingFolder, const QStringList& arguments,
                             int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  socket.connectToServer(socketName);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
  QByteArray message;
  {
    QDataStream out(&message, QIODevice::WriteOnly);
    out << kMagic << workingFolder << arguments;
  }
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
    QPointer<QLocalSocket> guard(socket);
    auto read = [this, guard] {
      if (!guard) return;
      QLocalSocket* s = guard.data();
      if (s->bytesAvailable() > kMaxMessage) {
        s->abort();
        return;
      }
      QDataStream in(s);
      in.startTransaction();
      quint32 magic = 0;
      QString folder;
      QStringList arguments;
      in >> magic >> folder >> arguments;
      if (!in.commitTransaction()) return;  // the rest is still on its way
      if (magic != kMagic) {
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
