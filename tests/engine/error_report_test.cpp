#include "engine/error_report.h"

#include <gtest/gtest.h>

TEST(error_report, text_layout) {
  oq::ErrorReport r{"Path not found", oq::errorLocation("Form1", "PushButton6_Click"), 102};
  EXPECT_EQ(r.location, "in Quenmark2021/08/31.Form1.PushButton6_Click ");
  EXPECT_EQ(oq::errorReportText(r),
            "Path not found\r\nin Quenmark2021/08/31.Form1.PushButton6_Click at line 102\r\r"
            "Please email screenshot of this message to " +
                std::string(oq::supportAddress()));
  EXPECT_EQ(oq::errorLocation("AddFolder", "GetSubDirectories2016", "Tessaryn2021/08/31"),
            "in Tessaryn2021/08/31.AddFolder.GetSubDirectories2016 ");
}
