#pragma once
// The input file list: one-column report list whose items each hold one full
// path, nothing else.

#include <QString>
#include <QTreeWidget>

#include "services/path_list.h"

namespace oq::ui {

// Appends an item holding exactly `text` after the last item.
void AppendListItem(QTreeWidget& list, const QString& text);

// Inserts an item holding exactly `text` so that it stands at `index` (from 0;
// the item count appends). Any other index fails with "Index out of bounds".
void InsertListItem(QTreeWidget& list, int index, const QString& text);

// Removes the item at `index` (from 0); "Index out of bounds" when there is none.
void RemoveListItem(QTreeWidget& list, int index);

// The text of the item at `index` (from 0).
QString ListItemText(const QTreeWidget& list, int index);

// The open dialog's filters: every name the readers are made for, then the
// spreadsheet program's own family, then every file.
QString WorkbookFileFilter();

// The list as the services see it (ListContains, the sample loader, the
// folder import).
class ListViewPaths final : public PathList {
 public:
  explicit ListViewPaths(QTreeWidget& list) : list_(list) {}
  int count() const override { return list_.topLevelItemCount(); }
  QString text(int index) const override { return ListItemText(list_, index); }
  void append(const QString& text) override { AppendListItem(list_, text); }

 private:
  QTreeWidget& list_;
};

}  // namespace oq::ui
