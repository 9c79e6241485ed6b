// Writes the example workbooks that ship in the program's Samples folder.
// Run by the build: make_samples <folder>. The figures are made up and fixed
// (a small linear congruential generator with a constant seed), so every build
// writes the same cells.

#include <xlsxwriter.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Deterministic stand-in data.
class Figures {
 public:
  // The seed fixes every figure; each sample builds its own Figures, so one workbook's cells do
  // not depend on another's or on the order they are written.
  explicit Figures(std::uint32_t seed) : state_(seed) {}
  double next() {  // in [0, 1)
    // Unsigned arithmetic wraps, so the state advances modulo 2^32.
    state_ = state_ * 1664525u + 1013904223u;
    // Takes the top 24 bits of the state and divides by 2^24, giving multiples of 2^-24 from 0 up
    // to just below 1; the low bits of such a generator repeat after short cycles.
    return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 24);
  }
  // Both ends are included: next() stays below 1, so between(0, 5) with next() at 0.99 gives 5.94,
  // truncated to 5.
  int between(int lo, int hi) { return lo + static_cast<int>(next() * (hi - lo + 1)); }
  // Rounds half away from zero by adding 0.5 with the sign of v and truncating: -1.25 at one place
  // gives -12.5 - 0.5 = -13, so -1.3. There is no 15-digit step here, so it serves plain numbers,
  // not cached formula results.
  double round(double v, int places) {
    double scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    return static_cast<double>(static_cast<long long>(v * scale + (v < 0 ? -0.5 : 0.5))) / scale;
  }

 private:
  std::uint32_t state_;
};

// The value a spreadsheet's ROUND(v, places) gives, which the cached result of
// such a formula must match: the scaled value is first taken to 15 significant
// digits, then rounded half away from zero. 6 * 29.95 * 0.95 is
// 170.71499999999997 in binary, which a spreadsheet rounds to 170.72.
double spreadsheetRound(double v, int places) {
  double scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  char digits[40];
  // With the existing example the scaled value prints as 17071.5000000000, which then rounds to
  // 17072 and divides back to 170.72.
  std::snprintf(digits, sizeof digits, "%.15g", v * scale);
  // std::round also rounds half away from zero, matching ROUND.
  return std::round(std::strtod(digits, nullptr)) / scale;
}

// The look every sample shares.
struct Styles {
  // Formats belong to the workbook that added them, so a Styles is valid only for that book and
  // each sample builds its own.
  lxw_format* header;
  lxw_format* text;
  lxw_format* date;
  lxw_format* longDate;
  lxw_format* time;
  lxw_format* amount;
  lxw_format* whole;
  lxw_format* percent;
  lxw_format* percent1;
  lxw_format* decimal1;
  // The total formats add bold and a thin top rule over the shared base.
  lxw_format* total;
  lxw_format* totalAmount;
  lxw_format* totalPercent;
};

// The base of each data format: Arial 10 with a hairline bottom rule; a null numFormat keeps the
// general number format.
lxw_format* cellFormat(lxw_workbook* book, const char* numFormat) {
  lxw_format* f = workbook_add_format(book);
  format_set_font_name(f, "Arial");
  format_set_font_size(f, 10);
  if (numFormat) format_set_num_format(f, numFormat);
  format_set_bottom(f, LXW_BORDER_HAIR);
  format_set_bottom_color(f, 0xB7C9C5);
  return f;
}

