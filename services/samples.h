#pragma once
// The sample workbooks beside the program: which files the Samples folder held
// at the first start is recorded (scrambled) under the setting "Snapshot";
// LoadSampleFiles puts exactly those files into the window's list.

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "services/app_utils.h"
#include "services/path_list.h"

namespace oq {

class Dialogs;

inline constexpr std::string_view kSampleKey = "pinecone";

inline constexpr const char* kOpenSampleFolderQuestion =
    "Would you like this software to open the folder where these sample files are stored "
    "(so that you can view them before working with them)?";

// Called between characters by the scrambler so that a long text keeps the
// window responsive; see services/yield.h for a throttled one.
using EventYield = std::function<void()>;

// Byte-wise scrambling with the key: t = c + k, less 255 when above 255. Works on
// bytes 1 to 255 (UTF-8 text has no other) and gives them back exactly; the
// result has as many bytes as the input. An empty key fails unless the text is
// empty.
std::string ScrambleText(std::string_view text, std::string_view key, const EventYield& yield = {});
std::string UnscrambleText(std::string_view text, std::string_view key, const EventYield& yield = {});

// Lists <programFolder>/Samples, joins the full paths with "|" and stores the
// scrambled list under "Snapshot" (empty when there are no files).
void RecordSampleFiles(const QString& programFolder = ProgramFolder(), const EventYield& yield = {});

// Where the user's own copies of the samples are kept: Samples/ in the
// program's data folder under the user's home (XDG_DATA_HOME).
QString SampleCopyFolder();

// For every recorded sample file that exists: makes or refreshes its copy in
// `copyFolder` (an installed sample folder is read-only, and a run writes its
// results beside the workbook) and appends the copy unless it is listed; the
// original when no copy can be made. Then asks whether to open the folder of
// the samples listed (always, also when nothing was added) and opens it on Yes.
void LoadSampleFiles(PathList& list, Dialogs& dialogs, const QString& programFolder = ProgramFolder(),
                     const EventYield& yield = {}, const QString& copyFolder = SampleCopyFolder());

}  // namespace oq
