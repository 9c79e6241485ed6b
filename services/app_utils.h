#pragma once
// Application-level services of start-up: the application title, the program
// and desktop folders, the existence test, the skin file and the occasional
// visit to the maker's web page.

#include <QString>
#include <functional>
#include <optional>

namespace oq {

class Dialogs;

inline constexpr const char* kProductName = "Orlanthe Quovaris";

// The title of every message box and input box that names none. Before
// SetAppTitle runs it is the product name.
QString AppTitle();

// Makes the application title from the product name: words are cut from the end,
// at least one, until it is at most 40 characters ("Orlanthe Quovaris" gives
// "Orlanthe"). A name without a blank fails with "Invalid procedure call or
// argument" and leaves the title as it was.
void SetAppTitle(const QString& productName = QString::fromLatin1(kProductName));

// The folder of the running executable, without a trailing "/" (unless "/").
QString ExecutableFolder();

// Where Samples/, HAND-M.CUR, drag.ico and x/o.cjs are looked up, without a
// trailing "/": the executable's folder when they sit beside it (a build, an
// unpacked copy), else the installed data folder (share/orlanthe-quovaris
// beside the bin folder the program was installed into) when that exists.
QString ProgramFolder();
// The same choice for a given executable folder.
QString ProgramFolderFor(const QString& executableFolder);

// The user's desktop folder followed by "/"; the home folder followed by "/"
// when there is no desktop folder (many Linux machines have none), so that the
// default output folder always exists. Fails with "Invalid procedure call or
// argument" when the platform names neither.
QString GetDesktopFolder();

// True when the path names an existing file or folder (links followed).
bool PathExists(const QString& path);

// The Qt style sheet in <programFolder>/x/o.cjs, or nothing when that file is
// absent (the window then keeps its own colours). Fails when the file is there
// but cannot be read. ui/skin.h applies it to the window.
std::optional<QString> SkinStyleSheet(const QString& programFolder = ProgramFolder());

// A random fraction in [0, 1).
using RandomFraction = std::function<double()>;

// On one start in a hundred (the draw n = floor(r * 100) + 1 is 7) hands the
// maker's web page to the desktop, without waiting. `random` defaults to the
// process's random source. Fails when the page could not be handed over.
void OpenHomePageOccasionally(Dialogs& dialogs, const RandomFraction& random = {});

// The maker's web page (a build setting).
QString HomePageAddress();

// The hotspot of a Windows cursor file (.cur), read from bytes 10 to 13 of the
// file: the picture itself is read by Qt, which does not pass the hotspot on.
// Nothing when the file is missing or is not a cursor file.
struct Hotspot {
  int x = 0;
  int y = 0;
};
std::optional<Hotspot> ReadCursorHotspot(const QString& path);

}  // namespace oq