Styles makeStyles(lxw_workbook* book) {
  Styles s{};
  s.header = workbook_add_format(book);
  format_set_font_name(s.header, "Arial");
  format_set_font_size(s.header, 10);
  format_set_bold(s.header);
  format_set_font_color(s.header, LXW_COLOR_WHITE);
  format_set_bg_color(s.header, 0x2E6F68);
  format_set_align(s.header, LXW_ALIGN_CENTER);
  // The second call sets the vertical alignment beside the horizontal one instead of replacing it.
  format_set_align(s.header, LXW_ALIGN_VERTICAL_CENTER);
  format_set_border(s.header, LXW_BORDER_THIN);
  format_set_border_color(s.header, 0x1F4D48);
  s.text = cellFormat(book, nullptr);
  s.date = cellFormat(book, "yyyy-mm-dd");
  s.longDate = cellFormat(book, "d mmmm yyyy");
  s.time = cellFormat(book, "hh:mm");
  s.amount = cellFormat(book, "#,##0.00");
  s.whole = cellFormat(book, "0");
  s.percent = cellFormat(book, "0%");
  s.percent1 = cellFormat(book, "0.0%");
  s.decimal1 = cellFormat(book, "0.0");
  s.total = cellFormat(book, nullptr);
  format_set_bold(s.total);
  format_set_top(s.total, LXW_BORDER_THIN);
  s.totalAmount = cellFormat(book, "#,##0.00");
  format_set_bold(s.totalAmount);
  format_set_top(s.totalAmount, LXW_BORDER_THIN);
  s.totalPercent = cellFormat(book, "0.0%");
  format_set_bold(s.totalPercent);
  format_set_top(s.totalPercent, LXW_BORDER_THIN);
  return s;
}

// Header text and column width in the library's character units.
struct Column {
  const char* header;
  double width;
};

// A sheet with its header row styled, frozen and filterable.
lxw_worksheet* addSheet(lxw_workbook* book, const Styles& s, const char* name, const std::vector<Column>& columns,
                        lxw_color_t tab, int dataRows) {
  lxw_worksheet* sheet = workbook_add_worksheet(book, name);
  worksheet_set_tab_color(sheet, tab);
  // The header row is 20 points high; data rows keep the default.
  worksheet_set_row(sheet, 0, 20, nullptr);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    worksheet_set_column(sheet, col, col, columns[c].width, nullptr);
    worksheet_write_string(sheet, 0, col, columns[c].header, s.header);
  }
  // Freezes the first row so the headers stay in view while scrolling.
  worksheet_freeze_panes(sheet, 1, 0);
  // The filter spans row 0 down to row dataRows and every column: for Orders, rows 0 to 18 and
  // columns 0 to 7. A header-only sheet passes 0 and gets no filter.
  if (dataRows > 0) {
    // The last column index needs at least one column.
    worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(dataRows), static_cast<lxw_col_t>(columns.size() - 1));
  }
  return sheet;
}

// A date with the time part zero.
lxw_datetime day(int year, int month, int dayOfMonth) { return lxw_datetime{year, month, dayOfMonth, 0, 0, 0}; }

// Builds an A1-style reference from zero-based indexes with a single column letter, so col must
// stay below 26: (1, 4) gives "E2".
std::string cellName(int row, int col) {
  std::string name(1, static_cast<char>('A' + col));
  return name + std::to_string(row + 1);
}

// The local strings hold the text only while workbook_set_properties runs.
void setProperties(lxw_workbook* book, const char* title) {
  // The library's fields are not const; it copies them.
  std::string titleText = title, maker = "Vantrell", comment = "Example workbook for Orlanthe Quovaris";
  lxw_doc_properties props{};
  props.title = titleText.data();
  props.author = maker.data();
  props.company = maker.data();
  props.comments = comment.data();
  props.created = 1767225600;  // 2026-01-01: fixed, so builds write the same file
  workbook_set_properties(book, &props);
}

