// The engine as the Python extension orlanthe_quovaris._engine. Paths come and
// go as bytes (the caller's os.fsencode), so that any name the system allows
// works; texts are str. Every call that reads or writes a workbook lets go of
// the interpreter lock, so that threads (a Dask worker's among them) convert
// side by side. The package's __init__.py gives it its Python face.
// Typed values become Python's own objects (int, float, datetime...) and
// DataFrame columns become numpy arrays here, so that no Python loop runs a cell.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
// After Python.h, which pybind11 brings.
#include <datetime.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/export/conversion_options.h"
#include "engine/export/export_run.h"
#include "engine/export/folder_lock.h"
#include "engine/export/workbook_job.h"
#include "engine/export/yaml_text.h"
#include "engine/numfmt/calendar.h"
#include "engine/workbook.h"

namespace py = pybind11;

namespace {

py::bytes asBytes(const std::string& s) { return py::bytes(s.data(), s.size()); }

py::list bytesList(const std::vector<std::string>& items) {
  py::list out;
  for (const std::string& s : items) out.append(asBytes(s));
  return out;
}

// One worksheet's rows from row 1 to the used range's last row. Where the
// reader hands the sheet over in blocks only one block is held at a time;
// otherwise the sheet is read whole (held compactly by its reader).
class RowSource {
 public:
  RowSource(std::shared_ptr<oq::Workbook> book, std::size_t index) : book_(std::move(book)), index_(index) {}

  // The next row: the sheet holding it, its number and the columns the rows
  // reach so far; false once every row is given.
  bool next(const oq::Worksheet*& sheet, std::int32_t& row, std::int32_t& columns) {
    if (!started_) start();
    while (row_ > readTo_) {
      if (!more()) return false;
    }
    sheet = sheet_.get();
    row = row_++;
    columns = columns_;
    return true;
  }

  // The used range, once every row is given.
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

// What a row gives for each cell.
enum class Values { kText, kTyped, kBoth };

Values valuesNamed(const std::string& name, bool both) {
  if (name == "text") return Values::kText;
  if (name == "typed") return Values::kTyped;
  if (both && name == "both") return Values::kBoth;
  throw py::value_error("values must be " +
                        std::string(both ? "\"text\", \"typed\" or \"both\"" : "\"text\" or \"typed\"") + ", not \"" +
                        name + "\"");
}

// The class orlanthe_quovaris.CellError, which the package hands over as it is imported.
py::object& cellErrorClass() {
  static py::object* cls = new py::object();  // never freed: outlives the interpreter's teardown order
  return *cls;
}

PyObject* newRef(PyObject* o) {
  if (!o) throw py::error_already_set();
  return o;
}

PyObject* textObject(std::string_view s) {
  return newRef(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

constexpr double kLargestExactInteger = 9007199254740992.0;  // 2**53

bool isExactInteger(double v) { return v == std::trunc(v) && std::fabs(v) <= kLargestExactInteger; }

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// A typed value as the Python object rows(values="typed") gives for it (a new reference).
PyObject* valueObject(const oq::CellValue& v) {
  using oq::ValueType;
  switch (v.type) {
    case ValueType::kEmpty: Py_RETURN_NONE;
    case ValueType::kNumber:
      if (isExactInteger(v.number)) return newRef(PyLong_FromLongLong(static_cast<long long>(v.number)));
      return newRef(PyFloat_FromDouble(v.number));
    case ValueType::kText: return textObject(v.text);
    case ValueType::kBool: return newRef(PyBool_FromLong(v.boolean));
    case ValueType::kError: {
      py::object code = py::reinterpret_steal<py::object>(textObject(v.text));
      // Without the package (the extension imported alone) the code is all there is.
      if (!cellErrorClass()) return code.release().ptr();
      return cellErrorClass()(code).release().ptr();
    }
    case ValueType::kDate:
    case ValueType::kDateTime: {
      const std::int64_t day = floorDiv(v.millis, oq::kMillisPerDay);
      const std::int64_t inDay = v.millis - day * oq::kMillisPerDay;
      const auto d = oq::numfmt::detail::civilFromDays(day);
      if (v.type == ValueType::kDate) return newRef(PyDate_FromDate(d.year, d.month, d.day));
      return newRef(PyDateTime_FromDateAndTime(
          d.year, d.month, d.day, static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
          static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000) * 1000));
    }
    case ValueType::kTime:
      return newRef(PyTime_FromTime(static_cast<int>(v.millis / 3600000), static_cast<int>(v.millis / 60000 % 60),
                                    static_cast<int>(v.millis / 1000 % 60), static_cast<int>(v.millis % 1000) * 1000));
    case ValueType::kDuration: {
      const std::int64_t days = floorDiv(v.millis, oq::kMillisPerDay);
      const std::int64_t rest = v.millis - days * oq::kMillisPerDay;
      return newRef(
          PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(rest / 1000), static_cast<int>(rest % 1000) * 1000));
    }
  }
  Py_RETURN_NONE;
}

// The rows as lists: of texts, of typed values, or of (text, value) pairs.
class RowReader {
 public:
  RowReader(std::shared_ptr<oq::Workbook> book, std::size_t index, Values values)
      : source_(std::move(book), index), values_(values) {}

