// The Start button: every listed workbook through the export routine the
// export-mode list names, into the folder the output options name.
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>

#include "engine/availability.h"
#include "engine/export/batch_outputs.h"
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
  void workbookDone(double fraction) override { form_.showWorkbookDone(fraction); }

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

// Offered by every report of a run.
constexpr const char* kSilenceRunReports = "Don't show further errors in this run";

// The steps of the Start button, by the line their reports name.
enum class RunStep {
  kAnyListed = 108,       // a workbook is listed
  kOutputFolder = 110,    // the output folder is there and takes files
  kReadersOpen = 112,     // no spreadsheet program holds the workbooks
  kBusy = 114,            // the hourglass
  kEntryBusy = 118,       // each entry: the hourglass again,
  kEntryBar = 120,        // the bar,
  kEntryPath = 122,       // its path,
  kEntryText = 124,       // its name on the bar,
  kInFolderTest = 128,    // its output into the folder named
  kInFolder = 130,        //   (the path),
  kBesideTest = 132,      // or beside the workbook
  kBeside = 134,          //   (the path),
  kOldOutput = 138,       // refused, or its old output removed,
  kFirstModeTest = 140,   // the first export mode's test, then its call
  kIdle = 158,            // the run is over: the pointer,
  kBarEmpty = 160,        // the bar,
  kBarRestText = 162,     // its text,
  kClosingMessage = 164,  // and what became of the entries
};
// Each further export mode's test and call come this many lines later.
constexpr int kModeStepsApart = 4;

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

void Form1::WindowReporter::report(const ErrorReport& report) {
  if (closing_) return;
  if (!run_.active) {
    shown_.report(report);
    return;
  }
  if (!run_.entryFailed) {
    run_.entryFailed = true;
    run_.reason = fromUtf8(report.description).simplified();
  }
  if (run_.silenced) return;
  const MessageResult answer =
      dialogs_.messageWithCheckBox(fromUtf8(errorReportText(report)), QString::fromLatin1(kSilenceRunReports),
                                   MessageIcon::Warning, QString::fromUtf8(kErrorReportTitle));
  run_.silenced = answer.checked;
}

void Form1::finishEntry(bool converted) {
  if (converted && !run_.entryFailed) {
    ++run_.converted;
  } else {
    // Most reasons begin with the workbook's path, which the name says already.
    QString reason = run_.reason;
    const QString path = run_.entry + QStringLiteral(": ");
    if (reason.startsWith(path)) reason.remove(0, path.size());
    run_.failed.append(QFileInfo(run_.entry).fileName() + QStringLiteral(": ") + reason);
  }
  run_.entry.clear();
  run_.reason.clear();
  run_.entryFailed = false;
}

QString Form1::closingMessage() const {
  if (run_.failed.isEmpty()) return QStringLiteral("Done.");
  const int entries = run_.converted + int(run_.failed.size());
  return QStringLiteral("Done. %1 of %2 %3 converted; %4 failed:\r\r")
             .arg(run_.converted)
             .arg(entries)
             .arg(entries == 1 ? QStringLiteral("workbook") : QStringLiteral("workbooks"))
             .arg(run_.failed.size()) +
         run_.failed.join(u'\r');
}

