#pragma once
// The input file list as the sample loader sees it. Kept apart from
// input_list.h: the loader's header and the export routines' header each
// declare a YieldCallback of their own, so no file may include both.

#include "services/samples.h"
#include "ui/input_list.h"

namespace oq::ui {

// The list as the sample loader sees it.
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
