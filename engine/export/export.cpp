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

// The lines each routine's reports name, by step: set down once here, and the
// writers only say which step they are at. Every routine opens its workbook
// at kOpenStep; only the book routine has a step for the next sheet.
// clang-format off
constexpr RoutineSteps kBookSteps{  .nextSheet = 110,
                                    .load = 112, .beginItem = 120, .item = 134, .documentStart = 106, .itemMarker = 126, .keyLine = 136, .emptyLine = 140};
constexpr RoutineSteps kSheetSteps{ .load = 114, .beginItem = 122, .item = 136, .documentStart = 112, .itemMarker = 128, .keyLine = 138, .emptyLine = 142};
constexpr RoutineSteps kRowSteps{   .load = 108, .beginItem = 116, .item = 136, .documentStart = 126, .itemMarker = 128, .keyLine = 138, .emptyLine = 142};
constexpr RoutineSteps kColumnSteps{.load = 108, .beginItem = 116, .item = 136, .documentStart = 126, .itemMarker = 132, .keyLine = 138, .emptyLine = 142};
// clang-format on

// The row and column routines: every worksheet's files through `Files`,
// numbered across the workbook.
template <class Files>
void writeFileAnItem(std::string_view procedure, const RoutineSteps& steps, const std::string& workbookPath,
                     const std::string& outputPath, const ExportContext& context) {
  Routine routine(procedure, outputPath, steps, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    std::int32_t itemNumber = 1;
    SheetChoice sheets(routine, *workbook);
    for (std::size_t i = 0; sheets.next(i);) {
      Files files(routine, outputPath, itemNumber);
      if (!writeSheet(routine, *workbook, i, files)) return;
    }
  });
}

}  // namespace

std::unique_ptr<Workbook> OpenShapedWorkbook(const std::string& workbookPath, const ExportContext& context) {
  auto workbook = context.opener ? context.opener(workbookPath) : openWorkbook(workbookPath);
  return shapeWorkbook(std::move(workbook), {context.skipHidden, context.fillMerged});
}

void SaveEachBook(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  Routine routine("SaveEachBook", outputPath, kBookSteps, context);
  routine.run([&] {
    const auto workbook = routine.open(workbookPath);
    if (!workbook) return;
    SheetChoice sheets(routine, *workbook);
    // A list of worksheets none of which is there gives no conversion at all.
    if (sheets.noneNamed()) return;
    routine.at(Step::kDocumentStart);
    if (!routine.startFile(outputPath)) return;
    for (std::size_t i = 0; sheets.next(i);) {
      routine.at(Step::kNextSheet);
      if (!routine.yield()) return routine.abandonFile();
      RowItems items(routine);
      if (!writeSheet(routine, *workbook, i, items)) return;
    }
    routine.at(Step::kEmptyLine);
    if (sheets.given() != 0 && routine.unreadableSheets() == sheets.given()) return routine.abandonFile();
    if (const std::string_view end = documentEnd(routine.conversion().format, false); !end.empty())
      routine.buffer() += end;
    routine.finishFile();
  });
}

void SaveEachSheet(const std::string& workbookPath, const std::string& outputPath, const ExportContext& context) {
  Routine routine("SaveEachSheet", outputPath, kSheetSteps, context);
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
      routine.at(Step::kDocumentStart);
      // The file comes before the size test: every worksheet has its file and
      // its number, also one that gives no items.
      if (!routine.startFile(numberedOutputPath(outputPath, itemNumber))) return;
      const std::size_t unreadableBefore = routine.unreadableSheets();
      RowItems items(routine);
      if (!writeSheet(routine, *workbook, i, items)) return;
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
      routine.at(Step::kEmptyLine);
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
