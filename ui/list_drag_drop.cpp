// The input file list as a drop target for files and folders from other
// programs, and the drag of one path up or down inside the list.
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTreeWidget>
#include <QUrl>

#include "services/app_utils.h"
#include "services/paths.h"
#include "ui/form1.h"
#include "ui/input_list.h"

namespace oq::ui {

namespace {

// The local file paths of the dragged data, in its order. Only the file-path
// list (text/uri-list) is read; addresses of other kinds are no files.
QStringList localFilePaths(const QMimeData& data) {
  QStringList paths;
  if (!data.hasUrls()) return paths;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    QString path = url.toLocalFile();
    if (path.isEmpty()) continue;
    // A folder may come with its final "/"; the tree import adds its own.
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    paths.append(path);
  }
  return paths;
}

// How near the viewport's top or bottom edge the pointer must be for a trade to
// scroll the list on: two rows, so that it works at any window position.
int scrollBand(const QTreeWidget& list) {
  const QTreeWidgetItem* first = list.topLevelItem(0);
  const int row = first ? list.visualItemRect(first).height() : 0;
  return 2 * (row > 0 ? row : list.fontMetrics().height());
}

}  // namespace

bool Form1::ListView1_OLEDragOver(const QMimeData& data) const { return !localFilePaths(data).isEmpty(); }

void Form1::ListView1_OLEDragDrop(const QMimeData& data) {
  // The drop has no error report of its own: a folder's tree imports what it
  // can, and the next path is taken whatever happened to the one before.
  for (const QString& path : localFilePaths(data)) {
    if (closing_) return;
    if (IsDirectory(path)) {
      importFolderTree(path, QStringLiteral("*.*"), {});
    } else {
      AppendListItem(*ListView1, path);
    }
  }
}

void Form1::ListView1_ItemClick(QTreeWidgetItem* item) {
  if (!item) return;
  setListDragPointer(true);
  DragItem = ListView1->indexFromItem(item);
}

void Form1::ListView1_MouseDown() { MouseIsDown = true; }

void Form1::ListView1_MouseMove(const QPoint& position) {
  hoverToDefault();
  if (!MouseIsDown) return;
  QTreeWidgetItem* hover = ListView1->itemAt(position);
  HoverItem = hover ? QPersistentModelIndex(ListView1->indexFromItem(hover)) : QPersistentModelIndex();
  QTreeWidgetItem* dragged = DragItem.isValid() ? ListView1->itemFromIndex(DragItem) : nullptr;
  if (hover && dragged && hover != dragged && hover->text(0) != dragged->text(0)) {
    const QString s = dragged->text(0);
    dragged->setText(0, hover->text(0));
    hover->setText(0, s);
    ListView1->setCurrentItem(hover);
    DragItem = HoverItem;
    // Near an edge of the viewport the list scrolls on by one item, so that a
    // path can be carried past what is shown.
    const int q = ListView1->indexOfTopLevelItem(hover);
    const int band = scrollBand(*ListView1);
    if (position.y() < band && q > 0) {
      ListView1->scrollToItem(ListView1->topLevelItem(q - 1));
    } else if (position.y() > ListView1->viewport()->height() - band && q + 1 < ListView1->topLevelItemCount()) {
      ListView1->scrollToItem(ListView1->topLevelItem(q + 1));
    }
  }
  HoverItem = QPersistentModelIndex();
}

void Form1::ListView1_MouseUp() {
  MouseIsDown = false;
  setListDragPointer(false);
}

void Form1::setListDragPointer(bool on) {
  listDragPointer_ = on;
  QWidget* viewport = ListView1->viewport();
  if (!on) {
    // The list shows the window's pointer again: the arrow, or the hourglass
    // while the window is busy.
    viewport->unsetCursor();
    return;
  }
  if (!dragIcon_) {
    const QString path = programFolder_ + QStringLiteral("/drag.ico");
    const QPixmap picture(path);
    if (picture.isNull()) {
      dragIcon_ = QCursor(Qt::DragMoveCursor);
    } else {
      const std::optional<Hotspot> hotspot = ReadCursorHotspot(path);
      dragIcon_ = hotspot ? QCursor(picture, hotspot->x, hotspot->y) : QCursor(picture, 0, 0);
    }
  }
  viewport->setCursor(*dragIcon_);
}

// The list's viewport events: drops from outside, and the mouse of the in-list
// drag. True when the event is taken here and the list must not see it.
bool Form1::listEvent(QObject* watched, QEvent* event) {
  if (watched != ListView1->viewport()) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Always a copy: a source that honours a move would delete what was
      // dropped once the list has taken it. A source that offers no copy is
      // refused.
      if (drag->mimeData() && (drag->possibleActions() & Qt::CopyAction) && ListView1_OLEDragOver(*drag->mimeData())) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->setDropAction(Qt::IgnoreAction);
        drag->ignore();
      }
      return true;
    }
    case QEvent::DragLeave: return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!drop->mimeData() || !(drop->possibleActions() & Qt::CopyAction) ||
          !ListView1_OLEDragOver(*drop->mimeData())) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // The other program waits until the drop event returns, so the paths
      // are taken now and a folder's tree (which may take a while) is
      // imported right after, from the window's own loop.
      const QList<QUrl> urls = drop->mimeData()->urls();
      QMetaObject::invokeMethod(
          this,
          [this, urls] {
            QMimeData data;
            data.setUrls(urls);
            ListView1_OLEDragDrop(data);
          },
          Qt::QueuedConnection);
      return true;
    }
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      ListView1_MouseDown();
      // A press beside the items starts no drag (it would move the item
      // clicked last).
      if (!ListView1->itemAt(mouse->position().toPoint())) DragItem = QPersistentModelIndex();
      return false;  // the list selects the item and reports the click
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      ListView1_MouseMove(mouse->position().toPoint());
      // While the button is down the list must not extend its selection or
      // start a drag of its own.
      return MouseIsDown;
    }
    case QEvent::MouseButtonRelease: ListView1_MouseUp(); return false;
    default: return false;
  }
}

}  // namespace oq::ui