// --- Bookshop orders: dates, amounts, a discount in percent, a header-only sheet.
void bookshop(lxw_workbook* book) {
  setProperties(book, "Bookshop Orders");
  const Styles s = makeStyles(book);
  // The draws below happen in a fixed order; adding, removing or reordering any call on fig
  // changes every figure after it.
  Figures fig(2026);

  struct Title {
    const char* title;
    const char* author;
    const char* isbn;
    double price;
  };
  // Picked by between(0, 5) and walked by the Stock loop, so the table must keep exactly six
  // entries.
  const Title titles[] = {
      {"The Lighthouse Keeper's Garden", "Mara Ellwood", "978-1-4028-9462-6", 14.99},
      {"Rivers of Salt", "Tomasz Wierzbicki", "978-0-3164-8420-1", 22.50},
      {"A Short History of Maps", "Ingrid Solberg", "978-1-8490-1133-7", 18.00},
      {"Café Lumière Cookbook", "Élodie Marchand", "978-2-0712-4458-3", 29.95},
      {"Knots & Hitches", "Sam Okafor", "978-0-7432-7356-5", 9.75},
      {"Night Trains of Europe", "Jonas Brandt", "978-3-4992-1705-0", 24.00},
  };
  // Also picked by between(0, 5), so it needs six entries.
  const char* customers[] = {"Harbour Books Ltd",   "A. Lindqvist",     "City Library Nord",
                             "Okonkwo & Daughters", "Mill Lane School", "R. Fernández"};

  // Sets both the loop count and the filter's last row.
  const int orders = 18;
  lxw_worksheet* o = addSheet(book, s, "Orders",
                              {{"Order No", 10},
                               {"Date", 12},
                               {"Customer", 22},
                               {"Title", 32},
                               {"Quantity", 10},
                               {"Unit Price", 11},
                               {"Discount", 10},
                               {"Amount", 12}},
                              0x2E6F68, orders);
  for (int i = 0; i < orders; ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    const Title& t = titles[fig.between(0, 5)];
    const int qty = fig.between(1, 12);
    // Quantities of 10 to 12 get 15 %, 5 to 9 get 5 %, the rest nothing.
    const double discount = qty >= 10 ? 0.15 : (qty >= 5 ? 0.05 : 0.0);
    // Orders 0 to 5 fall in month 1, 6 to 11 in month 2 and 12 to 17 in month 3; the day runs at
    // most 2 + 20 + 3 = 25, which every month has.
    lxw_datetime date = day(2026, 1 + i / 6, 2 + (i % 6) * 4 + fig.between(0, 3));
    // Order numbers run from 24001 upward, one per row.
    worksheet_write_number(o, r, 0, 24001 + i, s.whole);
    worksheet_write_datetime(o, r, 1, &date, s.date);
    worksheet_write_string(o, r, 2, customers[fig.between(0, 5)], s.text);
    worksheet_write_string(o, r, 3, t.title, s.text);
    worksheet_write_number(o, r, 4, qty, s.whole);
    worksheet_write_number(o, r, 5, t.price, s.amount);
    worksheet_write_number(o, r, 6, discount, s.percent);
    // The cached value is worked out as the spreadsheet's ROUND would give it, so a reader that
    // shows cached results agrees with a recalculation.
    const double amount = spreadsheetRound(qty * t.price * (1 - discount), 2);
    // Order i sits in sheet row i + 2, so order 0 gets "=ROUND(E2*F2*(1-G2),2)".
    const std::string formula =
        "=ROUND(" + cellName(i + 1, 4) + "*" + cellName(i + 1, 5) + "*(1-" + cellName(i + 1, 6) + "),2)";
    // Stores the formula together with its cached result.
    worksheet_write_formula_num(o, r, 7, formula.c_str(), s.amount, amount);
  }

  // One row per title in table order; only stock level and delivery day are drawn.
  lxw_worksheet* st = addSheet(book, s, "Stock",
                               {{"ISBN", 20},
                                {"Title", 32},
                                {"Author", 20},
                                {"In Stock", 10},
                                {"Reorder At", 11},
                                {"Last Delivery", 18},
                                {"Unit Price", 11}},
                               0x4C8C4A, 6);
  for (int i = 0; i < 6; ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    // Months 9 to 12 cycle by row; the day runs from 3 to 27.
    lxw_datetime date = day(2025, 9 + i % 4, 3 + fig.between(0, 24));
    worksheet_write_string(st, r, 0, titles[i].isbn, s.text);
    worksheet_write_string(st, r, 1, titles[i].title, s.text);
    worksheet_write_string(st, r, 2, titles[i].author, s.text);
    // Stock from 0 to 40 is drawn; the reorder level is fixed at 5.
    worksheet_write_number(st, r, 3, fig.between(0, 40), s.whole);
    worksheet_write_number(st, r, 4, 5, s.whole);
    worksheet_write_datetime(st, r, 5, &date, s.longDate);
    worksheet_write_number(st, r, 6, titles[i].price, s.amount);
  }

  // Nothing returned yet: the sheet holds its headers only.
  addSheet(book, s, "Returns", {{"Date", 12}, {"Order No", 10}, {"Title", 32}, {"Reason", 30}}, 0xB5533C, 0);
}

