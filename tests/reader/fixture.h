#pragma once
// Workbooks written by the tests themselves: parts as XML text, zipped with libzip.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oq::test {

using Parts = std::map<std::string, std::string>;

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const char* kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline const char* kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// <worksheet><sheetData>rows</sheetData>tail</worksheet>
std::string sheetXml(const std::string& rows, const std::string& tail = "");

struct SheetFixture {
  SheetFixture(std::string n, std::string x, std::string k = "worksheet", std::string p = "")
      : name(std::move(n)), xml(std::move(x)), kind(std::move(k)), part(std::move(p)) {}
  std::string name;
  std::string xml;                 // the part's text
  std::string kind = "worksheet";  // relationship type: worksheet, chartsheet, ...
  std::string part;                // defaults to worksheets/sheetN.xml
};

// The package and workbook parts around the given sheets. `workbookPr` is put
// inside <workbookPr .../>; `strict` uses the strict namespaces.
Parts bookParts(const std::vector<SheetFixture>& sheets, const std::string& sharedStrings = "",
                const std::string& styles = "", const std::string& workbookPr = "", bool strict = false);

void writeZip(const std::string& path, const Parts& parts);
// The same parts stored the way streaming writers store them: every member with
// zip64 size fields and its sizes in a data descriptor after its data, and a
// zip64 end of central directory.
void writeZip64Streamed(const std::string& path, const Parts& parts);
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace oq::test
