// The forward-only scanner the worksheet and shared-string parsers run on.

#include "engine/xml/xml_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/xlsx/xlsx_parts.h"

namespace oq::xlsx {
namespace {

// Hands out a document a few bytes at a time, as an inflating part does.
class Trickle final : public XmlSource {
 public:
  explicit Trickle(std::string_view doc, std::size_t step) : doc_(doc), step_(step) {}
  std::size_t read(char* dst, std::size_t capacity) override {
    std::size_t n = std::min({capacity, step_, doc_.size() - at_});
    std::memcpy(dst, doc_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view doc_;
  std::size_t step_, at_ = 0;
};

// Whole, and streamed in pieces of these sizes (so that every token is cut somewhere).
const std::size_t kPieces[] = {0, 1, 2, 3, 5, 8, 64};

// Every element as "<name" / ">name", with the text of <t> elements as "=text".
// `tagLimit`, where given, replaces the scanner's limit on a start tag's length.
std::string walk(std::string_view xml, std::size_t piece = 0, std::size_t tagLimit = 0) {
  Trickle source(xml, piece ? piece : 1);
  std::unique_ptr<XmlScanner> scanner =
      piece ? std::make_unique<XmlScanner>(source, piece, "part.xml") : std::make_unique<XmlScanner>(xml, "part.xml");
  XmlScanner& sc = *scanner;
  if (tagLimit) sc.setStartTagLimit(tagLimit);
  std::string out;
  XmlScanner::Token tok;
  while ((tok = sc.next()) != XmlScanner::Token::kEof) {
    if (tok == XmlScanner::Token::kEnd) {
      out += ">" + std::string(sc.name()) + " ";
    } else if (sc.name() == "t") {
      out += "=";
      sc.appendText(out);
      out += " ";
    } else {
      out += "<" + std::string(sc.name()) + " ";
    }
  }
  return out;
}

TEST(xml_scanner, well_formed_documents) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a/>", "<a >a "},
      {"<?xml version=\"1.0\"?>\n<!-- note --><a x='1' y = \"2\"><b/><x:t>hi</x:t></a>", "<a <b >b =hi >a "},
      {"<!DOCTYPE a [<!ENTITY e \"bo]>om\">]><a><t>&e;</t></a>", "<a =&e; >a "},
      {"<a><t>x<b>skipped</b>y<![CDATA[<z>]]></t></a>", "<a =xy<z> >a "},
      {"<a><t>a&#10;b&#xA;c&amp;&bogus</t></a>", "<a =a\nb\nc&&bogus >a "},
      {"<a  >  <t  />  </a  >", "<a = >a "},
  };
  for (const auto& [xml, expected] : cases)
    for (std::size_t piece : kPieces) {
      try {
        EXPECT_EQ(walk(xml, piece), expected) << xml << " in pieces of " << piece;
      } catch (const XmlError& e) {
        ADD_FAILURE() << xml << " in pieces of " << piece << ": " << e.what();
      }
    }
}

TEST(xml_scanner, malformed_documents_name_part_offset_and_fault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "at byte 0: no root element"},
      {"just text", "no root element"},
      {"<a>", "the part ends inside <a>"},
      {"<a></b>", "end tag </b> does not close <a>"},
      {"</a>", "without a start tag"},
      {"<a/><b/>", "a second root element <b>"},
      {"<a x=1/>", "not quoted"},
      {"<a x=\"1/>", "is not closed"},
      {"<a x/>", "has no value"},
      {"<a / >", "'/' inside a tag"},
      {"<>", "a tag without a name"},
      {"<a><!-- never closed</a>", "an unclosed comment"},
      {"<a><![CDATA[ open</a>", "an unclosed CDATA section"},
      {"<?xml version='1.0'", "an unclosed processing instruction"},
      {"<!DOCTYPE a [ <!ENTITY x 'y'> ", "an unclosed declaration"},
      {"<a><t>text", "the part ends inside <t>"},
      {"<a", "the part ends inside a tag"},
      {"<", "the part ends inside a tag"},
  };
  for (const auto& [xml, reason] : cases)
    for (std::size_t piece : kPieces) {
      try {
        walk(xml, piece);
        ADD_FAILURE() << xml << " in pieces of " << piece << ": no error";
      } catch (const XmlError& e) {
        std::string what = e.what();
        EXPECT_EQ(what.rfind("malformed XML in part.xml at byte ", 0), 0u) << what;
        EXPECT_NE(what.find(reason), std::string::npos) << xml << " in pieces of " << piece << ": " << what;
      }
    }
}

