// The pieces every binary reader decodes with, the guard every reader words
// its failures with, and the cell storage every reader fills.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_order.h"
#include "engine/cells.h"
#include "engine/reader_errors.h"
#include "engine/unicode.h"

namespace oq {
namespace {

std::string utf16(std::initializer_list<std::uint16_t> units) {
  std::string bytes;
  for (std::uint16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  std::string out;
  appendUtf16(bytes.data(), units.size(), out);
  return out;
}

TEST(reader_support, utf16_pairs_join_and_lone_surrogates_become_the_replacement_character) {
  EXPECT_EQ(utf16({'A', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), "A\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
  EXPECT_EQ(utf16({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");          // a pair
  EXPECT_EQ(utf16({0xD83D, 'x'}), "\xEF\xBF\xBDx");                // high without low
  EXPECT_EQ(utf16({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");  // low first, high at the end
  EXPECT_EQ(utf16({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF");          // the last code point
  std::string out;
  appendUtf8(0x110000, out);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

// ASCII goes eight units at a time: a unit of any other kind at any place of a
// longer string, behind text already in the buffer, still comes out whole.
TEST(reader_support, utf16_of_every_length_with_a_wider_unit_anywhere) {
  const std::vector<std::pair<std::uint16_t, std::string>> wider = {{0x00E9, "\xC3\xA9"},
                                                                    {0x0100, "\xC4\x80"},
                                                                    {0x0141, "\xC5\x81"},
                                                                    {0x8000, "\xE8\x80\x80"},
                                                                    {0xFF20, "\xEF\xBC\xA0"}};
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto& [unit, utf8] : wider) {
        std::string bytes, expected = "before";
        for (std::size_t k = 0; k < length; ++k) {
          const std::uint16_t u = k == at ? unit : static_cast<std::uint16_t>('a' + k);
          bytes += static_cast<char>(u & 0xFF);
          bytes += static_cast<char>(u >> 8);
          expected += k == at ? utf8 : std::string(1, static_cast<char>('a' + k));
        }
        std::string out = "before";
        appendUtf16(bytes.data(), length, out);
        EXPECT_EQ(out, expected) << "length " << length << ", unit " << unit << " at " << at;
      }
    }
  }
}

TEST(reader_support, little_endian_fields_whatever_the_alignment) {
  const char bytes[] = "\x01\x34\x12\x78\x56\x34\x12\x00\x00\x00\x00\x00\x00\xF0\x3F";
  EXPECT_EQ(le16(bytes + 1), 0x1234);
  EXPECT_EQ(le32(bytes + 3), 0x12345678u);
  EXPECT_EQ(leDouble(bytes + 7), 1.0);
  EXPECT_EQ(withCommas(0), "0");
  EXPECT_EQ(withCommas(999), "999");
  EXPECT_EQ(withCommas(33554432), "33,554,432");
}

struct LowerLayerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(reader_support, the_guard_names_the_file_once) {
  const std::string path = "/tmp/a.xlsx";
  auto failure = [&](auto thrower) {
    try {
      guardRead<LowerLayerError>(path, "not enough memory to read the workbook", thrower);
    } catch (const WorkbookError& e) {
      return std::string(e.what());
    }
    return std::string("no WorkbookError");
  };
  EXPECT_EQ(failure([] { throw WorkbookError("bad record"); }), "/tmp/a.xlsx: bad record");
  EXPECT_EQ(failure([&] { throw WorkbookError(path + ": bad record"); }), "/tmp/a.xlsx: bad record");
  EXPECT_EQ(failure([] { throw LowerLayerError("bad part"); }), "/tmp/a.xlsx: bad part");
  EXPECT_EQ(failure([] { throw std::bad_alloc(); }), "/tmp/a.xlsx: not enough memory to read the workbook");
  EXPECT_EQ(failure([] { throw std::length_error("vector"); }), "/tmp/a.xlsx: not enough memory to read the workbook");
  // Errors it was not told of pass untouched.
  EXPECT_THROW(guardRead(path, "", [] { throw LowerLayerError("x"); }), LowerLayerError);
  EXPECT_EQ(guardRead(path, "", [] { return 7; }), 7);
}

// A whole row or a run of a column in one call gives the texts cell by cell
// gives: dense and very sparse sheets (the two ways a row is found), cells
// given out of order and twice, a merged area, a used range wider and longer
// than the cells, positions outside the sheet, and shared strings.
TEST(cell_storage, row_and_column_texts_equal_the_texts_cell_by_cell) {
  using cells::Cell;
  using cells::Kind;
  auto number = [](std::uint16_t column, double v) {
    Cell c{};
    c.column = column, c.kind = Kind::kNumber, c.number = v;
    return c;
  };
  auto text = [](cells::Sheet& sheet, std::uint16_t column, std::string_view s) {
    Cell c{};
    c.column = column, c.kind = Kind::kText, c.ref = sheet.addText(s);
    return c;
  };
  auto dense = std::make_unique<cells::Sheet>(cells::generalBook());
  for (std::int32_t r = 1; r <= 300; ++r) {
    for (std::uint16_t c = 1; c <= 7; ++c) {
      if ((r * 3 + c) % 5 == 0) continue;  // gaps
      dense->add(r, c % 2 ? number(c, r * 10 + c + 0.5) : text(*dense, c, "t" + std::to_string(r)));
    }
  }
  dense->add(40, number(2, 1));  // out of order, and a second record for a cell
  dense->add(12, number(3, 2));
  dense->extendTo(310, 9);
  dense->finish({{20, 2, 22, 4}});
  auto sparse = std::make_unique<cells::Sheet>(cells::generalBook());
  for (std::int32_t r : {1, 2, 70000, 500000, 1000000}) {
    sparse->add(r, number(1, r));
    sparse->add(r, text(*sparse, 3, "s"));
  }
  sparse->finish({});
  // Shared strings from a table too large to stay cached, which are asked for
  // ahead: at random, past the table's end, and in rows of unlike widths.
  auto book = std::make_shared<cells::BookData>();
  book->styles = cells::defaultStyles();
  for (std::uint32_t i = 0; i < 40000; ++i) {
    book->strings.chars += "string " + std::to_string(i);
    book->strings.ends.push_back(static_cast<std::uint32_t>(book->strings.chars.size()));
  }
  auto shared = std::make_unique<cells::Sheet>(book);
  for (std::int32_t r = 1; r <= 300; ++r) {
    for (std::uint16_t c = 1; c <= 1 + r % 7; ++c) {
      if ((r + c) % 4 == 0) continue;
      Cell cell{};
      cell.column = c, cell.kind = Kind::kShared, cell.ref = (r * 7919u + c * 104729u) % 40010u;
      shared->add(r, (r + c) % 9 == 0 ? number(c, r) : cell);
    }
  }
  shared->finish({});
  auto cellText = [](const Worksheet& sheet, std::int32_t r, std::int32_t c) { return sheet.text(r, c); };
  for (const cells::Sheet* sheet : {dense.get(), sparse.get(), shared.get()}) {
    const std::int32_t columns = sheet->lastColumn() + 1;
    std::vector<std::int32_t> rows = {0, 1, 2, 12, 20, 21, 40, 299, 300, 305, 311, 70000, 500000, 1000000};
    for (std::int32_t r : rows) {
      std::string all, expected;
      std::vector<std::size_t> ends;
      sheet->appendRowTexts(r, columns, all, ends);
      ASSERT_EQ(ends.size(), static_cast<std::size_t>(columns));
      std::size_t from = 0;
      for (std::int32_t c = 1; c <= columns; ++c) {
        EXPECT_EQ(all.substr(from, ends[c - 1] - from), cellText(*sheet, r, c)) << "row " << r << " column " << c;
        from = ends[c - 1];
      }
    }
    for (std::int32_t c = 1; c <= columns; ++c) {
      for (auto [first, last] :
           {std::pair{1, 320}, std::pair{-5, 3}, std::pair{69990, 70010}, std::pair{999990, 1000002}}) {
        std::string all;
        std::vector<std::size_t> ends;
        sheet->appendColumnTexts(c, first, last, all, ends);
        ASSERT_EQ(ends.size(), static_cast<std::size_t>(last - first + 1));
        std::size_t from = 0;
        for (std::int32_t r = first; r <= last; ++r) {
          EXPECT_EQ(all.substr(from, ends[r - first] - from), cellText(*sheet, r, c)) << "row " << r << " column " << c;
          from = ends[r - first];
        }
      }
    }
  }
}

}  // namespace
}  // namespace oq
