// The Start button: every listed workbook through the export routine the
// export-mode list names, into the folder the output options name.
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTreeWidget>

#include "engine/availability.h"
#include "engine/export/export.h"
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
QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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

bool isSameFile(const QString& a, const QString& b) {
  const QFileInfo first(a), second(b);
  return first.exists() && second.exists() &&
         first.canonicalFilePath() == second.canonicalFilePath();
}

using ExportRoutine = void (*)(const std::string&, const std::string&, const ExportContext&);

struct ExportMode {
  const char* entry;  // the text of the export-mode list
  int testLine;
  ExportRoutine routine;
};

constexpr ExportMode kDispatch[] = {
    {"Save all sheets to a YAML file", 140, &SaveEachBook},
    {"Save each sheet to a YAML file", 144, &SaveEachSheet},
    {"Save each row to a YAML file", 148, &SaveEachRow},
    {"Save each column to a YAML file", 152, &SaveEachCol},
};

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
    trap.step(124, [&] {
      setProgressText(QStringLiteral("Processing: ") + fromUtf8(FileNameOfPath(utf8(inputPath))));
    });
    if (!yieldOnce()) return;

    // The name is cut to its base before the extension goes, so that a dot in
    // a folder name never shortens the path instead.
    QString outputPath;
    bool haveOutput = true;
    const QString baseName =
        fromUtf8(PathWithoutExtension(FileNameOfPath(utf8(inputPath))));
    if (trap.test(128, [&] { return Option1->isChecked(); })) {
      trap.step(130, [&] {
        outputPath = Text1->text() + QLatin1Char('/') + baseName + QStringLiteral(".yml");
      });
    } else if (trap.test(132, [&] { return Option2->isChecked(); })) {
      trap.step(134, [&] {
        outputPath = ParentFolder(inputPath) + QLatin1Char('/') + baseName + QStringLiteral(".yml");
      });
    } else {
      // Neither option selected (a settings store changed by hand): there is
      // no place to write to, so the entry is left alone.
      haveOutput = false;
    }
    if (!haveOutput) continue;
    trap.step(136, [&] { outputPath = CollapseBackslashes(outputPath); });
    // An input that already bears its output's name (a workbook saved as
    // "Data.yml") would be deleted, or overwritten while it is read.
    if (isSameFile(inputPath, outputPath)) {
      reporter_.report({utf8(outputPath) + ": the output file would replace the workbook itself",
                        errorLocation("Form1", "PushButton2_Click"), 138});
      continue;
    }
    trap.step(138, [&] { DeleteOutputFile(outputPath); });
    if (closing_) return;

    for (const ExportMode& mode : kDispatch) {
      if (trap.test(mode.testLine, [&] {
            return Combo1->currentText() == QLatin1String(mode.entry);
          })) {
        trap.step(mode.testLine + 2,
                  [&] { mode.routine(utf8(inputPath), utf8(outputPath), context); });
        break;
      }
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
