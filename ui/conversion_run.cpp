// The Start button: every listed workbook through the export routine the
// export-mode list names, into the folder the output options name.
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTreeWidget>

#include "engine/availability.h"
#include "engine/export/export.h"
#include "engine/export/export_run.h"
#include "engine/export/folder_lock.h"
#include "engine/export/output_paths.h"
#include "engine/export/text_file.h"
#include "services/paths.h"
#include "services/runtime_failure.h"
#include "ui/form1.h"
#include "ui/input_list.h"
#include "ui/progress_bar.h"
#include "ui/trap.h"

namespace oq::ui {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The routines show their progress on the bar and keep the hourglass up.
class RunProgress final : public ProgressSink {
 public:
  explicit RunProgress(Form1& form) : form_(form) {}
  void progressText(std::string_view text) override { form_.setProgressText(fromUtf8(text)); }
  void busy() override { form_.setMousePointer(kPointerHourglass); }

 private:
  Form1& form_;
};

class RunPrompts final : public AvailabilityPrompts {
 public:
  explicit RunPrompts(Dialogs& dialogs) : dialogs_(dialogs) {}
  void inform(const std::string& text) override { dialogs_.message(fromUtf8(text)); }
  bool askYesNo(const std::string& text) override {
    return dialogs_.message(fromUtf8(text), MessageButtons::YesNo) == MessageAnswer::Yes;
  }

 private:
  Dialogs& dialogs_;
};

// The line of the test of the first export-mode entry; each further entry's
// test and call come 4 lines later.
constexpr int kFirstModeTestLine = 140;

}  // namespace

bool Form1::yieldOnce() {
  QCoreApplication::processEvents();
  return !closing_;
}

void Form1::DeleteOutputFile(const QString& path) {
  yieldOnce();
  // Removes a read-only file too; a file that stays is replaced or reported by
  // the routine's first write.
  DeleteFile(utf8(path));
}

void Form1::PushButton2_Click() {
  if (IsConverting) return;
  Trap trap(reporter_, "PushButton2_Click");
  IsConverting = true;
  // Whatever way the run ends, the Start button works again afterwards.
  struct Idle {
    bool& converting;
    ~Idle() { converting = false; }
  } idle{IsConverting};

  if (!yieldOnce()) return;
  if (trap.test(108, [&] { return ListView1->topLevelItemCount() == 0; })) {
    dialogs_.message(QStringLiteral("No files added."));
    return;
  }
  if (trap.test(110, [&] { return !IsDirectory(Text1->text()); })) {
    dialogs_.message(QStringLiteral("Folder does not exist. Please select another folder."));
    return;
  }
  // An output folder the user may not write into would fail every file the
  // same way. Beside the workbooks there is no one folder to test.
  if (trap.test(110, [&] { return Option1->isChecked() && !CanWriteInto(Text1->text()); })) {
    dialogs_.message(QStringLiteral("Cannot write into the output folder: ") + Text1->text());
    return;
  }
  if (trap.test(112, [&] {
        RunPrompts prompts(dialogs_);
        return StopIfExcelOpen(readers_, prompts);
      })) {
    return;
  }
  trap.step(114, [&] { setMousePointer(kPointerHourglass); });

  RunProgress progress(*this);
  ExportContext context;
  context.reporter = &reporter_;
  context.progress = &progress;
  context.opener = opener_;
  // The routines call this for every cell: the throttle keeps it cheap, and a
  // closing window stops them at once.
  context.yield = [this] {
    yield_();
    return !closing_;
  };

  int lastPass = 0;
  trap.step(116, [&] { lastPass = ListView1->topLevelItemCount(); });
  for (int pass = 1; pass <= lastPass; ++pass) {
    trap.step(118, [&] { setMousePointer(kPointerHourglass); });
    trap.step(120, [&] {
      // Entries added during the run count in the divisor, not in the passes.
      const int entries = ListView1->topLevelItemCount();
      if (entries == 0) raiseFailure(11, "Division by zero");
      const double value = double(pass) / double(entries) * 100.0;
      ProgressBar1->setValue(qRound(value));
    });
    QString inputPath;
    trap.step(122, [&] { inputPath = ListItemText(*ListView1, pass - 1); });
    trap.step(124,
              [&] { setProgressText(QStringLiteral("Processing: ") + fromUtf8(FileNameOfPath(utf8(inputPath)))); });
    if (!yieldOnce()) return;

    // The naming rules are the command line's too; joining and collapsing the
    // doubled "/" (line 136) happen in one step there.
    std::string outputPath;
    bool haveOutput = true;
    if (trap.test(128, [&] { return Option1->isChecked(); })) {
      trap.step(130, [&] { outputPath = OutputPathInFolder(utf8(Text1->text()), utf8(inputPath)); });
    } else if (trap.test(132, [&] { return Option2->isChecked(); })) {
      trap.step(134, [&] { outputPath = OutputPathBeside(utf8(inputPath)); });
    } else {
      // Neither option selected (a settings store changed by hand): there is
      // no place to write to, so the entry is left alone.
      haveOutput = false;
    }
    if (!haveOutput) continue;
    // An input that already bears its output's name (a workbook saved as
    // "Data.yml") would be deleted, or overwritten while it is read.
    if (OutputIsWorkbook(utf8(inputPath), outputPath)) {
      reporter_.report(
          {outputPath + ": " + std::string(kOutputIsWorkbook), errorLocation("Form1", "PushButton2_Click"), 138});
      continue;
    }
    // Another run writing into the output folder (a command line, a second
    // window) finishes first; the window answers meanwhile, and a close ends
    // the wait.
    FolderLock::Options lockOptions;
    bool waitShown = false;
    lockOptions.waiting = [&] {
      if (!waitShown) setProgressText(fromUtf8(folderBusyReason(folderOfOutput(outputPath))));
      waitShown = true;
      return yieldOnce();
    };
    const FolderLock folderLock(folderOfOutput(outputPath), lockOptions);
    if (closing_) return;
    trap.step(138, [&] { DeleteOutputFile(fromUtf8(outputPath)); });
    if (closing_) return;

    int testLine = kFirstModeTestLine;
    for (const ExportMode& mode : kExportModes) {
      if (trap.test(testLine, [&] { return Combo1->currentText() == fromUtf8(mode.entry); })) {
        trap.step(testLine + 2, [&] { mode.routine(utf8(inputPath), outputPath, context); });
        break;
      }
      testLine += 4;
    }
    if (closing_) return;
  }
  trap.step(158, [&] { setMousePointer(kPointerDefault); });
  trap.step(160, [&] { ProgressBar1->setValue(0); });
  trap.step(162, [&] { setProgressText(QString::fromLatin1(kProgressBarRestText)); });
  trap.step(164, [&] { dialogs_.message(QStringLiteral("Done.")); });
}

void Form1::closeEvent(QCloseEvent* event) {
  // Closing ends the program, also in the middle of a run: the run stops at its
  // next yield, says nothing more, and the event loop ends.
  closing_ = true;
  event->accept();
  QWidget::closeEvent(event);
}

}  // namespace oq::ui