TEST(xml_scanner, reads_nothing_beyond_its_buffer) {
  // The view ends before the closing tags that follow it in memory.
  std::string memory = "<a><t>abc</t></a>";
  EXPECT_THROW(walk(std::string_view(memory).substr(0, 9)), XmlError);
  EXPECT_THROW(walk(std::string_view(memory).substr(0, 14)), XmlError);
}

TEST(xml_scanner, long_texts_and_entities_cut_between_pieces) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "ab&amp;c\r\n&#x4E2D;";
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "ab&c\n\xe4\xb8\xad";
  std::string xml = "<a><t>" + text + "</t><!-- " + std::string(3000, '-') + " --><t><![CDATA[" + text + "]]></t></a>";
  for (std::size_t piece : kPieces) EXPECT_EQ(walk(xml, piece), "<a =" + expected + " =" + text + " >a ") << piece;
}

TEST(xml_scanner, every_prefix_of_a_sheet_parses_or_fails_cleanly) {
  const std::string sheet =
      "<?xml version=\"1.0\"?><worksheet xmlns=\"m\"><dimension ref=\"A1\"/><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><r><t>a&amp;b</t></r>"
      "<rPh><t>p</t></rPh></is></c><c t=\"str\"><f>x</f><v>_x0041_</v></c></row>"
      "<row><c t=\"d\"><v>2020-01-01</v></c><c s=\"2\"/><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c></row>"
      "</sheetData><mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>";
  auto book = std::make_shared<BookData>();
  book->styles = defaultStyles();
  for (std::size_t n = 0; n <= sheet.size(); ++n) {
    // An exact-size copy, so that a read past the end is a read past the allocation.
    auto copy = std::make_unique<char[]>(n ? n : 1);
    std::memcpy(copy.get(), sheet.data(), n);
    for (std::size_t piece : {0, 3}) {
      std::string_view doc(copy.get(), n);
      Trickle source(doc, piece ? piece : 1);
      std::unique_ptr<XmlScanner> sc = piece ? std::make_unique<XmlScanner>(source, piece, "sheet.xml")
                                             : std::make_unique<XmlScanner>(doc, "sheet.xml");
      try {
        auto ws = parseWorksheet(*sc, n, "sheet.xml", book, nullptr);
        EXPECT_EQ(n, sheet.size()) << "a cut document was accepted at " << n;
        EXPECT_EQ(ws->lastRow(), 2);
        EXPECT_EQ(ws->text(1, 3), "A");
      } catch (const XmlError&) {
        EXPECT_LT(n, sheet.size());
      }
    }
  }
}

TEST(xml_scanner, a_sheet_with_any_one_byte_changed_parses_or_fails_cleanly) {
  const std::string sheet =
      "<worksheet><sheetData><row r=\"2\"><c r=\"B2\" t=\"s\" s=\"1\"><v>0</v></c>"
      "<c t=\"inlineStr\"><is><t>a&amp;_x0041_</t><rPh><t>p</t></rPh></is></c><c><f>1</f><v>1.5</v></c></row>"
      "</sheetData><mergeCells><mergeCell ref=\"B2:C2\"/></mergeCells></worksheet>";
  auto book = std::make_shared<BookData>();
  book->styles = defaultStyles();
  int parsed = 0, refused = 0;
  for (std::size_t i = 0; i < sheet.size(); ++i)
    for (char b : {'<', '>', '"', '/', '&', '!', '?', ' ', '\0', 'x'}) {
      std::string doc = sheet;
      doc[i] = b;
      for (std::size_t piece : {0, 2}) {
        Trickle source(doc, piece ? piece : 1);
        std::unique_ptr<XmlScanner> sc = piece ? std::make_unique<XmlScanner>(source, piece, "sheet.xml")
                                               : std::make_unique<XmlScanner>(doc, "sheet.xml");
        try {
          auto ws = parseWorksheet(*sc, doc.size(), "sheet.xml", book, nullptr);
          for (std::int32_t r = 1; r <= std::min(ws->lastRow(), 3); ++r)
            for (std::int32_t c = 1; c <= std::min(ws->lastColumn(), 4); ++c) ws->text(r, c);
          ++parsed;
        } catch (const XmlError&) {
          ++refused;
        } catch (const WorkbookError&) {
          ++refused;
        }
      }
    }
  EXPECT_GT(parsed, 0);
  EXPECT_GT(refused, 0);
}

