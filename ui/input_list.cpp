#include "ui/input_list.h"

#include <QStringList>

#include "engine/workbook.h"
#include "services/runtime_failure.h"

namespace oq::ui {

namespace {

// An item's tooltip is its path whole, whatever text it holds now (the
// in-list drag trades texts): the list shows long paths cut in the middle.
class PathItem final : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  QVariant data(int column, int role) const override {
    return QTreeWidgetItem::data(column, role == Qt::ToolTipRole ? Qt::DisplayRole : role);
  }
};

QTreeWidgetItem* newItem(const QString& text) {
  auto* item = new PathItem(QStringList{text});
  // Items are paths to convert, never edited in place or dropped onto; the
  // list's own drag moves texts, not items.
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

[[noreturn]] void indexOutOfBounds() { raiseFailure(35600, "Index out of bounds"); }

}  // namespace

void AppendListItem(QTreeWidget& list, const QString& text) { list.addTopLevelItem(newItem(text)); }

void InsertListItem(QTreeWidget& list, int index, const QString& text) {
  if (index < 0 || index > list.topLevelItemCount()) indexOutOfBounds();
  list.insertTopLevelItem(index, newItem(text));
}

void RemoveListItem(QTreeWidget& list, int index) {
  if (index < 0 || index >= list.topLevelItemCount()) indexOutOfBounds();
  delete list.takeTopLevelItem(index);
}

QString WorkbookFileFilter() {
  QStringList patterns;
  for (const std::string& extension : workbookExtensions())
    patterns.append(QStringLiteral("*.") + QString::fromStdString(extension));
  return QStringLiteral("Workbooks (%1);;Excel Files (*.xl*);;All Files (*)").arg(patterns.join(u' '));
}

QString ListItemText(const QTreeWidget& list, int index) {
  const QTreeWidgetItem* item = list.topLevelItem(index);
  return item ? item->text(0) : QString();
}

}  // namespace oq::ui
