// The engine as the Python extension orlanthe_quovaris._engine. Paths come and
// go as bytes (the caller's os.fsencode), so that any name the system allows
// works; texts are str. Every call that reads or writes a workbook lets go of
// the interpreter lock, so that threads (a Dask worker's among them) convert
// side by side. The package's __init__.py gives it its Python face.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/export/conversion_options.h"
#include "engine/export/export_run.h"
#include "engine/export/folder_lock.h"
#include "engine/export/workbook_job.h"
#include "engine/workbook.h"

namespace py = pybind11;

namespace {

py::bytes asBytes(const std::string& s) { return py::bytes(s.data(), s.size()); }

py::list bytesList(const std::vector<std::string>& items) {
  py::list out;
  for (const std::string& s : items) out.append(asBytes(s));
  return out;
}

// One worksheet's rows as lists of texts, from row 1 to the used range's last
// row. Where the reader hands the sheet over in blocks only one block is held
// at a time; otherwise the sheet is read whole (held compactly by its reader).
class RowReader {
 public:
  RowReader(std::shared_ptr<oq::Workbook> book, std::size_t index) : book_(std::move(book)), index_(index) {}

  py::list next() {
    if (!started_) start();
    while (row_ > readTo_) {
      if (!more()) throw py::stop_iteration();
    }
    py::list out(static_cast<std::size_t>(columns_));
    texts_.clear();
    sheet_->appendRowTexts(row_, columns_, texts_, ends_);
    std::size_t from = 0;
    for (std::int32_t c = 0; c < columns_; ++c) {
      const std::size_t to = ends_[static_cast<std::size_t>(c)];
      PyObject* s = PyUnicode_DecodeUTF8(texts_.data() + from, static_cast<Py_ssize_t>(to - from), "replace");
      if (!s) throw py::error_already_set();
      PyList_SET_ITEM(out.ptr(), c, s);
      from = to;
    }
    ++row_;
    // A list of str cannot be part of a reference cycle, so the collector
    // need not look at it: with millions of rows kept (list(sheet.rows()),
    // a DataFrame) its passes over them would take longer than the reading.
    // Should a caller make one part of a cycle, that cycle is only never
    // freed; nothing it refers to is freed early.
    PyObject_GC_UnTrack(out.ptr());
    return out;
  }

  // The used range, once the iteration has ended.
  std::int32_t lastRow() const { return lastRow_; }
  std::int32_t lastColumn() const { return lastColumn_; }

 private:
  void start() {
    started_ = true;
    py::gil_scoped_release unlocked;
    blocks_ = book_->loadSheetInBlocks(index_);
    if (!blocks_) {
      sheet_ = book_->loadSheet(index_);
      lastRow_ = readTo_ = sheet_->lastRow();
      lastColumn_ = columns_ = sheet_->lastColumn();
      ended_ = true;
    }
  }

  // Reads the next block; false once the sheet's rows are all given.
  bool more() {
    if (ended_) return false;
    py::gil_scoped_release unlocked;
    std::unique_ptr<oq::Worksheet> block = blocks_->nextBlock();
    if (block) {
      // What the file declares is only a claim: the rows reach as far as
      // the cells read so far do.
      if (block->lastColumn() > columns_) columns_ = block->lastColumn();
      readTo_ = block->lastRow();
      sheet_ = std::move(block);
      return true;
    }
    std::int32_t lastRow = 0, lastColumn = 0;
    blocks_->end(lastRow, lastColumn);
    lastRow_ = lastRow;
    lastColumn_ = lastColumn;
    ended_ = true;
    blocks_.reset();
    if (lastColumn > columns_) columns_ = lastColumn;
    // Rows after the last block's are empty: the sheet's record reached them
    // with formatting alone.
    if (row_ <= lastRow) {
      if (!sheet_) {
        struct Empty final : oq::Worksheet {
          std::int32_t lastRow() const override { return 0; }
          std::int32_t lastColumn() const override { return 0; }
          void appendText(std::int32_t, std::int32_t, std::string&) const override {}
        };
        sheet_ = std::make_unique<Empty>();
      }
      readTo_ = lastRow;
      return true;
    }
    return false;
  }

