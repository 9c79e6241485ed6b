#pragma once
// The four export routines: one workbook in, YAML files out. Each opens the
// workbook itself, walks its worksheets, writes its files, reports every failure
// through the context's reporter and always returns normally.
//
// Every output file is one YAML document: "---", then a block sequence of
// mappings keyed by the texts of row 1, with CR LF line ends, UTF-8 without BOM.
// A file appears under its name only once it is complete. A workbook none of
// whose worksheets can be read writes no file, and one whose output cannot fit
// on the disk (by a lower bound of its size) is refused before its rows are
// written.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/error_report.h"
#include "engine/export/conversion_options.h"
#include "engine/workbook.h"

namespace oq {

// Where the routines show how far they are: in the window, the progress bar's
// text and the hourglass pointer. The routines only set, never read back.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // "Please wait.. processing.. 7".
  virtual void progressText(std::string_view text) = 0;
  // Show the busy state; called at every step that sets it, never reset here.
  virtual void busy() = 0;
  // How far through the workbook the routine is, from 0 to 1: the worksheets
  // done and the rows written of the one being written, as far as its size
  // is known. Called as its progress text changes, and at each sheet's end.
  virtual void workbookDone(double /*fraction*/) {}
};

// Called where a long loop lets the window process its events: once per worksheet,
// per row or column file, and between blocks of rows (a few milliseconds of work
// each), so it must be cheap (the window throttles it on a timer). Returning false
// stops the routine at once: it removes the file it was writing (finished files
// stay) and returns without further reports (the window is closing).
using YieldCallback = std::function<bool()>;

// Opens a workbook by path; throws WorkbookError. Tests put fakes here.
using WorkbookOpener = std::function<std::unique_ptr<Workbook>(const std::string& path)>;

struct ExportContext {
  ErrorReporter* reporter = nullptr;  // null: failures are dropped
  ProgressSink* progress = nullptr;   // null: no progress shown
  YieldCallback yield;                // empty: never yields
  WorkbookOpener opener;              // empty: openWorkbook
  // Set from another thread or a signal handler: the routine stops at its next
  // yield or block as if a yield had returned false. Null: only a yield stops it.
  const std::atomic<bool>* stop = nullptr;
  // Also double-quote every key and value that a YAML 1.1 or 1.2 core-schema
  // reader would take for anything but a string (numbers, booleans, null,
  // timestamps), and write an empty value as "", so that any reader gives back
  // the displayed texts. Off: the files keep their plain scalars.
  bool quoteTyped = false;
  // Write each cell's value as a scalar of its type (numbers, booleans,
  // dates, null for an empty cell) rather than the text the cell shows; the
  // keys stay the header texts, quoted where a reader would type them.
  bool typedValues = false;
  // Hidden worksheets, rows and columns left out (the first row still gives
  // the keys), and merged areas shown in every cell; see LayoutOptions. Off,
  // the window's way: every sheet, row and column, a merged area's text in its
  // top-left cell alone.
  bool skipHidden = false;
  bool fillMerged = false;
  // Called with the path of every output file once it is written and closed.
  std::function<void(const std::string& path)> fileWritten;
  // Called with the path of every output file before its first byte: a run of
  // many workbooks keeps track of whose file is whose.
  std::function<void(const std::string& path)> fileStarting;
  // The free bytes of the disk an output path is on (nothing: unknown); empty:
  // the output folder's file system is asked.
  std::function<std::optional<std::uint64_t>(const std::string& outputPath)> freeSpace;
  // The header row, the rows and worksheets taken, empty cells and the format
  // of the files; the window keeps the defaults, its own layout.
  ConversionOptions conversion;
};

// Opens the workbook at `workbookPath` through the context's opener, then
// shapes it as the context asks (hidden sheets, rows and columns left out,
// merged areas filled): the workbook as the export sees it. Throws
// WorkbookError.
std::unique_ptr<Workbook> OpenShapedWorkbook(const std::string& workbookPath, const ExportContext& context);

// Every data row of every worksheet into the one file `outputPath`.
void SaveEachBook(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context);
// One file per worksheet: outputPath with "_1", "_2", ... before its extension.
void SaveEachSheet(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context);
// One file per data row, numbered across the workbook.
void SaveEachRow(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context);
// One file per column, numbered across the workbook.
void SaveEachCol(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context);

// The module the routines report from ("Excel1").
inline constexpr std::string_view kExportModule = "Excel1";

}  // namespace oq
