// The export mode, the output option and the output folder: each is written
// to the settings store the moment it changes.
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "services/paths.h"
#include "services/settings.h"
#include "ui/form1.h"
#include "ui/trap.h"

namespace oq::ui {

void Form1::Option1_Click() {
  SaveSettingText(QString::fromLatin1(kSettingOption1), BooleanToText(Option1->isChecked()));
  SaveSettingText(QString::fromLatin1(kSettingOption2), BooleanToText(Option2->isChecked()));
  Frame2->setEnabled(Option1->isChecked());
}

void Form1::Option2_Click() { Option1_Click(); }

void Form1::Combo1_Click() {
  SaveSettingText(QString::fromLatin1(kSettingDirections), NumberToText(Combo1->currentIndex()));
}

void Form1::Text1_Change() { SaveSettingText(QString::fromLatin1(kSettingOutputFolder), Text1->text()); }

void Form1::PushButton8_Click() {
  Trap trap(reporter_, "PushButton8_Click");
  QString chosen;
  trap.step(100, [&] { lastFolderDot_ = GetSettingText(QString::fromLatin1(kSettingLastFolderDot), ""); });
  trap.step(100, [&] { chosen = BrowseForFolder(dialogs_, QStringLiteral("Please select folder:"), lastFolderDot_); });
  if (trap.test(102, [&] { return chosen.isEmpty(); })) return;
  trap.step(104, [&] {
    lastFolderDot_ = chosen;
    SaveSettingText(QString::fromLatin1(kSettingLastFolderDot), lastFolderDot_);
  });
  if (trap.test(106, [&] { return !chosen.endsWith(QLatin1Char('/')); })) {
    trap.step(108, [&] { Text1->setText(chosen + QLatin1Char('/')); });
  } else {
    trap.step(110, [&] { Text1->setText(chosen); });
  }
}

}  // namespace oq::ui
