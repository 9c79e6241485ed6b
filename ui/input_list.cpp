#include "ui/input_list.h"

namespace oq::ui {

void AppendListItem(QTreeWidget& list, const QString& text) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  // Items are paths to convert, never edited in place or dropped onto.
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
  list.addTopLevelItem(item);
}

QString ListItemText(const QTreeWidget& list, int index) {
  const QTreeWidgetItem* item = list.topLevelItem(index);
  return item ? item->text(0) : QString();
}

}  // namespace oq::ui
