// The input file list: adding paths (the file dialog, a folder tree, the
// samples), removing them, and Move Up and Move Down. Dropping and the in-list
// drag are in list_drag_drop.cpp.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include "services/folder_scan.h"
#include "services/paths.h"
#include "services/runtime_failure.h"
#include "services/samples.h"
#include "services/settings.h"
#include "ui/form1.h"
#include "ui/input_list.h"
#include "ui/picture_button.h"
#include "ui/trap.h"

namespace oq::ui {

namespace {

// As services/yield.h: often enough to paint, rarely enough to cost nothing.
constexpr int kYieldIntervalMs = 15;

constexpr const char* kExtensionPrompt =
    "Enter file extension to load:\r\r"
    "(* for all files, txt for all txt files, doc for all doc files, etc.)";

[[noreturn]] void objectNotSet() { raiseFailure(91, "Object variable or With block variable not set"); }

QTreeWidgetItem* selectedItem(const QTreeWidget& list) {
  const QList<QTreeWidgetItem*> selected = list.selectedItems();
  if (selected.isEmpty()) objectNotSet();
  return selected.front();
}

// The position (from 1) of the selected item.
int selectedPosition(const QTreeWidget& list) { return list.indexOfTopLevelItem(selectedItem(list)) + 1; }

QTreeWidgetItem* itemAtPosition(const QTreeWidget& list, int position) {
  QTreeWidgetItem* item = list.topLevelItem(position - 1);
  if (!item) raiseFailure(35600, "Index out of bounds");
  return item;
}

}  // namespace

void Form1::PushButton1_Click() {
  Trap trap(reporter_, "PushButton1_Click");
  FileChoice choice;
  trap.step(112, [&] {
    choice =
        dialogs_.pickFiles(QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"), WorkbookFileFilter());
  });
  if (choice.overflow) {
    dialogs_.message(
        QStringLiteral("You've selected too many files to add.\r\r"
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

void Form1::importFolderTree(const QString& folder, const QString& pattern,
                             const std::function<void(int, const std::string&)>& stepFailed) {
  // Items go into the list in batches, each just before the window gets its
  // turn: one insertion per file would make every repaint of a list growing
  // to many thousand paths lay it out again.
  QTreeWidget& list = *ListView1;
  QStringList pending;
  auto flush = [&] {
    for (const QString& path : pending) AppendListItem(list, path);
    pending.clear();
  };
  QElapsedTimer sinceYield;
  sinceYield.start();
  TreeImportHooks hooks;
  hooks.yield = [&] {
    if (sinceYield.elapsed() < kYieldIntervalMs) return;
    flush();
    QCoreApplication::processEvents();
    sinceYield.restart();
  };
  hooks.scanReporter = &reporter_;
  hooks.stepFailed = [&](int line, const std::string& description) {
    flush();
    if (stepFailed) stepFailed(line, description);
  };
  hooks.stopped = [this] { return closing_; };
  // The list holds text: a name whose bytes are not UTF-8 cannot be listed, so
  // the import says how many it left out instead of passing over them.
  hooks.namesLeftOut = [&](int count) {
    flush();
    reporter_.report({folder.toStdString() + ": " + std::to_string(count) + (count == 1 ? " file" : " files") +
                          " left out: " + (count == 1 ? "its name is" : "their names are") + " not valid UTF-8",
                      folderScanLocation(), 138});
  };
  ImportFolderTree(
      folder, pattern, [&](const QString& path) { pending.append(path); }, hooks);
  flush();
}

void Form1::PushButton4_Click() {
  Trap trap(reporter_, "PushButton4_Click");
  QString extension;
  trap.step(100, [&] {
    const QString stored = GetSettingText(QString::fromLatin1(kSettingExtension), kDefaultFolderExtensions);
    extension = dialogs_.input(QString::fromLatin1(kExtensionPrompt), std::nullopt, stored).value_or(QString());
  });
  if (trap.test(102, [&] { return extension.isEmpty(); })) return;
  trap.step(104, [&] { SaveSettingText(QString::fromLatin1(kSettingExtension), extension); });
  QString folder;
  trap.step(106, [&] {
    const QString last = GetSettingText(QString::fromLatin1(kSettingLastFolder), "");
    folder = BrowseForFolder(dialogs_, QStringLiteral("Please select folder:"), last);
  });
  if (trap.test(108, [&] { return folder.isEmpty(); })) return;
  trap.step(110, [&] { SaveSettingText(QString::fromLatin1(kSettingLastFolder), folder); });
  trap.step(118, [&] { setMousePointer(kPointerHourglass); });
  trap.step(120, [&] {
    importFolderTree(folder, ExtensionPattern(extension),
                     [&trap](int line, const std::string& description) { trap.fail(line, description); });
  });
  trap.step(142, [&] { setMousePointer(kPointerDefault); });
}

// Both Move buttons hand the keyboard focus to the list, so that the next key
// (Delete, the arrows) acts on the moved entry.
void Form1::PushButton3_Click() {
  Trap trap(reporter_, "PushButton3_Click");
  if (trap.test(100, [&] { return isBusy(); })) return;
  if (trap.test(102, [&] { return ListView1->topLevelItemCount() == 0; })) return;
  // No entry selected (the focus frame alone marks no entry): nothing to move.
  if (ListView1->selectedItems().isEmpty()) return;
  int p = 0;
  trap.step(104, [&] { p = selectedPosition(*ListView1); });
  if (trap.test(106, [&] { return p <= 1; })) {
    trap.step(118, [&] { ListView1->setFocus(); });
    return;
  }
  // The old item is at p + 1 once its copy stands at p - 1.
  trap.step(108, [&] { InsertListItem(*ListView1, p - 2, selectedItem(*ListView1)->text(0)); });
  trap.step(110, [&] { RemoveListItem(*ListView1, p); });
  trap.step(112, [&] { ListView1->setCurrentItem(itemAtPosition(*ListView1, p - 1)); });
  trap.step(114, [&] { ListView1->scrollToItem(itemAtPosition(*ListView1, p - 1)); });
  trap.step(116, [&] { ListView1->setFocus(); });
}

void Form1::PushButton5_Click() {
  Trap trap(reporter_, "PushButton5_Click");
  if (trap.test(100, [&] { return isBusy(); })) return;
  if (trap.test(102, [&] { return ListView1->topLevelItemCount() == 0; })) return;
  if (ListView1->selectedItems().isEmpty()) return;
  int p = 0;
  trap.step(104, [&] { p = selectedPosition(*ListView1); });
  if (trap.test(106, [&] { return p >= ListView1->topLevelItemCount(); })) {
    trap.step(118, [&] { ListView1->setFocus(); });
    return;
  }
  // The copy at p + 2 (one past the end appends); removing the old item at p
  // brings it to p + 1.
  trap.step(108, [&] { InsertListItem(*ListView1, p + 1, selectedItem(*ListView1)->text(0)); });
  trap.step(110, [&] { RemoveListItem(*ListView1, p - 1); });
  trap.step(112, [&] { ListView1->setCurrentItem(itemAtPosition(*ListView1, p + 1)); });
  trap.step(114, [&] { ListView1->scrollToItem(itemAtPosition(*ListView1, p + 1)); });
  trap.step(116, [&] { ListView1->setFocus(); });
}

void Form1::PushButton7_Click() {
  Trap trap(reporter_, "PushButton7_Click");
  trap.step(100, [&] {
    ListViewPaths paths(*ListView1);
    LoadSampleFiles(paths, dialogs_, programFolder_, yield_);
  });
}

}  // namespace oq::ui
