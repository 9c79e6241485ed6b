/*
 * Reads the package's structure rather than its content: it maps part names to their relationship
 * parts, turns relationship targets into archive part names, and looks up content types in
 * [Content_Types].xml. readRelationships finds the .rels part with relsPartOf, parses it through
 * loadXml and resolves each internal target against the source part's folder with resolveTarget.
 * contentTypeOf parses through loadXml too, but it ignores failures. No state is kept between
 * calls.
 */
#include "engine/package/package.h"

#include <algorithm>
#include <cctype>

#include "engine/workbook.h"
#include "engine/xml/xml_scanner.h"

namespace oq::package {

namespace {

// The folder part of a part name: "xl/workbook.xml" -> "xl/".
std::string folderOf(std::string_view part) {
  // A name without a slash, such as "workbook.xml", has the root as its folder and yields "".
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

}  // namespace

std::string_view localName(const char* qname) {
  std::string_view s(qname);
  // The last colon counts, and a name with no colon comes back whole.
  std::size_t colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

bool typeIs(std::string_view type, std::string_view kind) {
  // The kind must follow a '/', so "…/dialogsheet" does not match "sheet", and a type equal to the
  // kind does not match either.
  return type.size() > kind.size() && type.ends_with(kind) && type[type.size() - kind.size() - 1] == '/';
}

std::string relsPartOf(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  // The package's own relationships: for "" this gives "" + "_rels/" + "" + ".rels".
  return folderOf(part) + "_rels/" + std::string(file) + ".rels";
}

std::string resolveTarget(std::string_view sourcePart, std::string_view target) {
  std::string decoded;
  for (std::size_t i = 0; i < target.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    // A '%' is decoded only when two hex digits follow it; "%4" at the end, or "%zz", is kept as
    // it stands.
    if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 && hex(target[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
      i += 2;
    } else {
      // Backslashes become slashes before the path is split.
      decoded += target[i] == '\\' ? '/' : target[i];
    }
  }
  // A target starting with '/' is taken from the package root; any other target is joined to the
  // source part's folder.
  std::string full = !decoded.empty() && decoded[0] == '/' ? decoded : folderOf(sourcePart) + decoded;
  std::vector<std::string> segs;
  std::size_t start = 0;
  // The test uses <= so that the segment after the last slash is taken. Example: "xl/workbook.xml"
  // with "../docProps/a.xml" gives xl, then a pop, then docProps and a.xml, so "docProps/a.xml". A
  // ".." above the root is dropped.
  while (start <= full.size()) {
    std::size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string seg = full.substr(start, slash - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& s : segs) out += (out.empty() ? "" : "/") + s;
  return out;
}

pugi::xml_document loadXml(const zip::Archive& archive, const std::string& part, std::uint64_t maxPartSize) {
  zip::Buffer buf = archive.read(part, maxPartSize);
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(buf.data.get(), buf.size, pugi::parse_default);
  if (!r)
    throw xml::XmlError("malformed XML in " + part + " at byte " + std::to_string(r.offset) + ": " + r.description());
  // Callers go straight to document_element(), so a parse that yields no element is refused here.
  if (!doc.document_element()) throw xml::XmlError("malformed XML in " + part + ": no root element");
  return doc;
}

std::vector<Relationship> readRelationships(const zip::Archive& archive, const std::string& sourcePart, bool required,
                                            std::uint64_t maxPartSize) {
  std::string rels = relsPartOf(sourcePart);
  std::vector<Relationship> out;
  if (!archive.contains(rels)) {
    if (required) throw WorkbookError("the relationship part " + rels + " is missing");
    return out;
  }
  pugi::xml_document doc = loadXml(archive, rels, maxPartSize);
  for (pugi::xml_node n : doc.document_element().children()) {
    // Prefixed Relationship elements match too; text, comments and other elements are skipped.
    if (n.type() != pugi::node_element || localName(n.name()) != "Relationship") continue;
    Relationship r;
    r.id = n.attribute("Id").value();
    r.type = n.attribute("Type").value();
    r.external = std::string_view(n.attribute("TargetMode").value()) == "External";
    // An external target is kept verbatim, since it names no part inside the archive.
    r.target = r.external ? n.attribute("Target").value() : resolveTarget(sourcePart, n.attribute("Target").value());
    out.push_back(std::move(r));
  }
  return out;
}

std::string contentTypeOf(const zip::Archive& archive, const std::string& part, std::uint64_t maxPartSize) {
  std::string type;
  pugi::xml_document doc;
  // A content-types part that is unreadable or malformed leaves doc empty, and the result is "".
  try {
    if (archive.contains("[Content_Types].xml")) doc = loadXml(archive, "[Content_Types].xml", maxPartSize);
  } catch (const xml::XmlError&) {
  } catch (const zip::ZipError&) {
  }
  if (!doc.document_element()) return type;
  std::size_t dot = part.rfind('.');
  std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(part).substr(dot + 1);
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (pugi::xml_node n : doc.document_element().children()) {
    std::string_view local = localName(n.name());
    // An override wins at once, compared case-insensitively with "/" + part.
    if (local == "Override" && same(n.attribute("PartName").value(), "/" + part)) {
      type = n.attribute("ContentType").value();
      break;
    }
    // Only the first matching Default is kept, and only while no override has been found; a later
    // override still replaces it.
    if (local == "Default" && type.empty() && same(n.attribute("Extension").value(), ext))
      type = n.attribute("ContentType").value();
  }
  return type;
}

}  // namespace oq::package
