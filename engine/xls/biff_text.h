#pragma once
// Strings of the BIFF record stream: 8-bit text in the workbook's code page
// (BIFF5/7), UTF-16 or its compressed one-byte form (BIFF8), and strings that
// run on across CONTINUE records. Internal to the reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/byte_order.h"
#include "engine/unicode.h"

namespace oq::xls {

// Turns 8-bit text of a Windows or Macintosh code page into UTF-8.
class CodePage {
 public:
  explicit CodePage(std::uint16_t codepage = 1252);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  void set(std::uint16_t codepage);
  void append(std::string_view bytes, std::string& out) const;

 private:
  void close();
  std::uint16_t codepage_ = 1252;
  void* iconv_ = nullptr;  // iconv_t for code pages other than 1252 and Latin-1
};

// Appends compressed characters (the low bytes of UTF-16, i.e. Latin-1).
void appendLatin1(const char* p, std::size_t count, std::string& out);

// A record's data followed by its CONTINUE records, read as one: plain bytes
// run on from one record into the next, while the characters of a string that
// is split restate their width in a byte at the start of the continuation. The
// CONTINUE records are taken from the record stream one by one as the reading
// reaches them, so a long run of them (a large shared string table) is never
// held whole.
class Continued {
 public:
  // Where the data of the next CONTINUE record comes from: false when the next
  // record is no CONTINUE. A piece stays valid until the next one is asked for.
  class More {
   public:
    virtual bool nextPiece(std::string_view& piece) = 0;

   protected:
    ~More() = default;
  };

  Continued(std::string_view first, More& more) : piece_(first), more_(&more) {}
  bool atEnd();
  // False when fewer than n bytes remain (what remained is then consumed).
  bool read(char* dst, std::size_t n);
  bool skip(std::uint64_t n);
  bool u8(std::uint8_t& v);
  bool u16(std::uint16_t& v);
  bool u32(std::uint32_t& v);
  // `count` characters, one or two bytes wide as `wide` says at first.
  bool chars(std::size_t count, bool wide, std::string& out);

 private:
  bool advance();

  std::string_view piece_;
  std::size_t at_ = 0;
  More* more_;
};

}  // namespace oq::xls
