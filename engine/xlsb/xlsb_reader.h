#pragma once
// The reader of binary workbooks (.xlsb): the package of an Office Open XML
// workbook whose parts are record streams instead of XML.

#include <memory>
#include <string>

#include "engine/workbook.h"
#include "engine/xlsx/xlsx_reader.h"

namespace oq::xlsb {

// Opens the workbook; throws WorkbookError naming `path` and the reason. The
// options are those of the .xlsx reader: the same package reader walks both,
// and the workbook part's content type picks the parsers of its parts.
std::unique_ptr<Workbook> openXlsb(const std::string& path, const xlsx::XlsxOptions& options = {});

}  // namespace oq::xlsb
