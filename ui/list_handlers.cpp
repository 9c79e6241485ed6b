// The input file list: adding, removing and ordering its paths.
#include <QTreeWidget>

#include "services/paths.h"
#include "services/samples.h"
#include "ui/form1.h"
#include "ui/input_list.h"
#include "ui/trap.h"

namespace oq::ui {

void Form1::PushButton1_Click() {
  Trap trap(reporter_, "PushButton1_Click");
  FileChoice choice;
  trap.step(112, [&] {
    choice = dialogs_.pickFiles(QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"),
                                QStringLiteral("Excel Files (*.xl*)"));
  });
  if (choice.overflow) {
    dialogs_.message(QStringLiteral("You've selected too many files to add.\r\r"
                                    "Please try adding via the \"Add All\" button."));
    return;
  }
  if (trap.test(114, [&] { return choice.paths.isEmpty(); })) return;
  if (trap.test(118, [&] { return choice.paths.size() == 1; })) {
    trap.step(120, [&] { AppendListItem(*ListView1, choice.paths.front()); });
    return;
  }
  // Several files: each is a folder and a name joined, so the join's doubled
  // separator (after the root folder) goes.
  for (const QString& path : choice.paths) {
    QString joined;
    trap.step(130, [&] { joined = CollapseBackslashes(path); });
    trap.step(132, [&] { AppendListItem(*ListView1, joined); });
  }
}

void Form1::removeSelectedItem() {
  if (isBusy()) return;
  if (ListView1->topLevelItemCount() == 0) return;
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  if (selected.isEmpty()) return;
  delete selected.front();
}

void Form1::ListView1_DblClick() { removeSelectedItem(); }

void Form1::ListView1_KeyDown(int key, Qt::KeyboardModifiers) {
  if (key == Qt::Key_Delete) removeSelectedItem();
}

void Form1::PushButton6_Click() {
  Trap trap(reporter_, "PushButton6_Click");
  trap.step(100, [&] {
    if (!isBusy()) ListView1->clear();
  });
}

void Form1::PushButton7_Click() {
  Trap trap(reporter_, "PushButton7_Click");
  trap.step(100, [&] {
    ListViewPaths paths(*ListView1);
    LoadSampleFiles(paths, dialogs_, programFolder_, yield_);
  });
}

}  // namespace oq::ui
