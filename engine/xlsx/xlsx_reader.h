#pragma once
// The reader of Office Open XML workbooks (.xlsx .xlsm .xltx .xltm, transitional
// and strict).

#include <memory>
#include <string>

#include "engine/package/package_workbook.h"
#include "engine/workbook.h"

namespace oq::xlsx {

using XlsxOptions = package::PackageOptions;

// Opens the workbook; throws WorkbookError naming `path` and the reason, also
// where the package's parts are binary records rather than XML.
std::unique_ptr<Workbook> openXlsx(const std::string& path, const XlsxOptions& options = {});
// The same from a file or from memory; messages name input.name.
std::unique_ptr<Workbook> openXlsx(const WorkbookInput& input, const XlsxOptions& options = {});

}  // namespace oq::xlsx
