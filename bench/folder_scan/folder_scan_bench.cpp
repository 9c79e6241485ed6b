// Prints what importing a large folder tree costs and how well the window keeps
// answering meanwhile: a tree of 20,220 folders holding 100,000 files is made
// in a temporary folder (or under the folder given as the first argument),
// then imported (1) by the tree import alone with the window's throttled
// yield, and (2) through the window's folder button. A 5 ms timer stands for
// the user: each gap between its firings is a time in which the window did not
// paint or answer.
//
//   QT_QPA_PLATFORM=offscreen folder_scan_bench [parent-folder]

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/error_report.h"
#include "services/folder_scan.h"
#include "services/scripted_dialogs.h"
#include "services/yield.h"
#include "ui/form1.h"

namespace {

constexpr int kTop = 20, kMiddle = 10, kLeaves = 100, kFilesPerLeaf = 5;

int makeTree(const QString& root) {
  const char* extensions[] = {"xlsx", "xls", "csv", "ods", "txt"};
  int folders = 0;
  for (int a = 0; a < kTop; ++a) {
    for (int b = 0; b < kMiddle; ++b) {
      for (int c = 0; c < kLeaves; ++c) {
        const QString leaf = root + QStringLiteral("/Region %1/Office %2/Month %3").arg(a).arg(b).arg(c);
        QDir().mkpath(leaf);
        for (int f = 0; f < kFilesPerLeaf; ++f) {
          QFile file(leaf + QStringLiteral("/Book %1.%2").arg(f).arg(extensions[f]));
          file.open(QIODevice::WriteOnly);
        }
      }
    }
  }
  folders = kTop + kTop * kMiddle + kTop * kMiddle * kLeaves;
  return folders;
}

// Records the gaps between the firings of a short timer.
class Responsiveness {
 public:
  Responsiveness() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0) gaps_.push_back(now - last_);
      last_ = now;
    });
  }
  void start() {
    gaps_.clear();
    last_ = -1;
    clock_.start();
    timer_.start();
  }
  void stop() { timer_.stop(); }
  double longestMs() const { return gaps_.empty() ? 0 : double(*std::max_element(gaps_.begin(), gaps_.end())) / 1e6; }
  double medianMs() {
    if (gaps_.empty()) return 0;
    std::nth_element(gaps_.begin(), gaps_.begin() + gaps_.size() / 2, gaps_.end());
    return double(gaps_[gaps_.size() / 2]) / 1e6;
  }
  std::size_t firings() const { return gaps_.size(); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  std::vector<qint64> gaps_;
};

class CountReports final : public oq::ErrorReporter {
 public:
  void report(const oq::ErrorReport&) override { ++count; }
  int count = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication app(argc, argv);

  const QString parent = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
  QTemporaryDir holder(parent + QStringLiteral("/oq-folder-scan-bench-XXXXXX"));
  const QString root = holder.path() + QStringLiteral("/Tree");
  QElapsedTimer clock;
  clock.start();
  const int folders = makeTree(root) + 1;
  std::printf("tree: %d folders, %d files, made in %.1f s\n", folders, kTop * kMiddle * kLeaves * kFilesPerLeaf,
              clock.nsecsElapsed() / 1e9);

  Responsiveness user;

  // 1. The tree import alone, as the command line and the window call it.
  for (int round = 0; round < 2; ++round) {
    const auto throttled = oq::MakeThrottledYield();
    long calls = 0;
    long passes = 0;
    QElapsedTimer sinceLoop;
    sinceLoop.start();
    qint64 longestBetweenLoops = 0;
    oq::TreeImportHooks hooks;
    QElapsedTimer betweenCalls;
    betweenCalls.start();
    qint64 longestBetweenCalls = 0;
    long longestAtCall = 0;
    hooks.yield = [&] {
      ++calls;
      const qint64 gap = betweenCalls.nsecsElapsed();
      if (gap > longestBetweenCalls) {
        longestBetweenCalls = gap;
        longestAtCall = calls;
      }
      throttled();
      betweenCalls.restart();
    };
    CountReports reports;
    hooks.scanReporter = &reports;
    int appended = 0;
    // Counts the passes of the event loop through a zero timer.
    QTimer pass;
    pass.setInterval(0);
    QObject::connect(&pass, &QTimer::timeout, [&] {
      ++passes;
      longestBetweenLoops = std::max(longestBetweenLoops, sinceLoop.nsecsElapsed());
      sinceLoop.restart();
    });
    pass.start();
    user.start();
    clock.restart();
    oq::ImportFolderTree(
        root, QStringLiteral("*.*"), [&](const QString&) { ++appended; }, hooks);
    const double seconds = clock.nsecsElapsed() / 1e9;
    user.stop();
    pass.stop();
    std::printf(
        "tree import (round %d): %d files in %.2f s; %ld yield calls (%.0f per s), %ld event-loop "
        "passes (%.0f per s), longest gap between passes %.1f ms; user timer: %zu firings, "
        "median gap %.1f ms, longest %.1f ms; %d reports\n",
        round + 1, appended, seconds, calls, calls / seconds, passes, passes / seconds, longestBetweenLoops / 1e6,
        user.firings(), user.medianMs(), user.longestMs(), reports.count);
    std::printf("  longest stretch without a yield call: %.1f ms (before call %ld)\n", longestBetweenCalls / 1e6,
                longestAtCall);
  }

  // 2. The same through the window's folder button, filling the list.
  {
    oq::ScriptedDialogs dialogs;
    oq::ui::Form1 form(dialogs);
    form.setRandomFraction([] { return 0.5; });
    form.Form_Load();
    form.show();
    int paints = 0;
    struct PaintCounter : QObject {
      int* paints;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*paints;
        return false;
      }
    } counter;
    counter.paints = &paints;
    form.ListView1->viewport()->installEventFilter(&counter);
    dialogs.answerInput(QStringLiteral("*"));
    dialogs.answerFolder(root);
    // The list grows while the import runs: ask for a repaint at every timer
    // firing, as a window that is uncovered or resized would.
    QTimer repaint;
    repaint.setInterval(20);
    QObject::connect(&repaint, &QTimer::timeout, [&] { form.ListView1->viewport()->update(); });
    repaint.start();
    user.start();
    clock.restart();
    form.PushButton4_Click();
    const double seconds = clock.nsecsElapsed() / 1e9;
    user.stop();
    repaint.stop();
    std::printf(
        "folder button: %d items listed in %.2f s; %d list paints (%.0f per s); user timer: %zu "
        "firings, median gap %.1f ms, longest %.1f ms; %zu messages\n",
        form.ListView1->topLevelItemCount(), seconds, paints, paints / seconds, user.firings(), user.medianMs(),
        user.longestMs(), dialogs.asked(oq::ScriptedDialogs::Kind::Message).size());
  }
  return 0;
}
