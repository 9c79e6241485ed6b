#pragma once
// The check every reader's bad-input cases share: the workbook is refused with
// one line that names the file first and says the reason.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/workbook.h"

namespace oq::test {

// Opens a workbook with `open` and reads every sheet, expecting a WorkbookError
// that starts with "`path`: ", holds `reason` and is one line. `label` names the
// case in failures.
template <class Open>
void expectRefused(Open&& open, const std::string& path, std::string_view reason, const std::string& label) {
  try {
    std::unique_ptr<Workbook> wb = open();
    for (std::size_t i = 0; i < wb->sheetCount(); ++i) wb->loadSheet(i);
    ADD_FAILURE() << label << ": no error";
  } catch (const WorkbookError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << label << ": " << what;
    EXPECT_NE(what.find(reason), std::string::npos) << label << ": " << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << label << ": " << what;
  }
}

}  // namespace oq::test