  py::list next() {
    const oq::Worksheet* sheet = nullptr;
    std::int32_t row = 0, columns = 0;
    if (!source_.next(sheet, row, columns)) throw py::stop_iteration();
    const auto count = static_cast<std::size_t>(columns);
    py::list out(count);
    if (values_ != Values::kTyped) {
      texts_.clear();
      sheet->appendRowTexts(row, columns, texts_, ends_);
    }
    if (values_ != Values::kText) sheet->rowValues(row, columns, values_of_, valueTexts_);
    std::size_t from = 0;
    for (std::size_t c = 0; c < count; ++c) {
      PyObject* item;
      if (values_ == Values::kTyped) {
        item = valueObject(values_of_[c]);
      } else {
        const std::size_t to = ends_[c];
        item = textObject(std::string_view(texts_).substr(from, to - from));
        from = to;
        if (values_ == Values::kBoth) {
          PyObject* value = valueObject(values_of_[c]);
          PyObject* pair = PyTuple_New(2);
          if (!pair) {
            Py_DECREF(item);
            Py_DECREF(value);
            throw py::error_already_set();
          }
          PyTuple_SET_ITEM(pair, 0, item);
          PyTuple_SET_ITEM(pair, 1, value);
          item = pair;
        }
      }
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(c), item);
    }
    // A list of str cannot be part of a reference cycle, so the collector
    // need not look at it: with millions of rows kept (list(sheet.rows()),
    // a DataFrame) its passes over them would take longer than the reading.
    // Should a caller make one part of a cycle, that cycle is only never
    // freed; nothing it refers to is freed early. Typed values hold objects
    // of the caller's (CellError), so their lists stay tracked.
    if (values_ == Values::kText) PyObject_GC_UnTrack(out.ptr());
    return out;
  }

  std::int32_t lastRow() const { return source_.lastRow(); }
  std::int32_t lastColumn() const { return source_.lastColumn(); }