// --- Garden club: a budget with totals and shares, members with Booleans, events with times.
void gardenClub(lxw_workbook* book) {
  setProperties(book, "Garden Club");
  const Styles s = makeStyles(book);
  // A separate seed gives this book figures independent of the others.
  Figures fig(1907);

  struct Line {
    const char* category;
    double planned;
  };
  const Line lines[] = {{"Seeds & bulbs", 420.00},     {"Tools", 310.00},       {"Water", 265.50},
                        {"Compost & soil", 380.00},    {"Spring fair", 550.00}, {"Insurance", 189.90},
                        {"Newsletter printing", 96.00}};
  // Must equal the number of entries in lines; the actual array and the total row's position
  // depend on it.
  const int n = 7;
  lxw_worksheet* b = addSheet(
      book, s, "Budget 2026",
      {{"Category", 22}, {"Planned", 12}, {"Actual", 12}, {"Difference", 12}, {"Share of Actual", 15}}, 0x4C8C4A, n);
  // All actual figures are found before any row is written, because each share divides by their
  // total.
  double actual[n];
  double totalPlanned = 0, totalActual = 0;
  for (int i = 0; i < n; ++i) {
    // Actual lies between 0.8 and 1.2 times planned, rounded to cents.
    actual[i] = fig.round(lines[i].planned * (0.8 + 0.4 * fig.next()), 2);
    totalPlanned += lines[i].planned;
    totalActual += actual[i];
  }
  for (int i = 0; i < n; ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    worksheet_write_string(b, r, 0, lines[i].category, s.text);
    worksheet_write_number(b, r, 1, lines[i].planned, s.amount);
    worksheet_write_number(b, r, 2, actual[i], s.amount);
    // For the first line: "=B2-C2".
    const std::string diff = "=" + cellName(i + 1, 1) + "-" + cellName(i + 1, 2);
    worksheet_write_formula_num(b, r, 3, diff.c_str(), s.amount, lines[i].planned - actual[i]);
    // The total row is sheet row n + 2 = 9, so the first line's share is "=C2/C9"; its cached
    // value divides by the same total.
    const std::string share = "=" + cellName(i + 1, 2) + "/C" + std::to_string(n + 2);
    worksheet_write_formula_num(b, r, 4, share.c_str(), s.percent1, actual[i] / totalActual);
  }
  // Zero-based row n + 1 = 8 is sheet row 9, the row the share formulas point at.
  const auto tr = static_cast<lxw_row_t>(n + 1);
  worksheet_write_string(b, tr, 0, "Total", s.total);
  // With n = 7 this gives "=SUM(B2:B8)".
  worksheet_write_formula_num(b, tr, 1, ("=SUM(B2:B" + std::to_string(n + 1) + ")").c_str(), s.totalAmount,
                              totalPlanned);
  worksheet_write_formula_num(b, tr, 2, ("=SUM(C2:C" + std::to_string(n + 1) + ")").c_str(), s.totalAmount,
                              totalActual);
  worksheet_write_formula_num(b, tr, 3, ("=B" + std::to_string(n + 2) + "-C" + std::to_string(n + 2)).c_str(),
                              s.totalAmount, totalPlanned - totalActual);
  // The shares add up to the whole by construction, so the cached sum is written as 1.
  worksheet_write_formula_num(b, tr, 4, ("=SUM(E2:E" + std::to_string(n + 1) + ")").c_str(), s.totalPercent, 1.0);

  // Nine members: the loop bound and the filter's row count must stay at 9 with them.
  const char* members[] = {"Aiko Tanaka", "Bernard Lowe",    "Chiara Rossi", "Dmitri Volkov", "Efua Mensah",
                           "Fionn Byrne", "Grete Halvorsen", "Hamid Karimi", "Isla McLeod"};
  lxw_worksheet* m = addSheet(
      book, s, "Members",
      {{"Member", 20}, {"Joined", 12}, {"Plot", 8}, {"Fee Paid", 10}, {"Monthly Fee", 12}, {"Note", 28}}, 0xC9A227, 9);
  for (int i = 0; i < 9; ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    // The day is capped at 28 so any drawn month is valid.
    lxw_datetime joined = day(2015 + fig.between(0, 10), fig.between(1, 12), fig.between(1, 28));
    worksheet_write_string(m, r, 0, members[i], s.text);
    worksheet_write_datetime(m, r, 1, &joined, s.date);
    // Plot codes step by 3: P-10, P-13, P-16 and so on.
    worksheet_write_string(m, r, 2, ("P-" + std::to_string(10 + i * 3)).c_str(), s.text);
    // About three in four members are marked as paid.
    worksheet_write_boolean(m, r, 3, fig.next() < 0.75, s.text);
    // Members 0, 3 and 6 pay 12.5, the others 8.0.
    worksheet_write_number(m, r, 4, i % 3 == 0 ? 12.5 : 8.0, s.amount);
    // Some notes are left empty on purpose: empty cells give empty values.
    if (i == 2) worksheet_write_string(m, r, 5, "Keeps bees — ask before spraying", s.text);
    if (i == 6) worksheet_write_string(m, r, 5, "Committee: treasurer", s.text);
  }

  struct Event {
    int month, dayOfMonth, hour, minute;
    const char* name;
    const char* place;
    int seats;
  };
  const Event events[] = {{3, 14, 10, 0, "Seed swap", "Club house", 40},
                          {4, 25, 14, 30, "Pruning workshop", "Orchard", 15},
                          {5, 16, 9, 0, "Spring fair", "Village green", 200},
                          {6, 20, 19, 0, "Midsummer supper", "Club house", 60},
                          {9, 12, 11, 0, "Harvest show", "Church hall", 120}};
  lxw_worksheet* e =
      addSheet(book, s, "Events",
               {{"Date", 12}, {"Start", 8}, {"Event", 22}, {"Place", 16}, {"Seats", 8}, {"Booked", 10}}, 0x7A5C9E, 5);
  for (int i = 0; i < 5; ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    lxw_datetime date = day(2026, events[i].month, events[i].dayOfMonth);
    // The date parts are zero, leaving only the time of day, shown through the hh:mm format.
    lxw_datetime start{0, 0, 0, events[i].hour, events[i].minute, 0};
    worksheet_write_datetime(e, r, 0, &date, s.date);
    worksheet_write_datetime(e, r, 1, &start, s.time);
    worksheet_write_string(e, r, 2, events[i].name, s.text);
    worksheet_write_string(e, r, 3, events[i].place, s.text);
    worksheet_write_number(e, r, 4, events[i].seats, s.whole);
    // The booked share lies between 35 % and 95 % and is rounded to a whole percent.
    worksheet_write_number(e, r, 5, fig.round(0.35 + 0.6 * fig.next(), 2), s.percent);
  }
}

