#include "engine/export/routine.h"

#include <exception>

#include "engine/export/item_text.h"

namespace oq {

std::unique_ptr<Workbook> Routine::open(const std::string& workbookPath) {
  try {
    auto workbook = whileYielding([&] { return OpenShapedWorkbook(workbookPath, context()); });
    // Stopped while it opened: no file is started.
    if (stopped()) return nullptr;
    return workbook;
  } catch (const std::exception& e) {
    reportAt(Step::kOpen, e.what());
    return nullptr;
  }
}

std::unique_ptr<Worksheet> Routine::load(Workbook& workbook, std::size_t index) {
  try {
    return whileYielding([&] { return workbook.loadSheet(index); });
  } catch (const WorkbookRefused& e) {
    workbookRefused(e.what());
    return nullptr;
  } catch (const std::exception& e) {
    sheetLeftOut(workbook, index, e.what());
    return nullptr;
  }
}

std::vector<std::size_t> Routine::chosenSheets(const Workbook& workbook) {
  std::vector<std::string> unmatched;
  std::vector<std::size_t> chosen = chooseSheets(workbook, conversion().sheets, unmatched);
  for (const std::string& entry : unmatched) reportAt(Step::kOpen, "no worksheet matches \"" + entry + "\"");
  return chosen;
}

std::uint64_t Routine::outputBound(std::uint64_t layout, const Worksheet& rows, std::int32_t first) const {
  // Rows above the data (a lower header, skipped rows) show texts that are
  // not written at all.
  return conversion().rowsAsStored() ? WithShownText(layout, rows, first) : layout;
}

}  // namespace oq