 private:
  RowSource source_;
  Values values_;
  std::string texts_, valueTexts_;
  std::vector<std::size_t> ends_;
  std::vector<oq::CellValue> values_of_;
};

struct FrameOptions {
  std::int64_t header = 0;  // the row after the skipped ones holding the names; -1: none
  std::int64_t skipRows = 0;
  std::int64_t nrows = -1;  // -1: every row
  Values values = Values::kTyped;
  bool select = false;             // keep only the columns below
  std::set<std::int64_t> columns;  // by position, from 0
  std::set<std::string> names;     // by name
};

// One column of a DataFrame being built: its cells as they come, made into one
// numpy array at the end by the kinds of value it holds. Texts become str at
// once (their views last only as long as the block read); numbers, booleans
// and points in time stay as they are until the column's dtype is known.
// The str objects of a frame's texts, by their content: a sheet's texts repeat
// (a column of categories, a shared string met a thousand times), and one
// object serves them all. Holds a reference to each; keys are the objects'
// own UTF-8 bytes. Short texts only, and a bounded number of them, so that a
// column of distinct ids costs only the look-ups.
class TextObjects {
 public:
  TextObjects() = default;
  TextObjects(const TextObjects&) = delete;
  TextObjects& operator=(const TextObjects&) = delete;
  ~TextObjects() {
    for (auto& [text, object] : objects_) Py_DECREF(object);
  }
  // A new reference.
  PyObject* get(std::string_view text) {
    if (text.size() > kLongest) return textObject(text);
    if (auto it = objects_.find(text); it != objects_.end()) {
      Py_INCREF(it->second);
      return it->second;
    }
    PyObject* o = textObject(text);
    if (objects_.size() >= kMost || !PyUnicode_IS_ASCII(o)) return o;
    // The key lies in the object itself, which the table keeps alive.
    const std::string_view key(static_cast<const char*>(PyUnicode_DATA(o)), text.size());
    objects_.emplace(key, o);
    Py_INCREF(o);
    return o;
  }

 private:
  static constexpr std::size_t kLongest = 64;
  static constexpr std::size_t kMost = std::size_t{1} << 16;
  std::unordered_map<std::string_view, PyObject*> objects_;
};

class FrameColumn {
 public:
  FrameColumn() = default;
  FrameColumn(const FrameColumn&) = delete;
  FrameColumn& operator=(const FrameColumn&) = delete;
  FrameColumn(FrameColumn&& o) noexcept : slots_(std::move(o.slots_)), seen_(o.seen_), integral_(o.integral_) {
    o.slots_.clear();
  }
  ~FrameColumn() {
    for (Slot& s : slots_)
      if (holdsObject(s)) Py_XDECREF(s.object);
  }

  void addEmpty(std::size_t count = 1) {
    seen_ |= bit(oq::ValueType::kEmpty);
    slots_.resize(slots_.size() + count, Slot{oq::ValueType::kEmpty, {0}});
  }
  void add(const oq::CellValue& v, TextObjects& texts) {
    Slot s{v.type, {0}};
    switch (v.type) {
      case oq::ValueType::kEmpty: break;
      case oq::ValueType::kNumber:
        s.number = v.number;
        integral_ = integral_ && isExactInteger(v.number);
        break;
      case oq::ValueType::kBool: s.millis = v.boolean; break;
      case oq::ValueType::kDate:
      case oq::ValueType::kDateTime:
      case oq::ValueType::kDuration: s.millis = v.millis; break;
      case oq::ValueType::kText: s.object = texts.get(v.text); break;
      case oq::ValueType::kError:
      case oq::ValueType::kTime: s.object = valueObject(v); break;
    }
    seen_ |= bit(v.type);
    slots_.push_back(s);
  }
  void addText(std::string_view text, TextObjects& texts) {
    seen_ |= bit(oq::ValueType::kText);
    slots_.push_back(Slot{oq::ValueType::kText, {0}});
    slots_.back().object = texts.get(text);
  }

