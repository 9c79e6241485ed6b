#pragma once
// The input file list: one-column report list whose items each hold one full
// path, nothing else.

#include <QString>
#include <QTreeWidget>

#include "services/path_list.h"

namespace oq::ui {

// Appends an item holding exactly `text` after the last item.
void AppendListItem(QTreeWidget& list, const QString& text);

// The text of the item at `index` (from 0).
QString ListItemText(const QTreeWidget& list, int index);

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
