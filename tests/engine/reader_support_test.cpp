// The pieces every binary reader decodes with, and the guard every reader
// words its failures with.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "engine/byte_order.h"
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
  EXPECT_EQ(utf16({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");             // a pair
  EXPECT_EQ(utf16({0xD83D, 'x'}), "\xEF\xBF\xBDx");                    // high without low
  EXPECT_EQ(utf16({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");      // low first, high at the end
  EXPECT_EQ(utf16({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF");             // the last code point
  std::string out;
  appendUtf8(0x110000, out);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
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

}  // namespace
}  // namespace oq