// Reads the document with next() alone, or skipping each child of the root
// with skipElement(): where each skip starts and ends and where the document
// ends, or the error, as text.
std::string outcome(std::string_view xml, std::size_t piece, bool skip, std::size_t tagLimit = 0) {
  Trickle source(xml, piece ? piece : 1);
  std::unique_ptr<XmlScanner> scanner =
      piece ? std::make_unique<XmlScanner>(source, piece, "part.xml") : std::make_unique<XmlScanner>(xml, "part.xml");
  XmlScanner& sc = *scanner;
  if (tagLimit) sc.setStartTagLimit(tagLimit);
  std::string out;
  bool inRoot = false;
  try {
    for (XmlScanner::Token t; (t = sc.next()) != XmlScanner::Token::kEof;) {
      if (t != XmlScanner::Token::kStart || !skip || !std::exchange(inRoot, true)) continue;
      out += std::string(sc.name()) + "@" + std::to_string(sc.offset()) + " ";
      sc.skipElement();
      out += std::string(sc.name()) + "@" + std::to_string(sc.offset()) + " ";
    }
    return out + "end@" + std::to_string(sc.offset());
  } catch (const XmlError& e) {
    return e.what();
  }
}

// Skipping an element checks what it passes over as reading it does: every
// fault is found, with the same text at the same byte, and a well-formed
// element ends at the same place.
TEST(xml_scanner, skipping_an_element_refuses_what_reading_it_refuses) {
  const std::string sheet =
      "<?xml version=\"1.0\"?><doc xmlns:t=\"urn:t\"><t:table t:name=\"A\"><t:row t:style = 'ro1'>"
      "<t:cell t:value-type=\"float\" t:value=\"1.5\"><t:p>1.5</t:p></t:cell><!-- a note -->"
      "<t:cell t:repeated=\"3\"/><t:cell><t:p>a&amp;b<![CDATA[<x>]]><?pi x?></t:p></t:cell></t:row></t:table>"
      "<t:table t:name=\"B\"/><other a='>'>text</other></doc>";
  // Every byte changed in turn to what can start, end or break a tag.
  std::vector<std::string> docs;
  for (std::size_t i = 0; i < sheet.size(); ++i)
    for (char b : {'<', '>', '"', '\'', '/', '=', '!', '?', ' ', ':', 'x'}) {
      docs.push_back(sheet);
      docs.back()[i] = b;
    }
  for (std::size_t n = 0; n < sheet.size(); n += 7) docs.push_back(sheet.substr(0, n));
  int refused = 0;
  for (const std::string& doc : docs)
    for (std::size_t piece : {0, 1, 3, 64}) {
      const std::string read = outcome(doc, piece, false), skipped = outcome(doc, piece, true);
      if (read.starts_with("malformed")) {
        ++refused;
        EXPECT_EQ(skipped, read) << doc << " in pieces of " << piece;
      } else {
        EXPECT_FALSE(skipped.starts_with("malformed")) << doc << " in pieces of " << piece << ": " << skipped;
        EXPECT_EQ(skipped.substr(skipped.rfind(' ') + 1), read) << doc << " in pieces of " << piece;
      }
    }
  EXPECT_GT(refused, 1000);
  // The first skipped element's end tag is found past quoted '>' and markup.
  EXPECT_EQ(outcome(sheet, 0, true), "table@62 table@266 table@287 table@287 other@300 other@312 end@318");
}

TEST(xml_scanner, skipping_an_element_keeps_the_start_tag_length_limit) {
  std::string attrs;
  while (attrs.size() < 120) attrs += " a=\"1\" b = '2'";
  for (const std::string& inner : {"<b" + attrs + "/>", "<b" + attrs + ">", "<b v=\"" + std::string(200, 'x') + "\"/>",
                                   "<" + std::string(200, 'b') + "/>", "<b" + attrs.substr(0, 90) + "/>"})
    for (const std::string& tail : {std::string("</s></a>"), std::string()})
      for (std::size_t piece : kPieces) {
        const std::string doc = "<a><s>" + inner + tail;
        const std::string read = outcome(doc, piece, false, 100), skipped = outcome(doc, piece, true, 100);
        EXPECT_EQ(read.starts_with("malformed") ? skipped : skipped.substr(skipped.rfind(' ') + 1), read)
            << doc << " in pieces of " << piece;
      }
}

