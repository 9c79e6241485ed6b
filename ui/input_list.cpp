#include "ui/input_list.h"

#include <QStringList>

#include "engine/workbook.h"
#include "services/runtime_failure.h"

namespace oq::ui {

namespace {

QTreeWidgetItem* newItem(const QString& text) {
  auto* item = new QTreeWidgetItem(QStringList{text});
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
