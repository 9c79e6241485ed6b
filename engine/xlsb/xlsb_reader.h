#pragma once
// The reader of binary workbooks (.xlsb): a package of zipped parts like the
// Office Open XML one, whose parts are record streams instead of XML.

#include <memory>
#include <string>

#include "engine/package/package_workbook.h"
#include "engine/workbook.h"

namespace oq::xlsb {

using XlsbOptions = package::PackageOptions;

// Opens the workbook; throws WorkbookError naming `path` and the reason, also
// where the package's parts are XML rather than binary records.
std::unique_ptr<Workbook> openXlsb(const std::string& path, const XlsbOptions& options = {});
// The same from a file or from memory; messages name input.name.
std::unique_ptr<Workbook> openXlsb(const WorkbookInput& input, const XlsbOptions& options = {});

}  // namespace oq::xlsb
