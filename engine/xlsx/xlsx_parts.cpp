/*
 * Reads the workbook parts every worksheet shares: the shared-string table, streamed through the
 * XmlScanner, and the styles, loaded whole into a pugixml tree. Shared strings go into one
 * character buffer, and after each item its length so far is pushed onto ends, so each item's text
 * lies between the previous end and its own. Right inside the root, takePlainItems() takes runs of
 * plainly written items straight from the buffered bytes and leaves anything else to
 * appendStringItem(). Styles pair each cellXfs entry's numFmtId with the custom formats found by
 * id, through buildStyles().
 */
#include "engine/xlsx/xlsx_parts.h"

#include <charconv>
#include <pugixml.hpp>
#include <unordered_map>

#include "engine/xml/xml_scanner.h"

namespace oq::xlsx {

namespace {

// Drops any prefix up to the last colon, so "x:numFmt" and "numFmt" match alike; a name with no
// colon is returned whole.
std::string_view localName(const char* qname) {
  std::string_view s(qname);
  std::size_t colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// The first element child with that local name, or an empty node, whose children() yields nothing,
// so a styles part without numFmts or cellXfs gives empty lists.
pugi::xml_node child(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  return {};
}

pugi::xml_attribute attribute(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_attribute a : n.attributes())
    if (localName(a.name()) == local) return a;
  return {};
}

// True only when the whole string is a number that fits T: trailing text or overflow fails, so
// "12x" is refused.
template <class T>
bool parseInt(std::string_view s, T& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Appends the text of a string item (<si> or <is>): plain and rich-text runs
// joined, phonetic runs left out.
void appendStringItem(XmlScanner& sc, std::string& out) {
  // Stops at the first token that is not a start tag.
  while (sc.next() == XmlScanner::Token::kStart) {
    std::string_view n = sc.name();
    if (n == "t") {
      sc.appendText(out);
    } else if (n == "r") {
      while (sc.next() == XmlScanner::Token::kStart) {
        if (sc.name() == "t")
          sc.appendText(out);
        else
          sc.skipElement();
      }
    } else {
      sc.skipElement();  // rPh, phoneticPr, extLst
    }
  }
}

// Nearly every item is <si><t>text</t></si> (perhaps with xml:space="preserve")
// whose text needs no decoding: such items are taken straight from the buffered
// bytes. Anything else is left to the scanner.
void takePlainItems(XmlScanner& sc, SharedStrings& sst, std::string_view part) {
  constexpr std::string_view kOpen = "<si><t";
  constexpr std::string_view kPreserve = " xml:space=\"preserve\">";
  constexpr std::string_view kClose = "</t></si>";
  for (;;) {
    const std::string_view at = sc.atHand();
    // Returns at the first item not written exactly so, or one cut off by the end of the buffered
    // bytes; the scanner then resumes at that item.
    if (!at.starts_with(kOpen)) return;
    std::size_t q = kOpen.size();
    if (at.size() > q && at[q] == '>')
      ++q;
    else if (at.substr(q).starts_with(kPreserve))
      q += kPreserve.size();
    else
      return;
    const std::size_t text = q;
    while (q < at.size() && at[q] != '<' && at[q] != '&' && at[q] != '\r') ++q;
    if (!at.substr(q).starts_with(kClose)) return;
    const std::size_t start = sst.chars.size();
    sst.chars.append(at.substr(text, q - text));
    // Only the _xHHHH_ escapes remain, undone from this item's first byte so earlier items are not
    // scanned again.
    decodeXEscapes(sst.chars, start);
    // Ends are 32-bit offsets, so the text of the whole table is capped at UINT32_MAX bytes.
    if (sst.chars.size() > UINT32_MAX) throw XmlError("the shared strings of " + std::string(part) + " are too large");
    sst.ends.push_back(static_cast<std::uint32_t>(sst.chars.size()));
    // Tells the scanner that everything through </si> is consumed.
    sc.skipTaken(q + kClose.size());
  }
}

}  // namespace

void appendInlineString(XmlScanner& sc, std::string& out) { appendStringItem(sc, out); }

SharedStrings parseSharedStrings(XmlScanner& sc, std::size_t sizeHint, std::string_view part) {
  SharedStrings sst;
  XmlScanner::Token tok;
  while ((tok = sc.next()) != XmlScanner::Token::kEof) {
    if (tok != XmlScanner::Token::kStart) continue;
    std::string_view n = sc.name();
    if (n == "sst") {
      std::string_view count;
      // With a 1,000-byte part the reservation stays at 125 ends however large uniqueCount claims
      // to be.
      std::size_t hint = 0;
      // A hint only: never trusted beyond a reservation of sensible size.
      if (sc.attr("uniqueCount", count) && parseInt(count, hint))
        sst.ends.reserve(std::min<std::size_t>(hint, sizeHint / 8));
      if (sc.depth() == 1) takePlainItems(sc, sst, part);
    } else if (n == "si") {
      // Decoding starts at this item's first byte, after appendStringItem has joined its runs.
      std::size_t start = sst.chars.size();
      appendStringItem(sc, sst.chars);
      decodeXEscapes(sst.chars, start);
      if (sst.chars.size() > UINT32_MAX)
        throw XmlError("the shared strings of " + std::string(part) + " are too large");
      sst.ends.push_back(static_cast<std::uint32_t>(sst.chars.size()));
      // After each item the scanner reads, the quick path is tried again for those that follow.
      if (sc.depth() == 1) takePlainItems(sc, sst, part);
    }
  }
  return sst;
}

// A parse failure becomes an XmlError naming the part and the byte offset pugixml reports.
Styles parseStyles(std::string_view xml, std::string_view part) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!r)
    throw XmlError("malformed XML in " + std::string(part) + " at byte " + std::to_string(r.offset) + ": " +
                   r.description());
  pugi::xml_node root = doc.document_element();

  std::unordered_map<int, std::string> custom;
  // A numFmt whose id does not parse is dropped; a later one with the same id replaces an earlier
  // one.
  for (pugi::xml_node f : child(root, "numFmts").children()) {
    if (localName(f.name()) != "numFmt") continue;
    int id = 0;
    if (parseInt(std::string_view(attribute(f, "numFmtId").value()), id))
      custom[id] = attribute(f, "formatCode").value();
  }

  std::vector<int> ids;
  // Every xf keeps its place, with a missing or bad numFmtId left at 0, so positions in ids match
  // the xf indexes cells refer to.
  for (pugi::xml_node xf : child(root, "cellXfs").children()) {
    if (localName(xf.name()) != "xf") continue;
    int id = 0;
    parseInt(std::string_view(attribute(xf, "numFmtId").value()), id);
    ids.push_back(id);
  }
  return buildStyles(custom, ids);
}

}  // namespace oq::xlsx
