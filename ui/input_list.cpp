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

bool ListContains(const QTreeWidget& list, const QString& text) {
  const int count = list.topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    if (ListItemText(list, i).compare(text, Qt::CaseSensitive) == 0) return true;
  }
  return false;
}

}  // namespace oq::ui
