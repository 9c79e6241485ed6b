#pragma once
// Importing a folder tree: the sub-folder scan (module AddFolder's
// GetSubDirectories2016) and the tree import that lists the matching files of
// every folder it found. No widget here: the window's folder button, a folder
// dropped onto the list and the command line's folder arguments share it.
//
// Folder texts in a collection end with "/". The scan is breadth-first: the
// starting entries, then all their children (children of the first entry before
// those of the second, each folder's children sorted without regard to case),
// then all grandchildren, and so on. A folder that is a symbolic link is listed
// nowhere and not descended into (so link cycles end); a starting entry is
// scanned whatever it is. A folder whose sub-folders cannot be read (permission
// denied, gone) is dropped, and its files are not imported; only a caller that
// asks is told of it. Names that are not UTF-8 are carried as NameFromNative
// gives them (services/paths.h).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace oq {

class ErrorReporter;

// Called at the scan's yield points (once per folder examined, per sub-folder
// name read and per folder handed back) and between files of the tree import.
// Give a throttled one (services/yield.h) so that a window keeps painting.
using ScanYield = std::function<void()>;

// Asked at the yield points: True ends the scan and the import at once (the
// window is closing, the command line was interrupted). What was appended stays.
using ScanStopped = std::function<bool()>;

// A failure of one numbered step of the tree import, for the caller's trap:
// the step's line number (120 to 140) and the failure's one-line description.
using ImportStepFailure = std::function<void(int line, const std::string& description)>;

// One file path the tree import appends, already passed through
// CollapseBackslashes.
using ImportedPath = std::function<void(const QString& path)>;

// The location string of the scan's own error reports.
std::string folderScanLocation();

// True when a folder name is refused by the scan: it holds a control character
// (below 32, 127, or U+0080 to U+009F).
bool HasBadNameChar(const QString& name);

// The same for a name as the file system gives it (bytes that are not UTF-8
// are no reason: such a name is carried as its bytes).
bool HasBadNameChar(const QByteArray& nativeName);

// A folder the scan could not read, with the system's reason ("Permission denied").
using UnreadableFolder = std::function<void(const QString& folder, const std::string& reason)>;

// The longest folder text (in bytes) that the scan examines; longer ones are
// left as they are, like names the system would refuse.
inline constexpr int kScanPathLimit = 4096;

// Appends to `folders` every descendant of its entries, breadth-first, and
// removes the entries whose sub-folders cannot be read. `recurse` False lists
// one level only. Failures other than unreadable folders go to `reporter` with
// folderScanLocation() and the step's line number; the scan then goes on.
// When `stopped` answers True the scan ends where it is: `folders` then holds
// what was found so far.
void GetSubDirectories2016(QStringList& folders, bool recurse, const ScanYield& yield, ErrorReporter& reporter,
                           const ScanStopped& stopped = {}, const UnreadableFolder& unreadable = {});

struct TreeImportHooks {
  ScanYield yield;                        // may be empty
  ErrorReporter* scanReporter = nullptr;  // the scan's own reports; nullptr: dropped
  ImportStepFailure stepFailed;           // the import's failures; empty: dropped
  ScanStopped stopped;                    // may be empty
  UnreadableFolder unreadableFolder;      // each folder dropped as unreadable; may be empty
  // False (the window): a file whose path holds bytes that are not UTF-8 is not
  // appended but counted, and namesLeftOut is told the count at the end. True
  // (the command line): every file is appended.
  bool keepAllNames = false;
  std::function<void(int count)> namesLeftOut;
};

// The tree import: scans `folder` (given with or without its final "/") and
// appends, folder by folder in scan order and within a folder in name order,
// every file whose name matches `pattern` ("*.*" for all, "*.xl*", or several
// separated by ";"), that does not start with "~", that exists and is no
// folder, and that is not a dot-file its owner may write (a read-only dot-file
// is imported). A failure
// while one folder's files are listed is handed to hooks.stepFailed (line 128)
// and the import goes on with the next folder. Returns the number appended.
int ImportFolderTree(const QString& folder, const QString& pattern, const ImportedPath& append,
                     const TreeImportHooks& hooks = {});

// The patterns of the folder button's typed extensions: one or more separated
// by ";", each made "*." + extension ("xl*;ods" gives "*.xl*;*.ods").
QString ExtensionPattern(const QString& extension);

// The extensions the folder button offers until the user has typed others:
// the workbook families of spreadsheet programs.
inline constexpr const char* kDefaultFolderExtensions = "xl*;ods;fods";

}  // namespace oq
