/*
 * Opens .xlsb workbooks by handing the shared package walker a set of part parsers that read
 * binary record streams. Each parser wraps its part in a RecordReader through Part::read and
 * passes on the part's size where the record parser uses it as a sizing hint.
 */
#include "engine/xlsb/xlsb_reader.h"

#include "engine/xlsb/xlsb_parts.h"
#include "engine/xlsb/xlsb_records.h"

namespace oq::xlsb {

namespace {

using package::Part;

class BinaryParts final : public package::PartParsers {
 public:
  package::PartKind kind() const override { return package::PartKind::kBinary; }
  WorkbookListing workbook(const Part& part) const override {
    return part.read<RecordReader>([](RecordReader& records, std::size_t) { return parseWorkbook(records); });
  }
  cells::SharedStrings sharedStrings(const Part& part) const override {
    return part.read<RecordReader>(
        [](RecordReader& records, std::size_t size) { return parseSharedStrings(records, size); });
  }
  cells::Styles styles(const Part& part) const override {
    return part.read<RecordReader>([](RecordReader& records, std::size_t) { return parseStyles(records); });
  }
  std::unique_ptr<Worksheet> worksheet(const Part& part, std::shared_ptr<const cells::BookData> book,
                                       const std::atomic<bool>* cancel, BlockSink* blocks) const override {
    // The lambda captures by reference, so `book` is moved into parseWorksheet only from inside
    // it, when read calls it.
    return part.read<RecordReader>([&](RecordReader& records, std::size_t size) {
      return parseWorksheet(records, size, std::move(book), cancel, blocks);
    });
  }
};

}  // namespace

std::unique_ptr<Workbook> openXlsb(const std::string& path, const XlsbOptions& options) {
  // The path becomes the input's name, which messages show, and the second member is left null.
  return openXlsb(WorkbookInput{path, nullptr}, options);
}

std::unique_ptr<Workbook> openXlsb(const WorkbookInput& input, const XlsbOptions& options) {
  return package::openPackage(input, options, std::make_unique<BinaryParts>());
}

}  // namespace oq::xlsb