  // The column as one array of `rows` rows (those it lacks empty).
  py::array array(std::size_t rows) {
    if (slots_.size() < rows) addEmpty(rows - slots_.size());
    const unsigned values = seen_ & ~bit(oq::ValueType::kEmpty);
    const bool empties = (seen_ & bit(oq::ValueType::kEmpty)) != 0;
    if (values == 0 || values == bit(oq::ValueType::kNumber)) {
      if (values != 0 && !empties && integral_) {
        return filled<std::int64_t>("int64", rows, [](const Slot& s) { return static_cast<std::int64_t>(s.number); });
      }
      return filled<double>("float64", rows,
                            [](const Slot& s) { return s.type == oq::ValueType::kEmpty ? std::nan("") : s.number; });
    }
    if (values == bit(oq::ValueType::kBool) && !empties)
      return filled<bool>("bool", rows, [](const Slot& s) { return s.millis != 0; });
    constexpr std::int64_t kNaT = INT64_MIN;
    // Nanoseconds from 1970 in 64 bits: about 1677 to 2262.
    constexpr std::int64_t kNanosecondReach = INT64_MAX / 1000000;
    auto nanoseconds = [&](const Slot& s) { return s.type == oq::ValueType::kEmpty ? kNaT : s.millis * 1000000; };
    auto withinReach = [&] {
      for (const Slot& s : slots_)
        if (s.type != oq::ValueType::kEmpty && (s.millis > kNanosecondReach || s.millis < -kNanosecondReach))
          return false;
      return true;
    };
    const unsigned dates = bit(oq::ValueType::kDate) | bit(oq::ValueType::kDateTime);
    if ((values & ~dates) == 0 && withinReach()) return filled<std::int64_t>("datetime64[ns]", rows, nanoseconds);
    if (values == bit(oq::ValueType::kDuration) && withinReach())
      return filled<std::int64_t>("timedelta64[ns]", rows, nanoseconds);
    // Texts, mixed kinds and what numpy cannot hold: the objects rows() gives.
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
    auto** at = static_cast<PyObject**>(out.mutable_data());
    for (std::size_t i = 0; i < rows; ++i) {
      Slot& s = slots_[i];
      PyObject* o;
      if (holdsObject(s)) {
        o = s.object;
        s.object = nullptr;
        s.type = oq::ValueType::kEmpty;
      } else {
        oq::CellValue v;
        v.type = s.type;
        v.number = s.number;
        v.millis = s.millis;
        v.boolean = s.millis != 0;
        o = valueObject(v);
      }
      Py_XDECREF(at[i]);
      at[i] = o;
    }
    return out;
  }