// --- Weather station: a month of daily readings with decimals and a summary.
void weather(lxw_workbook* book) {
  setProperties(book, "Weather Station");
  const Styles s = makeStyles(book);
  Figures fig(4711);

  // Sets the loop, the filter rows and, through last, the Summary ranges.
  const int days = 31;
  lxw_worksheet* d = addSheet(
      book, s, "January",
      {{"Date", 12}, {"Max °C", 9}, {"Min °C", 9}, {"Rain mm", 9}, {"Humidity", 10}, {"Wind km/h", 10}, {"Sky", 14}},
      0x3A6EA5, days);
  const char* skies[] = {"clear", "cloudy", "overcast", "rain", "snow showers", "fog"};
  double sumMax = 0, sumMin = 0, sumRain = 0, sumHumidity = 0;
  for (int i = 0; i < days; ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    // The maximum lies between 1.5 and 7.5 °C, the minimum 3 to 8 °C below it, both to one
    // decimal.
    const double hi = fig.round(1.5 + 6.0 * fig.next(), 1);
    const double lo = fig.round(hi - 3.0 - 5.0 * fig.next(), 1);
    // A rain day draws a second number for the amount, so later days' figures depend on how many
    // days had rain; an amount that rounds to 0.0 counts as dry below.
    const double rain = fig.next() < 0.45 ? fig.round(12.0 * fig.next(), 1) : 0.0;
    const double humidity = fig.round(0.62 + 0.33 * fig.next(), 2);
    sumMax += hi;
    sumMin += lo;
    sumRain += rain;
    sumHumidity += humidity;
    lxw_datetime date = day(2026, 1, i + 1);
    worksheet_write_datetime(d, r, 0, &date, s.date);
    worksheet_write_number(d, r, 1, hi, s.decimal1);
    worksheet_write_number(d, r, 2, lo, s.decimal1);
    worksheet_write_number(d, r, 3, rain, s.decimal1);
    worksheet_write_number(d, r, 4, humidity, s.percent);
    worksheet_write_number(d, r, 5, fig.between(3, 48), s.whole);
    // A rain day below 3 °C is "snow showers", any other rain day "rain"; dry days draw one of the
    // first three skies.
    const char* sky = rain > 0 ? skies[hi < 3.0 ? 4 : 3] : skies[fig.between(0, 2)];
    // The fog draw happens only for a dry day with a minimum above 0, so it, too, shifts the
    // figures of later days.
    if (rain == 0 && lo > 0 && fig.next() < 0.3) sky = skies[5];
    worksheet_write_string(d, r, 6, sky, s.text);
  }

  lxw_worksheet* sum = addSheet(book, s, "Summary", {{"Measure", 24}, {"Value", 10}, {"Unit", 8}}, 0x5B8DB8, 4);
  // The January data ends on sheet row days + 1 = 32, so the ranges read B2:B32 and so on.
  const std::string last = std::to_string(days + 1);
  struct Row {
    const char* measure;
    std::string formula;
    double value;
    lxw_format* format;
    const char* unit;
  };
  // Each cached value is the sum or mean over all 31 days, the same cells the formula reads.
  const Row rows[] = {
      {"Mean daily maximum", "=AVERAGE(January!B2:B" + last + ")", sumMax / days, s.decimal1, "°C"},
      {"Mean daily minimum", "=AVERAGE(January!C2:C" + last + ")", sumMin / days, s.decimal1, "°C"},
      {"Total rainfall", "=SUM(January!D2:D" + last + ")", sumRain, s.decimal1, "mm"},
      {"Mean humidity", "=AVERAGE(January!E2:E" + last + ")", sumHumidity / days, s.percent1, ""},
  };
  for (int i = 0; i < 4; ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    worksheet_write_string(sum, r, 0, rows[i].measure, s.text);
    worksheet_write_formula_num(sum, r, 1, rows[i].formula.c_str(), rows[i].format, rows[i].value);
    // Humidity has an empty unit, so its unit cell stays blank.
    if (*rows[i].unit) worksheet_write_string(sum, r, 2, rows[i].unit, s.text);
  }
}

// The file is written only by workbook_close; fill adds the sheets first, and a null book means
// the file could not be created.
bool write(const std::string& folder, const char* name, void (*fill)(lxw_workbook*)) {
  const std::string path = folder + "/" + name;
  lxw_workbook* book = workbook_new(path.c_str());
  if (!book) {
    std::fprintf(stderr, "make_samples: cannot create %s\n", path.c_str());
    return false;
  }
  fill(book);
  // Closing writes and frees the book, so book must not be used after this line.
  const lxw_error error = workbook_close(book);
  if (error != LXW_NO_ERROR) {
    std::fprintf(stderr, "make_samples: %s: %s\n", path.c_str(), lxw_strerror(error));
    return false;
  }
  return true;
}

}  // namespace

// Exits 2 on wrong usage and 1 when any workbook failed; every workbook is tried either way.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_samples FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = write(folder, "Bookshop Orders.xlsx", bookshop);
  // The call comes before "&& ok", so an earlier failure does not skip the later workbooks.
  ok = write(folder, "Garden Club.xlsx", gardenClub) && ok;
  ok = write(folder, "Weather Station.xlsx", weather) && ok;
  return ok ? 0 : 1;
}
