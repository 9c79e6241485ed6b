#pragma once
// The reader of .xls workbooks: the BIFF8 record stream ("Workbook", the 97 to
// 2003 format) and BIFF5/7 ("Book", the 95 format), from a compound file or,
// as some programs write them, as a bare record stream.

#include <cstddef>
#include <memory>
#include <string>

#include "engine/workbook.h"

namespace oq::xls {

// Opens the workbook; throws WorkbookError naming `path` and the reason.
std::unique_ptr<Workbook> openXls(const std::string& path);
// The same from a file or from memory; messages name input.name.
std::unique_ptr<Workbook> openXls(const WorkbookInput& input);

// A workbook from the bytes of its record stream, as read from the container;
// `path` only names it in messages.
std::unique_ptr<Workbook> openXlsStream(std::string stream, const std::string& path);

// How many bytes of the record stream a reading holds at a time; a few, for
// tests and fuzzing, makes records straddle every window edge. 0 sets it back.
void setRecordWindow(std::size_t bytes);

// The message for a workbook that a password protects, the same for every format.
std::string passwordProtectedMessage(const std::string& path);

}  // namespace oq::xls