 private:
  struct Slot {
    oq::ValueType type;
    union {
      double number;
      std::int64_t millis;  // a boolean too
      PyObject* object;     // owned
    };
  };
  static unsigned bit(oq::ValueType t) { return 1u << static_cast<unsigned>(t); }
  static bool holdsObject(const Slot& s) {
    return s.type == oq::ValueType::kText || s.type == oq::ValueType::kError || s.type == oq::ValueType::kTime;
  }
  template <class T, class F>
  py::array filled(const char* dtype, std::size_t rows, F value) const {
    py::array out(py::dtype(dtype), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
    T* at = static_cast<T*>(out.mutable_data());
    for (std::size_t i = 0; i < rows; ++i) at[i] = value(slots_[i]);
    return out;
  }

  std::vector<Slot> slots_;
  unsigned seen_ = 0;
  bool integral_ = true;
};

// The column names and arrays of a sheet's DataFrame, column by column.
py::tuple buildFrame(RowSource& source, const FrameOptions& o) {
  std::int64_t skip = o.skipRows + std::max<std::int64_t>(o.header, 0);
  bool headerRead = o.header < 0;
  std::vector<std::string> header;  // the header row's texts
  std::vector<std::string> names;   // every column's, made unique as the YAML keys are
  TextObjects textObjects;          // before the columns: they hold its objects too
  std::vector<FrameColumn> columns;
  std::vector<bool> kept;
  std::size_t rows = 0;
  std::string texts;
  std::vector<std::size_t> ends;
  std::vector<oq::CellValue> values;
  // Names and columns for the first `count` columns: a name once given stays,
  // as uniqueKeys names a column by those before it alone.
  auto widen = [&](std::size_t count) {
    if (count <= columns.size()) return;
    std::vector<std::string> texts = header;
    texts.resize(std::max(count, texts.size()));
    names = oq::uniqueKeys(std::move(texts));
    while (columns.size() < count) {
      const std::size_t c = columns.size();
      kept.push_back(!o.select || o.columns.count(static_cast<std::int64_t>(c)) || o.names.count(names[c]));
      columns.emplace_back();
      if (kept.back() && rows) columns.back().addEmpty(rows);
    }
  };
  const oq::Worksheet* sheet = nullptr;
  std::int32_t row = 0, width = 0;
  while ((!headerRead || o.nrows < 0 || static_cast<std::int64_t>(rows) < o.nrows) && source.next(sheet, row, width)) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (!headerRead) {
      texts.clear();
      sheet->appendRowTexts(row, width, texts, ends);
      std::size_t from = 0;
      for (std::size_t to : ends) {
        header.emplace_back(texts, from, to - from);
        from = to;
      }
      headerRead = true;
      widen(header.size());
      continue;
    }
    widen(static_cast<std::size_t>(width));
    if (o.values == Values::kText) {
      texts.clear();
      sheet->appendRowTexts(row, width, texts, ends);
      std::size_t from = 0;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::size_t to = c < ends.size() ? ends[c] : from;
        if (kept[c]) columns[c].addText(std::string_view(texts).substr(from, to - from), textObjects);
        from = to;
      }
    } else {
      sheet->rowValues(row, width, values, texts);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!kept[c]) continue;
        if (c < values.size())
          columns[c].add(values[c], textObjects);
        else
          columns[c].addEmpty();
      }
    }
    ++rows;
  }
  if (!headerRead) return py::make_tuple(py::list(), py::list());
  if (o.select) {
    for (std::int64_t c : o.columns)
      if (c < 0 || static_cast<std::size_t>(c) >= columns.size())
        throw py::value_error("usecols: the sheet has no column " + std::to_string(c) + " (it has " +
                              std::to_string(columns.size()) + ")");
    for (const std::string& name : o.names)
      if (std::find(names.begin(), names.end(), name) == names.end())
        throw py::value_error("usecols: the sheet has no column named '" + name + "'");
  }
  py::list outNames, outArrays;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!kept[c]) continue;
    outNames.append(py::str(names[c]));
    outArrays.append(columns[c].array(rows));
  }
  return py::make_tuple(outNames, outArrays);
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
  RowReader rows(std::size_t i, const std::string& values) const {
    book();
    if (!book_->hasSheet(i)) throw py::index_error("no such sheet");
    return RowReader(book_, i, valuesNamed(values, true));
  }
  py::tuple frame(std::size_t i, const FrameOptions& options) const {
    book();
    if (!book_->hasSheet(i)) throw py::index_error("no such sheet");
    RowSource source(book_, i);
    return buildFrame(source, options);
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

// The job options of the conversion bindings from their keyword arguments:
// each keyword once, beside its default (the value it starts with here), so
// that an option is added in this one place. A keyword not listed is a
// TypeError, as in any Python call; a wrong value a ValueError saying which.
oq::WorkbookJobOptions jobOptions(const py::kwargs& kwargs) {
  std::int64_t headerRow = 1, skipRows = 0;
  std::optional<std::vector<std::string>> sheets;
  std::string empty = "keep", format = "yaml";
  bool skipBlankRows = false, skipHidden = false, fillMerged = false;
  std::string values = "text";
  const std::map<std::string, std::function<void(const py::handle&)>, std::less<>> keywords = {
      {"header_row", [&](const py::handle& v) { headerRow = v.cast<std::int64_t>(); }},
      {"skip_rows", [&](const py::handle& v) { skipRows = v.cast<std::int64_t>(); }},
      {"sheets", [&](const py::handle& v) { sheets = v.cast<std::optional<std::vector<std::string>>>(); }},
      {"empty", [&](const py::handle& v) { empty = v.cast<std::string>(); }},
      {"skip_blank_rows", [&](const py::handle& v) { skipBlankRows = v.cast<bool>(); }},
      {"format", [&](const py::handle& v) { format = v.cast<std::string>(); }},
      // The sheets' layout: hidden parts left out, merged areas filled.
      {"skip_hidden", [&](const py::handle& v) { skipHidden = v.cast<bool>(); }},
      {"fill_merged", [&](const py::handle& v) { fillMerged = v.cast<bool>(); }},
      // What a cell gives: its displayed text, or its value typed.
      {"values", [&](const py::handle& v) { values = v.cast<std::string>(); }},
  };
  for (const auto& [key, value] : kwargs) {
    const std::string name = py::str(key);
    const auto it = keywords.find(name);
    if (it == keywords.end()) throw py::type_error("unexpected keyword argument '" + name + "'");
    try {
      it->second(value);
    } catch (const py::cast_error&) {
      throw py::type_error("the keyword argument '" + name + "' has the wrong type (" +
                           std::string(py::str(py::type::of(value).attr("__name__"))) + ")");
    }
  }

  oq::WorkbookJobOptions job;
  oq::ConversionOptions& options = job.conversion;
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
  job.skipHidden = skipHidden;
  job.fillMerged = fillMerged;
  if (values != "text" && values != "typed") throw py::value_error("unknown values '" + values + "' (text or typed)");
  job.typedValues = values == "typed";
  return job;
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The converter's engine; use the orlanthe_quovaris package instead.";
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) throw py::error_already_set();

  m.def(
      "set_cell_error_class", [](py::object cls) { cellErrorClass() = std::move(cls); }, py::arg("cls"),
      "The class whose instances stand for error cells in typed values.");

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
         bool quoteTyped, bool wait, bool lock, const py::object& data, const py::kwargs& kwargs) {
        const oq::ExportMode* exportMode = oq::exportModeNamed(mode);
        if (!exportMode) throw py::value_error("unknown mode '" + mode + "' (book, sheet, row or column)");
        const oq::PlannedFile file{input, output, refusal};
        oq::WorkbookJobOptions options = jobOptions(kwargs);
        options.quoteTyped = quoteTyped;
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
      py::arg("wait") = true, py::arg("lock") = true, py::arg("data") = py::none(),
      "Converts a planned workbook; `data`, where given, holds its bytes and `input` only names it. The "
      "conversion options are keyword arguments, as convert() names them.");

  // The workbooks of a cluster task one after the other without the
  // interpreter lock, so that a worker's own threads (its heartbeats among
  // them) are not held up and no Python runs between workbooks. The caller
  // holds the output folders for the whole run; a workbook waits only for
  // another run's hold.
  m.def(
      "convert_batch",
      [](const std::string& name, const py::bytes& packed, const std::string& mode, bool quoteTyped, bool listWritten,
         const py::kwargs& kwargs) {
        const oq::ExportMode* exportMode = oq::exportModeNamed(mode);
        if (!exportMode) throw py::value_error("unknown mode '" + mode + "' (book, sheet, row or column)");
        const std::vector<oq::PlannedFile> files = unpackPlanned(mustBeBytes(packed));
        oq::WorkbookJobOptions options = jobOptions(kwargs);
        options.quoteTyped = quoteTyped;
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
      .def("rows", &OpenBook::rows, py::arg("index"), py::arg("values") = "text", py::keep_alive<0, 1>())
      .def(
          "frame",
          [](const OpenBook& book, std::size_t index, std::int64_t header, std::int64_t skipRows, std::int64_t nrows,
             std::optional<std::vector<std::int64_t>> columns, std::optional<std::vector<std::string>> names,
             const std::string& values) {
            FrameOptions options;
            options.header = header;
            options.skipRows = skipRows;
            options.nrows = nrows;
            options.values = valuesNamed(values, false);
            if (columns) options.columns = std::set<std::int64_t>(columns->begin(), columns->end());
            if (names) options.names = std::set<std::string>(names->begin(), names->end());
            options.select = columns.has_value() || names.has_value();
            return book.frame(index, options);
          },
          py::arg("index"), py::arg("header"), py::arg("skip_rows"), py::arg("nrows"), py::arg("columns"),
          py::arg("names"), py::arg("values"))
      .def("close", &OpenBook::close);
}