void Form1::showWorkbookDone(double fraction) {
  // Only where one workbook is the whole run: otherwise the bar counts entries.
  if (!run_.active || ListView1->topLevelItemCount() != 1) return;
  ProgressBar1->setValue(qRound(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

void Form1::PushButton2_Click() {
  if (IsConverting) return;
  Trap trap(reporter_, "PushButton2_Click");
  IsConverting = true;
  // The Start button keeps the keyboard focus it had while it is disabled.
  const bool startHadFocus = PushButton2->hasFocus();
  showBusyActions();
  // Whatever way the run ends, the Start button works again afterwards.
  struct Idle {
    Form1& form;
    bool focus;
    ~Idle() {
      form.IsConverting = false;
      form.run_ = RunFailures();
      form.showBusyActions();
      if (focus && !form.closing_) form.PushButton2->setFocus(Qt::OtherFocusReason);
    }
  } idle{*this, startHadFocus};

  if (!yieldOnce()) return;
  if (trap.test(RunStep::kAnyListed, [&] { return ListView1->topLevelItemCount() == 0; })) {
    dialogs_.message(QStringLiteral("No files added."));
    return;
  }
  if (trap.test(RunStep::kOutputFolder, [&] { return !IsDirectory(Text1->text()); })) {
    dialogs_.message(QStringLiteral("Folder does not exist. Please select another folder."));
    return;
  }
  // An output folder the user may not write into would fail every file the
  // same way. Beside the workbooks there is no one folder to test.
  if (trap.test(RunStep::kOutputFolder, [&] { return Option1->isChecked() && !CanWriteInto(Text1->text()); })) {
    dialogs_.message(QStringLiteral("Cannot write into the output folder: ") + Text1->text());
    return;
  }
  if (trap.test(RunStep::kReadersOpen, [&] {
        RunPrompts prompts(dialogs_);
        return StopIfExcelOpen(readers_, prompts);
      })) {
    return;
  }
  trap.step(RunStep::kBusy, [&] { setMousePointer(kPointerHourglass); });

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
  // Which output is whose, as on the command line: no entry removes or
  // overwrites a file an earlier entry of this run wrote.
  BatchOutputs outputs;
  run_ = RunFailures();
  run_.active = true;

  // Entries added while the run lasts (a drop, a second start) are converted
  // by it too, after those listed when it began.
  for (int pass = 1; pass <= ListView1->topLevelItemCount(); ++pass) {
    trap.step(RunStep::kEntryBusy, [&] { setMousePointer(kPointerHourglass); });
    trap.step(RunStep::kEntryBar, [&] {
      // The current number of entries divides, so entries added count.
      const int entries = ListView1->topLevelItemCount();
      if (entries == 0) raiseFailure(11, "Division by zero");
      // A workbook alone moves the bar itself, from empty to full.
      const double value = entries == 1 ? 0.0 : double(pass) / double(entries) * 100.0;
      ProgressBar1->setValue(qRound(value));
    });
    QString inputPath;
    trap.step(RunStep::kEntryPath, [&] { inputPath = ListItemText(*ListView1, pass - 1); });
    run_.entry = inputPath;
    trap.step(RunStep::kEntryText,
              [&] { setProgressText(QStringLiteral("Processing: ") + fromUtf8(FileNameOfPath(utf8(inputPath)))); });
    if (!yieldOnce()) return;

    // The naming rules are the command line's too; joining and collapsing the
    // doubled "/" (line 136) happen in one step there.
    std::string outputPath;
    bool haveOutput = true;
    if (trap.test(RunStep::kInFolderTest, [&] { return Option1->isChecked(); })) {
      trap.step(RunStep::kInFolder, [&] { outputPath = OutputPathInFolder(utf8(Text1->text()), utf8(inputPath)); });
    } else if (trap.test(RunStep::kBesideTest, [&] { return Option2->isChecked(); })) {
      trap.step(RunStep::kBeside, [&] { outputPath = OutputPathBeside(utf8(inputPath)); });
    } else {
      // Neither option selected (a settings store changed by hand): there is
      // no place to write to, so the entry is left alone.
      haveOutput = false;
    }
    if (!haveOutput) {
      run_.entryFailed = true;
      run_.reason = QStringLiteral("not converted: no output option is selected");
      finishEntry(false);
      continue;
    }
    // Refused before its old output goes: an input that bears its output's
    // name (a workbook saved as "Data.yml"), and an output that an earlier
    // entry of this run named or wrote (A/Book.xlsx and B/Book.xls into one
    // folder).
    const std::size_t index = outputs.add(utf8(inputPath), outputPath);
    if (const std::string refusal = outputs.refusal(index); !refusal.empty()) {
      reporter_.report({refusal, errorLocation("Form1", "PushButton2_Click"), static_cast<int>(RunStep::kOldOutput)});
      if (closing_) return;
      finishEntry(false);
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
    trap.step(RunStep::kOldOutput, [&] { DeleteOutputFile(fromUtf8(outputPath)); });
    if (closing_) return;

    int testLine = static_cast<int>(RunStep::kFirstModeTest);
    bool converted = false;
    for (const ExportMode& mode : kExportModes) {
      if (trap.test(testLine, [&] { return Combo1->currentText() == fromUtf8(mode.entry); })) {
        trap.step(testLine + 2, [&] {
          const BatchOutputs::Outcome outcome = outputs.convert(index, mode, context);
          converted = !outcome.failed && !outcome.interrupted;
        });
        break;
      }
      testLine += kModeStepsApart;
    }
    if (closing_) return;
    if (!converted && !run_.entryFailed) {
      run_.entryFailed = true;
      run_.reason = QStringLiteral("not converted: no export mode is selected");
    }
    finishEntry(converted);
  }
  run_.active = false;
  trap.step(RunStep::kIdle, [&] { setMousePointer(kPointerDefault); });
  showBusyActions();
  trap.step(RunStep::kBarEmpty, [&] { ProgressBar1->setValue(0); });
  trap.step(RunStep::kBarRestText, [&] { setProgressText(QString::fromLatin1(kProgressBarRestText)); });
  trap.step(RunStep::kClosingMessage, [&] {
    const bool allConverted = run_.failed.isEmpty();
    dialogs_.message(closingMessage(), MessageButtons::Ok, allConverted ? MessageIcon::None : MessageIcon::Warning);
  });
}

void Form1::closeEvent(QCloseEvent* event) {
  // Closing ends the program, also in the middle of a run: the run stops at its
  // next yield, says nothing more, and the event loop ends.
  closing_ = true;
  event->accept();
  QWidget::closeEvent(event);
}

}  // namespace oq::ui
