#pragma once
// The record stream of a binary workbook part: each record is its type and its
// size as variable-length integers, then that many bytes. Every size is checked
// against what is left of the part before the record is taken, and every field
// against what is left of its record. Internal to the reader.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/byte_order.h"
#include "engine/byte_source.h"

namespace oq::xlsb {

class RecordReader {
 public:
  // Over a whole part in memory.
  RecordReader(std::string_view bytes, std::string_view part);
  // Over a part of `partSize` bytes (as its archive records it) read from
  // `source` in pieces of about `chunk` bytes. body() stays valid until next().
  RecordReader(ByteSource& source, std::size_t chunk, std::uint64_t partSize, std::string_view part);

  // Moves to the next record; false at the end of the part. Throws WorkbookError
  // when a header is malformed or a record runs past the end of the part.
  bool next() {
    // The common case: the whole record is already buffered.
    const auto* q = reinterpret_cast<const unsigned char*>(p_);
    const auto* e = reinterpret_cast<const unsigned char*>(end_);
    if (e - q >= 2 && q[0] < 0x80 && q[1] < 0x80 && q[1] <= e - q - 2) {
      type_ = q[0];
      body_ = std::string_view(p_ + 2, q[1]);
      at_ = p_;
      p_ += 2 + q[1];
      return true;
    }
    return nextSlow();
  }

  // The buffered bytes from the next record on, for a loop that takes the
  // simplest whole records itself; skipTo() then moves past those it took.
  const char* position() const { return p_; }
  const char* limit() const { return end_; }
  void skipTo(const char* p) { at_ = p_ = p; }

  std::uint32_t type() const { return type_; }
  std::string_view body() const { return body_; }
  std::string_view part() const { return part_; }
  // Offset of the current record's header in the part.
  std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(at_ - begin_); }

  // "damaged record in PART at byte N: WHAT", as a WorkbookError.
  [[noreturn]] void fail(std::string_view what) const;

 private:
  bool nextSlow();
  // Reads until `need` bytes are buffered from p_ on; false when the part ends first.
  bool fill(std::size_t need);

  const char* begin_ = nullptr;  // first buffered byte; offsets count from base_ before it
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  const char* at_ = nullptr;
  std::uint64_t base_ = 0;
  std::uint32_t type_ = 0;
  std::string_view body_;
  std::string_view part_;

  ByteSource* source_ = nullptr;
  std::uint64_t partSize_ = 0;
  std::size_t chunk_ = 0;
  bool exhausted_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

// The fields of one record, read in order. Each read checks what is left.
class Fields {
 public:
  Fields(const RecordReader& reader) : reader_(reader), p_(reader.body().data()), end_(p_ + reader.body().size()) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::uint8_t u8() {
    need(1);
    return static_cast<std::uint8_t>(*p_++);
  }
  std::uint16_t u16() {
    need(2);
    const std::uint16_t v = le16(p_);
    p_ += 2;
    return v;
  }
  std::uint32_t u32() {
    need(4);
    const std::uint32_t v = le32(p_);
    p_ += 4;
    return v;
  }
  double f64() {
    need(8);
    const double v = leDouble(p_);
    p_ += 8;
    return v;
  }
  // A string of UTF-16 code units behind their 32-bit count, appended as UTF-8.
  void wideString(std::string& out);
  // The same, where a count of 0xFFFFFFFF stands for no string.
  void nullableWideString(std::string& out);
  void skip(std::size_t n) {
    need(n);
    p_ += n;
  }

 private:
  void need(std::size_t n) const {
    if (n > left()) short_(n);
  }
  [[noreturn]] void short_(std::size_t n) const;

  const RecordReader& reader_;
  const char* p_;
  const char* end_;
};

}  // namespace oq::xlsb