  std::shared_ptr<oq::Workbook> book_;
  std::size_t index_;
  std::unique_ptr<oq::SheetInBlocks> blocks_;
  std::unique_ptr<oq::Worksheet> sheet_;
  bool started_ = false, ended_ = false;
  std::int32_t row_ = 1, readTo_ = 0, columns_ = 0;
  std::int32_t lastRow_ = 0, lastColumn_ = 0;
  std::string texts_;
  std::vector<std::size_t> ends_;
};

// A workbook's bytes handed over by Python (bytes, bytearray, memoryview, what a
// file object read), copied once: the readers keep them for as long as the
// workbook lives, on threads of their own, where a Python object could not be
// let go of without the interpreter lock.
std::shared_ptr<const std::string> copyBytes(const py::object& data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  std::shared_ptr<std::string> bytes;
  try {
    // The buffer stays exported meanwhile, so a bytearray cannot be resized under the copy.
    py::gil_scoped_release unlocked;
    bytes = std::make_shared<std::string>(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  } catch (...) {
    PyBuffer_Release(&view);
    throw;
  }
  PyBuffer_Release(&view);
  return bytes;
}

// An open workbook; closing is dropping the reader (iterators keep it alive).
class OpenBook {
 public:
  explicit OpenBook(const std::string& path) {
    py::gil_scoped_release unlocked;
    book_ = std::shared_ptr<oq::Workbook>(oq::openWorkbook(path));
  }
  OpenBook(std::shared_ptr<const std::string> bytes, const std::string& name) {
    py::gil_scoped_release unlocked;
    book_ = std::shared_ptr<oq::Workbook>(oq::openWorkbook(oq::WorkbookInput{name, std::move(bytes)}));
  }
  oq::Workbook& book() const {
    if (!book_) throw py::value_error("the workbook is closed");
    return *book_;
  }
  std::size_t sheetCount() const { return book().sheetCount(); }
  std::string sheetName(std::size_t i) const { return book().sheetName(i); }
  bool sheetHidden(std::size_t i) const { return book().sheetHidden(i); }
  std::pair<std::int32_t, std::int32_t> usedRange(std::size_t i) const {
    oq::Workbook& wb = book();
    py::gil_scoped_release unlocked;
    if (auto blocks = wb.loadSheetInBlocks(i)) {
      while (blocks->nextBlock()) {
      }
      std::int32_t lastRow = 0, lastColumn = 0;
      blocks->end(lastRow, lastColumn);
      return {lastRow, lastColumn};
    }
    auto sheet = wb.loadSheet(i);
    return {sheet->lastRow(), sheet->lastColumn()};
  }
  RowReader rows(std::size_t i) const {
    book();
    if (i >= book_->sheetCount()) throw py::index_error("no such sheet");
    return RowReader(book_, i);
  }
  void close() { book_.reset(); }

 private:
  std::shared_ptr<oq::Workbook> book_;
};

std::string mustBeBytes(const py::bytes& b) { return std::string(b); }

// Batches told to stop (by their run's name): each ends before its next
// workbook. A worker process serves many runs, so the names stay; they are few.
std::mutex stoppedMutex;
std::set<std::string> stoppedBatches;

bool batchStopped(const std::string& name) {
  std::lock_guard<std::mutex> lock(stoppedMutex);
  return stoppedBatches.count(name) != 0;
}

// A cluster task's workbooks arrive as one bytes object, "input\0output\0refusal\0"
// after one another: a list of tuples would cost the client a walk over every
// item when it sends the task, and this call a conversion of each.
std::vector<oq::PlannedFile> unpackPlanned(const std::string& packed) {
  std::vector<oq::PlannedFile> files;
  std::size_t at = 0;
  auto field = [&]() {
    const std::size_t end = packed.find('\0', at);
    if (end == std::string::npos) throw py::value_error("a packed batch ends inside a workbook's fields");
    std::string text = packed.substr(at, end - at);
    at = end + 1;
    return text;
  };
  while (at < packed.size()) {
    oq::PlannedFile f;
    f.input = field();
    f.output = field();
    f.refusal = field();
    files.push_back(std::move(f));
  }
  return files;
}

// The conversion options of convert() in the engine's terms; a wrong value is
// a ValueError saying which.
oq::ConversionOptions conversionOptions(std::int64_t headerRow, std::int64_t skipRows,
                                        const std::optional<std::vector<std::string>>& sheets, const std::string& empty,
                                        bool skipBlankRows, const std::string& format) {
  oq::ConversionOptions options;
  if (headerRow < 0 || headerRow > INT32_MAX)
    throw py::value_error("header_row must be a row number from 1, or 0 for no header row");
  if (skipRows < 0 || skipRows > INT32_MAX) throw py::value_error("skip_rows must be 0 or more");
  options.headerRow = static_cast<std::int32_t>(headerRow);
  options.skipRows = static_cast<std::int32_t>(skipRows);
  if (sheets) {
    for (const std::string& entry : *sheets)
      if (!entry.empty()) options.sheets.push_back(entry);
    if (options.sheets.empty()) throw py::value_error("sheets names no worksheet");
  }
  const auto emptyValues = oq::emptyValuesNamed(empty);
  if (!emptyValues) throw py::value_error("unknown empty '" + empty + "' (keep, omit or null)");
  options.empty = *emptyValues;
  options.skipBlankRows = skipBlankRows;
  const auto outputFormat = oq::outputFormatNamed(format);
  if (!outputFormat) throw py::value_error("unknown format '" + format + "' (yaml, json or jsonl)");
  options.format = *outputFormat;
  return options;
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The converter's engine; use the orlanthe_quovaris package instead.";

  py::register_exception<oq::WorkbookError>(m, "WorkbookError", PyExc_ValueError).doc() =
      "A workbook that cannot be opened, read or converted; str() is the reason, one line per failure.";

  m.def(
      "plan",
      [](const std::vector<py::bytes>& inputs, std::optional<py::bytes> outDir, const std::string& format) {
        std::vector<std::string> paths;
        for (const py::bytes& b : inputs) paths.push_back(mustBeBytes(b));
        std::optional<std::string> out;
        if (outDir) out = mustBeBytes(*outDir);
        const auto outputFormat = oq::outputFormatNamed(format);
        if (!outputFormat) throw py::value_error("unknown format '" + format + "' (yaml, json or jsonl)");
        const auto files = oq::planOutputs(paths, out ? &*out : nullptr, oq::outputExtension(*outputFormat));
        py::list result;
        for (const oq::PlannedFile& f : files)
          result.append(py::make_tuple(asBytes(f.input), asBytes(f.output), asBytes(f.refusal)));
        return result;
      },
      py::arg("inputs"), py::arg("out_dir"), py::arg("format") = "yaml");

  m.def(
      "convert_planned",
      [](const py::bytes& input, const py::bytes& output, const py::bytes& refusal, const std::string& mode,
         bool quoteTyped, bool wait, bool lock, const py::object& data, std::int64_t headerRow, std::int64_t skipRows,
         const std::optional<std::vector<std::string>>& sheets, const std::string& empty, bool skipBlankRows,
         const std::string& format) {
        const oq::ExportMode* exportMode = oq::exportModeNamed(mode);
        if (!exportMode) throw py::value_error("unknown mode '" + mode + "' (book, sheet, row or column)");
        const oq::PlannedFile file{input, output, refusal};
        oq::WorkbookJobOptions options;
        options.quoteTyped = quoteTyped;
        options.conversion = conversionOptions(headerRow, skipRows, sheets, empty, skipBlankRows, format);
        options.listWritten = true;
        options.waitForFolder = wait;
        options.lockFolder = lock;
        if (!data.is_none()) options.bytes = copyBytes(data);
        oq::WorkbookJobOutcome outcome;
        {
          py::gil_scoped_release unlocked;
          outcome = oq::convertPlannedFile(file, *exportMode, options);
        }
        return py::make_tuple(bytesList(outcome.written), bytesList(outcome.errors));
      },
      py::arg("input"), py::arg("output"), py::arg("refusal"), py::arg("mode"), py::arg("quote_typed"),
      py::arg("wait") = true, py::arg("lock") = true, py::arg("data") = py::none(), py::arg("header_row") = 1,
      py::arg("skip_rows") = 0, py::arg("sheets") = py::none(), py::arg("empty") = "keep",
      py::arg("skip_blank_rows") = false, py::arg("format") = "yaml",
      "Converts a planned workbook; `data`, where given, holds its bytes and `input` only names it.");

  // The workbooks of a cluster task one after the other without the
  // interpreter lock, so that a worker's own threads (its heartbeats among
  // them) are not held up and no Python runs between workbooks. The caller
  // holds the output folders for the whole run; a workbook waits only for
  // another run's hold.
  m.def(
      "convert_batch",
      [](const std::string& name, const py::bytes& packed, const std::string& mode, bool quoteTyped, bool listWritten,
         std::int64_t headerRow, std::int64_t skipRows, const std::optional<std::vector<std::string>>& sheets,
         const std::string& empty, bool skipBlankRows, const std::string& format) {
        const oq::ExportMode* exportMode = oq::exportModeNamed(mode);
        if (!exportMode) throw py::value_error("unknown mode '" + mode + "' (book, sheet, row or column)");
        const std::vector<oq::PlannedFile> files = unpackPlanned(mustBeBytes(packed));
        oq::WorkbookJobOptions options;
        options.quoteTyped = quoteTyped;
        options.conversion = conversionOptions(headerRow, skipRows, sheets, empty, skipBlankRows, format);
        options.listWritten = listWritten;
        options.waitForFolder = true;
        options.lockFolder = false;
        std::vector<oq::WorkbookJobOutcome> outcomes;
        {
          py::gil_scoped_release unlocked;
          outcomes.reserve(files.size());
          for (const oq::PlannedFile& file : files) {
            if (batchStopped(name)) break;
            outcomes.push_back(oq::convertPlannedFile(file, *exportMode, options));
          }
        }
        py::list counts;
        py::dict errors, written;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
          counts.append(outcomes[i].filesWritten);
          if (!outcomes[i].errors.empty()) errors[py::int_(i)] = bytesList(outcomes[i].errors);
          if (!outcomes[i].written.empty()) written[py::int_(i)] = bytesList(outcomes[i].written);
        }
        return py::make_tuple(counts, errors, written);
      },
      py::arg("name"), py::arg("packed"), py::arg("mode"), py::arg("quote_typed"), py::arg("list_written"),
      py::arg("header_row") = 1, py::arg("skip_rows") = 0, py::arg("sheets") = py::none(), py::arg("empty") = "keep",
      py::arg("skip_blank_rows") = false, py::arg("format") = "yaml",
      "Converts packed planned workbooks in order until the batch `name` is stopped: (files written by each "
      "workbook converted, {position: error lines}, {position: files written when listed}).");

  m.def(
      "stop_batch",
      [](const std::string& name) {
        std::lock_guard<std::mutex> lock(stoppedMutex);
        stoppedBatches.insert(name);
      },
      py::arg("name"), "Batches of this name convert no further workbook.");

  py::class_<oq::FolderLock>(m, "FolderLock").def("release", &oq::FolderLock::release);
  m.def(
      "lock_folder",
      [](const py::bytes& folder) -> std::optional<oq::FolderLock> {
        oq::FolderLock::Options options;
        options.wait = false;
        oq::FolderLock lock(mustBeBytes(folder), options);
        if (lock.status() == oq::FolderLock::Status::Busy) return std::nullopt;
        return lock;
      },
      py::arg("folder"), "Holds the output folder for this process until release(); None while another run holds it.");

  m.def(
      "output_folder_problem",
      [](const py::bytes& folder) -> std::optional<std::string> {
        const char* problem = oq::outputFolderProblem(folder);
        if (!problem) return std::nullopt;
        return std::string(problem);
      },
      py::arg("folder"));

  py::class_<RowReader>(m, "RowReader")
      .def("__iter__", [](RowReader& r) -> RowReader& { return r; })
      .def("__next__", &RowReader::next)
      .def_property_readonly("last_row", &RowReader::lastRow)
      .def_property_readonly("last_column", &RowReader::lastColumn);

  py::class_<OpenBook>(m, "OpenBook")
      .def(py::init([](const py::bytes& path) { return std::make_unique<OpenBook>(mustBeBytes(path)); }),
           py::arg("path"))
      .def_static(
          "from_bytes",
          [](const py::object& data, const std::string& name) {
            return std::make_unique<OpenBook>(copyBytes(data), name);
          },
          py::arg("data"), py::arg("name"), "A workbook from its bytes (any buffer); `name` names it in messages.")
      .def("sheet_count", &OpenBook::sheetCount)
      .def("sheet_name", &OpenBook::sheetName)
      .def("sheet_hidden", &OpenBook::sheetHidden)
      .def("used_range", &OpenBook::usedRange)
      .def("rows", &OpenBook::rows, py::keep_alive<0, 1>())
      .def("close", &OpenBook::close);
}
