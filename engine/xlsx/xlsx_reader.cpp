// The XML parts of the package: the workbook part's sheet list and date system,
// the shared strings, the styles and the worksheets. The package around them is
// walked as for every workbook of zipped parts.

#include "engine/xlsx/xlsx_reader.h"

#include <pugixml.hpp>
#include <string_view>

#include "engine/package/package.h"
#include "engine/xlsx/xlsx_parts.h"
#include "engine/xml/xml_scanner.h"

namespace oq::xlsx {

namespace {

using package::localName;
using package::Part;

// The scanner as a part is handed to it, whole or in pieces.
class PartScanner : public XmlScanner {
 public:
  PartScanner(std::string_view doc, std::string_view part) : XmlScanner(doc, part) {}
  // The shape part.read() builds for parts read in pieces; the part size is accepted but not
  // passed on to the scanner.
  PartScanner(XmlSource& source, std::size_t chunk, std::uint64_t, std::string_view part)
      : XmlScanner(source, chunk, part) {}
};

package::WorkbookListing parseWorkbook(const pugi::xml_document& doc) {
  package::WorkbookListing listing;
  // Only workbookPr and sheets are looked at; other children of the workbook element are passed
  // over.
  for (pugi::xml_node n : doc.document_element().children()) {
    std::string_view local = localName(n.name());
    if (local == "workbookPr") {
      // date1904 written "1" or "true" selects the 1904 date system; any other value leaves the
      // listing's default.
      for (pugi::xml_attribute a : n.attributes())
        if (localName(a.name()) == "date1904" &&
            (std::string_view(a.value()) == "1" || std::string_view(a.value()) == "true"))
          listing.dates = numfmt::DateSystem::k1904;
    } else if (local == "sheets") {
      for (pugi::xml_node s : n.children()) {
        if (s.type() != pugi::node_element || localName(s.name()) != "sheet") continue;
        package::SheetListing sheet;
        // Any state other than "visible", such as "hidden", marks the sheet hidden.
        for (pugi::xml_attribute a : s.attributes()) {
          // name and state are matched only unprefixed; the relationship id is any prefixed
          // attribute whose local name is id, such as r:id.
          std::string_view an = a.name();
          if (an == "name")
            sheet.name = a.value();
          else if (an == "state")
            sheet.hidden = std::string_view(a.value()) != "visible";
          else if (localName(a.name()) == "id" && an.find(':') != std::string_view::npos)
            sheet.relationshipId = a.value();
        }
        // Sheets are listed in document order, kept even when name or id is missing.
        listing.sheets.push_back(std::move(sheet));
      }
    }
  }
  return listing;
}

class XmlParts final : public package::PartParsers {
 public:
  package::PartKind kind() const override { return package::PartKind::kXml; }
  package::WorkbookListing workbook(const Part& part) const override { return parseWorkbook(part.xml()); }
  // The part is streamed through the scanner, and the size handed to the callback becomes the
  // parser's reservation hint.
  SharedStrings sharedStrings(const Part& part) const override {
    return part.read<PartScanner>(
        [&](XmlScanner& sc, std::size_t size) { return parseSharedStrings(sc, size, part.name()); });
  }
  Styles styles(const Part& part) const override {
    // pugixml needs the whole part in memory; buf keeps those bytes alive through the parse.
    zip::Buffer buf = part.whole();
    return parseStyles(buf.view(), part.name());
  }
  std::unique_ptr<Worksheet> worksheet(const Part& part, std::shared_ptr<const BookData> book,
                                       const std::atomic<bool>* cancel, BlockSink* blocks) const override {
    return part.read<PartScanner>([&](XmlScanner& sc, std::size_t size) {
      return parseWorksheet(sc, size, part.name(), std::move(book), cancel, blocks);
    });
  }
};

}  // namespace

std::unique_ptr<Workbook> openXlsx(const std::string& path, const XlsxOptions& options) {
  return openXlsx(WorkbookInput{path, nullptr}, options);
}

std::unique_ptr<Workbook> openXlsx(const WorkbookInput& input, const XlsxOptions& options) {
  // The package walker opens the archive and calls back into XmlParts for the workbook, shared
  // strings, styles and each worksheet.
  return package::openPackage(input, options, std::make_unique<XmlParts>());
}

}  // namespace oq::xlsx
