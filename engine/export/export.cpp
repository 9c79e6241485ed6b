#include "engine/export/export.h"

#include <cstdint>
#include <vector>

#include "engine/export/column_writer.h"
#include "engine/export/item_text.h"
#include "engine/export/output_paths.h"
#include "engine/export/routine.h"
#include "engine/export/row_writer.h"
#include "engine/export/shaped_sheet.h"
#include "engine/export/sheet_writer.h"

namespace oq {

namespace {

// The steps of the routines, by the line their reports name: each routine's
// are set down once here, and the writers take them as a table.
constexpr ItemSteps kBookSteps{112, 120, 134, {106, 126, 136, 140}};
constexpr int kBookNextSheet = 110;  // the yield before each sheet
constexpr ItemSteps kSheetSteps{114, 122, 136, {112, 128, 138, 142}};
constexpr FileSteps kRowSteps{108, 116, 136, {126, 128, 138, 142}};
constexpr FileSteps kColumnSteps{108, 116, 136, {126, 132, 138, 142}};

// The row and column routines: every worksheet's files through `Files`,
// numbered across the workbook.
template <class Files>
void writeFileAnItem(std::string_view procedure, const FileSteps& steps, const std::string& workbookPath,
                     const std::string& outputPath, const ExportContext& context) {
  Routine routine(procedure, outputPath, steps.writes, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    std::int32_t itemNumber = 1;
    SheetChoice sheets(routine, *workbook);
    for (std::size_t i = 0; sheets.next(i);) {
      Files files(routine, steps, outputPath, itemNumber);
      if (!writeSheet(routine, *workbook, i, steps.load, files)) return;
    }
  });
}

}  // namespace

std::unique_ptr<Workbook> OpenShapedWorkbook(const std::string& workbookPath, const ExportContext& context) {
  auto workbook = context.opener ? context.opener(workbookPath) : openWorkbook(workbookPath);
  return shapeWorkbook(std::move(workbook), {context.skipHidden, context.fillMerged});
}

void SaveEachBook(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  Routine routine("SaveEachBook", outputPath, kBookSteps.writes, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    SheetChoice sheets(routine, *workbook);
    // A list of worksheets none of which is there gives no conversion at all.
    if (sheets.noneNamed()) return;
    routine.line_ = kBookSteps.writes.documentStart;
    if (!routine.startFile(outputPath)) return;
    for (std::size_t i = 0; sheets.next(i);) {
      routine.line_ = kBookNextSheet;
      if (!routine.yield()) return routine.abandonFile();
      RowItems items(routine, kBookSteps);
      if (!writeSheet(routine, *workbook, i, kBookSteps.load, items)) return;
    }
    routine.line_ = kBookSteps.writes.emptyLine;
    if (sheets.given() != 0 && routine.unreadableSheets() == sheets.given()) return routine.abandonFile();
    if (const std::string_view end = documentEnd(routine.conversion().format, false); !end.empty())
      routine.buffer() += end;
    routine.finishFile();
  });
}

void SaveEachSheet(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  Routine routine("SaveEachSheet", outputPath, kSheetSteps.writes, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    std::int32_t itemNumber = 1;
    // The files of unreadable worksheets before the first readable one: written
    // (holding "---" alone, as the numbering needs) once a worksheet could be
    // read, and not at all when none can.
    std::vector<std::int32_t> heldBack;
    bool anyRead = false;
    SheetChoice sheets(routine, *workbook);
    for (std::size_t i = 0; sheets.next(i);) {
      if (routine.stopped()) return;
      routine.line_ = kSheetSteps.writes.documentStart;
      // The file comes before the size test: every worksheet has its file and
      // its number, also one that gives no items.
      if (!routine.startFile(numberedOutputPath(outputPath, itemNumber))) return;
      const std::size_t unreadableBefore = routine.unreadableSheets();
      RowItems items(routine, kSheetSteps);
      if (!writeSheet(routine, *workbook, i, kSheetSteps.load, items)) return;
      if (!anyRead) {
        if (routine.unreadableSheets() != unreadableBefore) {
          routine.abandonFile();
          heldBack.push_back(itemNumber++);
          continue;
        }
        anyRead = true;
        for (const std::int32_t n : heldBack)
          if (!routine.writeDocumentStartFile(numberedOutputPath(outputPath, n))) return;
      }
      ++itemNumber;
      routine.line_ = kSheetSteps.writes.emptyLine;
      if (const std::string_view end = documentEnd(routine.conversion().format, false); !end.empty())
        routine.buffer() += end;
      if (!routine.finishFile()) return;
    }
  });
}

void SaveEachRow(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  writeFileAnItem<RowFiles>("SaveEachRow", kRowSteps, workbookPath, outputPath, context);
}

void SaveEachCol(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  writeFileAnItem<ColumnFiles>("SaveEachCol", kColumnSteps, workbookPath, outputPath, context);
}

}  // namespace oq
