#pragma once
// A workbook stored as a zip package of parts, whatever its parts are written
// in: the workbook part found through the package's relationships, its sheets
// listed, the shared parts (strings, styles) read once, and worksheets read on
// demand with the next one read ahead. What each part holds is read by the
// format's own PartParsers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cells.h"
#include "engine/numfmt/numfmt.h"
#include "engine/package/member_source.h"
#include "engine/sheet_blocks.h"
#include "engine/workbook.h"
#include "engine/zip/zip_archive.h"

namespace oq::package {

// Largest decompressed part accepted: far beyond any worksheet a person keeps,
// small enough that a crafted archive cannot exhaust memory.
inline constexpr std::uint64_t kMaxPartSize = std::uint64_t{1} << 30;

struct PackageOptions {
  std::uint64_t maxPartSize = kMaxPartSize;
  // Parts larger than this are inflated piece by piece while they are parsed,
  // in pieces of `chunkSize`, rather than held whole.
  std::uint64_t streamAbove = std::uint64_t{1} << 20;
  std::size_t chunkSize = std::size_t{1} << 18;
};

// How the parts of a package are written.
enum class PartKind { kXml, kBinary };

struct WorkbookPart {
  std::string name;  // empty when the package has none
  PartKind kind = PartKind::kXml;
};

// The package's workbook part: the one its relationships name, else the
// conventional name. Its content type tells how it is written and, where the
// package declares none, its name does. Throws ZipError, XmlError (malformed
// package relationships).
WorkbookPart findWorkbookPart(const zip::Archive& archive, std::uint64_t maxPartSize);

// One entry of the workbook part's sheet list, as its parser found it.
struct SheetListing {
  std::string name;
  std::string relationshipId;
  std::string damage;  // why the entry cannot be used; empty when it can
  bool hidden = false;
};

struct WorkbookListing {
  numfmt::DateSystem dates = numfmt::DateSystem::k1900;
  std::vector<SheetListing> sheets;  // in workbook order, every kind of sheet
};

// One part of the package as its parser is handed it.
class Part {
 public:
  Part(const zip::Archive& archive, std::string name, const PackageOptions& options)
      : archive_(archive), name_(std::move(name)), options_(options) {}

  const std::string& name() const { return name_; }

  // Runs f(reader, size) over the part. A large part is inflated piece by piece
  // as it is read, so that it is never held whole; a small one is inflated at
  // once. `Reader` is built as Reader(source, chunk, size, name) over the
  // pieces, or as Reader(bytes, name) over the whole part.
  template <class Reader, class F>
  auto read(F&& f) const {
    const std::uint64_t size = archive_.uncompressedSize(name_);
    if (size > options_.streamAbove) {
      MemberSource source(archive_.openMember(name_, options_.maxPartSize), options_.chunkSize);
      Reader reader(source, options_.chunkSize, size, name_);
      return f(reader, static_cast<std::size_t>(size));
    }
    zip::Buffer buf = whole();
    Reader reader(buf.view(), name_);
    return f(reader, buf.size);
  }

  zip::Buffer whole() const { return archive_.read(name_, options_.maxPartSize); }
  // A small XML part parsed whole. Throws XmlError.
  pugi::xml_document xml() const;

 private:
  const zip::Archive& archive_;
  std::string name_;
  const PackageOptions& options_;
};

// What a format reads its parts with. Each may throw WorkbookError, XmlError
// or ZipError; the workbook names the file.
class PartParsers {
 public:
  virtual ~PartParsers() = default;
  // How the parts these parsers read are written; the workbook part decides.
  virtual PartKind kind() const = 0;
  virtual WorkbookListing workbook(const Part& part) const = 0;
  virtual cells::SharedStrings sharedStrings(const Part& part) const = 0;
  virtual cells::Styles styles(const Part& part) const = 0;
  // Throws ParseCancelled when *cancel turns true meanwhile. Where `blocks` is
  // given, the cells go there in blocks as they are read, and what is returned
  // holds only the used range.
  virtual std::unique_ptr<Worksheet> worksheet(const Part& part, std::shared_ptr<const cells::BookData> book,
                                               const std::atomic<bool>* cancel, BlockSink* blocks) const = 0;
};

// Opens the package, from a file or from memory; throws WorkbookError naming
// input.name and the reason, also
// where its workbook part is not of the kind `parsers` read.
std::unique_ptr<Workbook> openPackage(const WorkbookInput& input, const PackageOptions& options,
                                      std::unique_ptr<const PartParsers> parsers);

}  // namespace oq::package
