// Start-up: the load steps of the window, from the skin to the check that a
// workbook reader can be created.
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QTreeWidget>

#include "engine/export/export_run.h"
#include "services/runtime_failure.h"
#include "services/samples.h"
#include "services/settings.h"
#include "ui/form1.h"
#include "ui/pictures.h"
#include "ui/skin.h"
#include "ui/trap.h"
#include "ui/twips.h"

namespace oq::ui {

namespace {

// Sets an option button as code does: setting True selects it (and clears its
// partner), setting False clears it even when that leaves the pair without a
// selection.
void setOptionValue(QRadioButton& option, bool value) {
  if (value || !option.isChecked()) {
    option.setChecked(value);
    return;
  }
  option.setAutoExclusive(false);
  option.setChecked(false);
  option.setAutoExclusive(true);
}

// Error 380: an index the export-mode list does not have.
[[noreturn]] void invalidPropertyValue() { raiseFailure(380, "Invalid property value"); }

// The checks' boxes: no icon, no title of their own.
class DialogPrompts final : public AvailabilityPrompts {
 public:
  explicit DialogPrompts(Dialogs& dialogs) : dialogs_(dialogs) {}
  void inform(const std::string& text) override { dialogs_.message(QString::fromStdString(text)); }
  bool askYesNo(const std::string& text) override {
    return dialogs_.message(QString::fromStdString(text), MessageButtons::YesNo) == MessageAnswer::Yes;
  }

 private:
  Dialogs& dialogs_;
};

}  // namespace

bool Form1::Form_Load() {
  Trap trap(reporter_, "Form_Load");
  trap.step(100, [&] { ApplySkin(*this, programFolder_); });
  const QString handFile = programFolder_ + QStringLiteral("/HAND-M.CUR");
  if (trap.test(102, [&] { return PathExists(handFile); })) {
    trap.step(104, [&] { loadMouseIcon(handFile); });
  }
  trap.step(106, [&] { OpenHomePageOccasionally(dialogs_, random_); });
  auto snapshotEmpty = [] { return GetSettingText(QString::fromLatin1(kSettingSnapshot), "").isEmpty(); };
  if (trap.test(108, snapshotEmpty)) {
    trap.step(108, [&] { RecordSampleFiles(programFolder_, yield_); });
  }
  if (trap.test(128, snapshotEmpty)) {
    trap.step(128, [&] { RecordSampleFiles(programFolder_, yield_); });
  }
  trap.step(130, [&] {
    setWindowTitle(QString::fromLatin1(kProductName));
    setWindowIcon(applicationIcon());
    SetAppTitle();
  });
  trap.step(132, [&] { ListView1->setHeaderLabels({QStringLiteral("Excel File(s)")}); });
  trap.step(134, [&] { ListView1->setColumnWidth(0, twipsToPixels(6200)); });
  {
    // Filling the list must not count as choosing an entry: the stored mode
    // is restored below, and only then written back.
    const QSignalBlocker quiet(Combo1);
    int line = 136;
    // The entries of the run's mode table, which the command line shares.
    for (const ExportMode& mode : kExportModes) {
      trap.step(line, [&] { Combo1->addItem(QString::fromUtf8(mode.entry.data(), qsizetype(mode.entry.size()))); });
      line += 2;
    }
    Combo1->setCurrentIndex(-1);
  }
  trap.step(144, [&] {
    const int index = TextToWholeNumber(GetSettingText(QString::fromLatin1(kSettingDirections), 0));
    if (index < 0 || index >= Combo1->count()) invalidPropertyValue();
    Combo1->setCurrentIndex(index);
  });
  trap.step(146,
            [&] { Text1->setText(GetSettingText(QString::fromLatin1(kSettingOutputFolder), GetDesktopFolder())); });
  trap.step(148,
            [&] { setOptionValue(*Option1, TextToBoolean(GetSettingText(QString::fromLatin1(kSettingOption1), 1))); });
  trap.step(150,
            [&] { setOptionValue(*Option2, TextToBoolean(GetSettingText(QString::fromLatin1(kSettingOption2), 0))); });
  if (trap.test(152, [&] { return Option1->isChecked(); })) {
    trap.step(154, [&] { Frame2->setEnabled(true); });
  } else {
    trap.step(156, [&] { Frame2->setEnabled(false); });
  }
  bool creatable = true;
  trap.step(158, [&] {
    DialogPrompts prompts(dialogs_);
    creatable = CheckExcelCreatable(readers_, prompts);
  });
  return creatable;
}

}  // namespace oq::ui
