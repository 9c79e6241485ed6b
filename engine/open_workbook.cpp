#include "engine/workbook.h"

namespace oq {

// Placeholder until the readers land.
std::unique_ptr<Workbook> openWorkbook(const std::string& path) {
  throw WorkbookError(path + ": no reader is built in for this file");
}

}  // namespace oq
