// Writes the application's icon into a hicolor icon-theme tree, one PNG per
// size, drawn by the same code as the window's own icon.
// Run by the build: make_icons <folder> (writes <folder>/NxN/apps/orlanthe-quovaris.png).

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>

#include "ui/pictures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons <folder>\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString file = folder + QStringLiteral("/orlanthe-quovaris.png");
    if (!QDir().mkpath(folder) || !oq::ui::applicationIconImage(size).save(file, "PNG")) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
