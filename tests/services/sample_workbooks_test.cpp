// The sample workbooks the build writes beside the programs open with the
// program's own reader and show what their makers meant: several sheets,
// headers, dates, amounts, percentages and a sheet of headers only.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/workbook.h"
#include "services/app_utils.h"
#include "services/paths.h"

namespace oq {
namespace {

std::string samplePath(const char* name) {
  return (ProgramFolder() + QStringLiteral("/Samples/") + QString::fromUtf8(name)).toStdString();
}

std::vector<std::string> sheetNames(Workbook& book) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < book.sheetCount(); ++i) names.push_back(book.sheetName(i));
  return names;
}

TEST(sample_workbooks, the_samples_folder_holds_the_three_examples) {
  EXPECT_EQ(ListFiles(ProgramFolder() + QStringLiteral("/Samples"), QStringLiteral("*.*")),
            (QStringList{QStringLiteral("Bookshop Orders.xlsx"), QStringLiteral("Garden Club.xlsx"),
                         QStringLiteral("Weather Station.xlsx")}));
}

TEST(sample_workbooks, bookshop_orders) {
  auto book = openWorkbook(samplePath("Bookshop Orders.xlsx"));
  EXPECT_EQ(sheetNames(*book), (std::vector<std::string>{"Orders", "Stock", "Returns"}));

  auto orders = book->loadSheet(0);
  EXPECT_EQ(orders->lastRow(), 19);
  EXPECT_EQ(orders->lastColumn(), 8);
  EXPECT_EQ(orders->text(1, 8), "Amount");
  EXPECT_EQ(orders->text(2, 1), "24001");
  EXPECT_EQ(orders->text(2, 2), "2026-01-02");
  EXPECT_EQ(orders->text(2, 6), "14.99");
  EXPECT_EQ(orders->text(2, 7), "0%");
  EXPECT_EQ(orders->text(3, 4), "Café Lumière Cookbook");
  EXPECT_EQ(orders->text(3, 7), "5%");
  EXPECT_EQ(orders->text(3, 8), "170.72");  // 6 x 29.95 less 5%: 170.715
  // Every amount is what its ROUND formula gives in a spreadsheet, so the
  // converted text matches what the user sees there: quantity x unit price x
  // (1 - discount) in exact cents, half a cent rounded up.
  const auto digitsOf = [](std::string text) {
    std::erase_if(text, [](char c) { return c == '.' || c == ',' || c == '%'; });
    return std::stoll(text);
  };
  for (std::int32_t r = 2; r <= orders->lastRow(); ++r) {
    const long long quantity = digitsOf(orders->text(r, 5));
    const long long priceCents = digitsOf(orders->text(r, 6));
    const long long discount = digitsOf(orders->text(r, 7));
    const long long amountCents = (quantity * priceCents * (100 - discount) + 50) / 100;
    EXPECT_EQ(digitsOf(orders->text(r, 8)), amountCents) << "row " << r;
  }

  auto stock = book->loadSheet(1);
  EXPECT_EQ(stock->text(2, 1), "978-1-4028-9462-6");

  auto returns = book->loadSheet(2);
  EXPECT_EQ(returns->lastRow(), 1);
  EXPECT_EQ(returns->text(1, 4), "Reason");
}

TEST(sample_workbooks, garden_club) {
  auto book = openWorkbook(samplePath("Garden Club.xlsx"));
  EXPECT_EQ(sheetNames(*book), (std::vector<std::string>{"Budget 2026", "Members", "Events"}));
  auto budget = book->loadSheet(0);
  EXPECT_EQ(budget->text(2, 4), "-79.82");
  EXPECT_EQ(budget->text(2, 5), "22.8%");
  EXPECT_EQ(budget->text(9, 1), "Total");
  EXPECT_EQ(budget->text(9, 5), "100.0%");
  auto members = book->loadSheet(1);
  EXPECT_EQ(members->text(2, 4), "TRUE");
  EXPECT_EQ(members->text(2, 6), "");
  auto events = book->loadSheet(2);
  EXPECT_EQ(events->text(2, 2), "10:00");
}

TEST(sample_workbooks, weather_station) {
  auto book = openWorkbook(samplePath("Weather Station.xlsx"));
  EXPECT_EQ(sheetNames(*book), (std::vector<std::string>{"January", "Summary"}));
  auto days = book->loadSheet(0);
  EXPECT_EQ(days->lastRow(), 32);
  EXPECT_EQ(days->text(1, 2), "Max °C");
  EXPECT_EQ(days->text(32, 1), "2026-01-31");
  EXPECT_EQ(days->text(2, 3), "-4.0");
}

}  // namespace
}  // namespace oq
