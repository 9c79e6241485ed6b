// Prints what the services cost where the window calls them often or on big
// inputs: listing a large folder, scrambling a long sample list (with the
// throttled yield the window passes), and one settings write and read (the
// output-folder box writes on every keystroke). Settings go to a temporary
// configuration folder.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "services/paths.h"
#include "services/samples.h"
#include "services/settings.h"
#include "services/yield.h"

namespace {

template <class Fn>
double microsecondsPer(int repeats, Fn fn) {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < repeats; ++i) fn();
  return static_cast<double>(t.nsecsElapsed()) / 1000.0 / repeats;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QCoreApplication app(argc, argv);

  QTemporaryDir folder;
  const int files = 20000;
  for (int i = 0; i < files; ++i) {
    QFile f(folder.path() + QStringLiteral("/Book %1.%2").arg(i).arg(i % 4 ? "xlsx" : "csv"));
    f.open(QIODevice::WriteOnly);
  }
  int listed = 0;
  const double listUs = microsecondsPer(
      5, [&] { listed = static_cast<int>(oq::ListFiles(folder.path(), QStringLiteral("*.xl*")).size()); });
  std::printf("ListFiles: %d of %d files matched, %.1f ms per listing (%.2f us per file)\n", listed, files,
              listUs / 1000.0, listUs / files);

  const std::string text(1 << 20, 'a');
  const auto yield = oq::MakeThrottledYield();
  const double scrambleUs = microsecondsPer(5, [&] { oq::ScrambleText(text, oq::kSampleKey, yield); });
  std::printf("ScrambleText with throttled yield: %.1f ms per MiB (%.2f ns per byte)\n", scrambleUs / 1000.0,
              scrambleUs * 1000.0 / text.size());

  int n = 0;
  const double saveUs = microsecondsPer(
      500, [&] { oq::SaveSettingText(QStringLiteral("Output Folder"), QStringLiteral("/home/user/out%1/").arg(n++)); });
  const double getUs = microsecondsPer(500, [&] { oq::GetSettingText(QStringLiteral("Output Folder"), ""); });
  std::printf("SaveSettingText: %.0f us per write; GetSettingText: %.0f us per read\n", saveUs, getUs);
  return 0;
}
