#pragma once
// The zip package around the parts of an Office Open XML workbook, XML or
// binary: relationships between parts, their content types, and parts read
// whole or streamed. What the parts hold is left to each format's parsers.

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/zip/zip_archive.h"

namespace oq::package {

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // part name inside the archive, resolved
  bool external = false;
};

// An element's or attribute's name without its prefix.
std::string_view localName(const char* qname);

// Whether a relationship type URI ends in "/" + kind ("worksheet", "styles").
bool typeIs(std::string_view type, std::string_view kind);

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
std::string relsPartOf(std::string_view part);

// A relationship target is a URI relative to the source part's folder.
std::string resolveTarget(std::string_view sourcePart, std::string_view target);

// A small XML part parsed whole. Throws XmlError.
pugi::xml_document loadXml(const zip::Archive& archive, const std::string& part, std::uint64_t maxPartSize);

// The relationships of `sourcePart` ("" for the package's own). Where the
// relationship part is absent: none, or a WorkbookError when `required`.
std::vector<Relationship> readRelationships(const zip::Archive& archive, const std::string& sourcePart, bool required,
                                            std::uint64_t maxPartSize);

// The content type the package declares for `part`, by its override or by its
// extension; empty when it declares none. The content types are only a lead:
// a damaged list of them is passed over.
std::string contentTypeOf(const zip::Archive& archive, const std::string& part, std::uint64_t maxPartSize);

}  // namespace oq::package