// A start tag longer than the limit is damage: refused with the same error
// wherever the pieces fall, and one just within it is read.
TEST(xml_scanner, start_tags_over_the_length_limit_are_refused) {
  const std::string attrs = " a=\"1\" b = '2'";  // 15 bytes
  std::string many;
  while (many.size() < 120) many += attrs;
  const std::string refused =
      "malformed XML in part.xml at byte 3: a start tag of more than 100 bytes: the part is damaged";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a><b" + many + "/></a>", refused},
      {"<a><b v=\"" + std::string(200, 'x') + "\"/></a>", refused},
      {"<a><" + std::string(200, 'b') + "/></a>", refused},
      {"<a><b" + std::string(200, ' ') + "/></a>", refused},
      {"<a><b" + many + "", refused},                                            // cut off past the limit
      {"<a><b" + many.substr(0, 60), "the value of attribute a is not closed"},  // cut off within it
      {"<a><b" + many.substr(0, 90) + "/></a>", ""},                             // 97 bytes: read
      {"<a><b" + many.substr(0, 90) + "\"/></a>", "at byte 95: a bad attribute in <b>"},
  };
  for (const auto& [xml, error] : cases)
    for (std::size_t piece : kPieces) {
      try {
        walk(xml, piece, 100);
        EXPECT_EQ(error, "") << xml.substr(0, 20) << " in pieces of " << piece;
      } catch (const XmlError& e) {
        EXPECT_FALSE(error.empty()) << e.what();
        EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << piece << ": " << e.what();
      }
    }
}

// A document of `size` bytes made as it is read: `head`, then `unit` over and
// over, then `tail`; `stopAfter` bytes into it, it sets the flag.
class Generated final : public XmlSource {
 public:
  Generated(std::string head, std::string unit, std::string tail, std::size_t size)
      : head_(std::move(head)), unit_(std::move(unit)), tail_(std::move(tail)), size_(size) {}
  std::size_t read(char* dst, std::size_t capacity) override {
    std::size_t n = 0;
    while (n < capacity && at_ < size_) {
      const std::size_t left = size_ - at_;
      char c = at_ < head_.size()     ? head_[at_]
               : left <= tail_.size() ? tail_[tail_.size() - left]
                                      : unit_[(at_ - head_.size()) % unit_.size()];
      dst[n++] = c;
      ++at_;
    }
    if (stopAfter_ && at_ >= stopAfter_) stop_ = true;
    return n;
  }
  std::size_t delivered() const { return at_; }
  std::size_t stopAfter_ = 0;
  std::atomic<bool> stop_{false};

 private:
  std::string head_, unit_, tail_;
  std::size_t size_, at_ = 0;
};

// However long a start tag claims to be, the scanner reads little more than
// the limit before it refuses it.
TEST(xml_scanner, a_start_tag_over_the_limit_is_refused_at_once) {
  Generated source("<worksheet><sheetData><row r=\"1\"", " a=\"1\"", "/></sheetData></worksheet>", 1u << 30);
  XmlScanner sc(source, 1 << 16, "sheet.xml");
  auto book = std::make_shared<BookData>();
  book->styles = defaultStyles();
  try {
    parseWorksheet(sc, 1u << 30, "sheet.xml", book, nullptr);
    ADD_FAILURE() << "a tag of a gigabyte was read";
  } catch (const XmlError& e) {
    EXPECT_NE(std::string(e.what()).find("at byte 22: a start tag of more than 4194304 bytes: the part is damaged"),
              std::string::npos)
        << e.what();
  }
  EXPECT_LT(source.delivered(), 3 * XmlScanner::kMaxStartTag);
}

// A parse watching a flag stops within a piece or two of its turning true,
// also where the part holds nothing that a parser counts.
TEST(xml_scanner, a_stop_is_seen_by_the_bytes_read_whatever_the_part_holds) {
  const std::size_t kPiece = 1 << 16, kStopAt = 1 << 20;
  const std::vector<std::pair<std::string, std::string>> fills = {
      {"empty rows", "<row/>"},
      {"a long comment", "-"},
      {"a long start tag", " a=\"1\""},
      {"cells in an extension", "<c><v>1</v></c>"},
  };
  auto book = std::make_shared<BookData>();
  book->styles = defaultStyles();
  for (const auto& [name, unit] : fills) {
    std::string head = "<worksheet><sheetData>", tail = "</sheetData></worksheet>";
    if (unit == "-") head += "<!--", tail = "-->" + tail;
    if (unit[0] == ' ') head += "<row", tail = "/>" + tail;
    if (unit[1] == 'c') head = "<worksheet><extLst>", tail = "</extLst></worksheet>";
    Generated source(head, unit, tail, 64u << 20);
    source.stopAfter_ = kStopAt;
    XmlScanner sc(source, kPiece, "sheet.xml");
    EXPECT_THROW(parseWorksheet(sc, 64u << 20, "sheet.xml", book, &source.stop_), ParseCancelled) << name;
    EXPECT_LE(source.delivered(), kStopAt + 2 * kPiece) << name;
  }
}

}  // namespace
}  // namespace oq::xlsx
