#pragma once
// One window per user and display: a second start with files ("Open with" on
// another workbook) hands them to the window already open and exits. The
// window listens on a local socket; the second start connects, sends its
// working folder and arguments, and waits for the window's acknowledgement.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace oq::ui {

// The socket's path: in the user's runtime folder (XDG_RUNTIME_DIR) when there
// is one, otherwise in PrivateSocketFolder(); named after the display, so that
// each display of a user has its own window.
QString InstanceSocketName();

// The folder of the user's own in the temporary folder that the socket lives
// in without a runtime folder: "/tmp/orlanthe-quovaris-UID", made 0700 by the
// window. One that is a link, another user's, or open to anybody else is not
// used at all: no window listens there and no start hands files over.
QString PrivateSocketFolder();

// Sends `arguments` (resolved against `workingFolder` by the receiver) to the
// window listening on `socketName`. True once that window has acknowledged
// them; false when no window answers within `timeoutMs`, or when the socket,
// its folder or the program listening is not this user's own, so that the
// caller starts normally.
bool HandOverToRunningWindow(const QString& socketName, const QString& workingFolder, const QStringList& arguments,
                             int timeoutMs = 1000);

// The window's side: listens on the socket and hands every message on.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  explicit InstanceServer(QObject* parent = nullptr);
  ~InstanceServer() override;
  // Starts listening; a socket left behind by a window of this user's that
  // ended without removing it is replaced. False when the socket cannot be
  // made, or its folder or a file at its name fails the checks above (the
  // window then simply runs without taking hand-overs).
  bool listen(const QString& socketName);

 signals:
  void filesHandedOver(const QString& workingFolder, const QStringList& arguments);

 private:
  void takeConnection();
  QLocalServer* server_;
};

}  // namespace oq::ui
