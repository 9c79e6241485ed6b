/*
 * Reads a part's binary record stream, either from bytes already in memory or from a ByteSource
 * through a buffer that slides and grows. nextSlow decodes each header, a type of one or two
 * seven-bit groups and a size of up to four, and exposes the body until the next call. Fields
 * reads that body, checks string counts against the bytes left and reports a shortfall through
 * fail, which names the part and the byte offset.
 */
#include "engine/xlsb/xlsb_records.h"

#include <algorithm>

#include "engine/unicode.h"
#include "engine/workbook.h"

namespace oq::xlsb {

// The whole part is the window, and with exhausted_ set, fill never asks for more.
RecordReader::RecordReader(std::string_view bytes, std::string_view part)
    : begin_(bytes.data()),
      p_(bytes.data()),
      end_(bytes.data() + bytes.size()),
      at_(bytes.data()),
      part_(part),
      partSize_(bytes.size()),
      exhausted_(true) {}

// A chunk under 64 bytes is raised to 64, and the buffer starts empty at one chunk.
RecordReader::RecordReader(ByteSource& source, std::size_t chunk, std::uint64_t partSize, std::string_view part)
    : part_(part), source_(&source), partSize_(partSize), chunk_(std::max<std::size_t>(chunk, 64)) {
  capacity_ = chunk_;
  buffer_.reset(new char[capacity_]);
  begin_ = p_ = end_ = at_ = buffer_.get();
}

void RecordReader::fail(std::string_view what) const {
  throw WorkbookError("damaged record in " + std::string(part_) + " at byte " + std::to_string(offset()) + ": " +
                      std::string(what));
}

bool RecordReader::fill(std::size_t need) {
  if (static_cast<std::size_t>(end_ - p_) >= need) return true;
  if (!source_ || exhausted_) return false;
  // Keep what is left of the current record at the front of the buffer.
  const std::size_t kept = static_cast<std::size_t>(end_ - p_);
  // base_ gathers the bytes dropped from the front, so positions keep counting from the part's
  // start.
  base_ += static_cast<std::uint64_t>(p_ - begin_);
  std::memmove(buffer_.get(), p_, kept);
  begin_ = p_ = at_ = buffer_.get();
  end_ = p_ + kept;
  while (static_cast<std::size_t>(end_ - p_) < need && !exhausted_) {
    std::size_t have = static_cast<std::size_t>(end_ - begin_);
    // Example: with a chunk and capacity of 64, once 33 bytes are held fewer than 32 are free, so
    // the buffer grows to max(128, 33 + 64) = 128.
    if (capacity_ - have < chunk_ / 2) {
      // A record larger than the buffer: grow as its bytes arrive, never on its
      // claim alone, so a crafted size costs no more memory than the part holds.
      std::size_t grown = std::max(capacity_ * 2, have + chunk_);
      std::unique_ptr<char[]> bigger(new char[grown]);
      std::memcpy(bigger.get(), begin_, have);
      buffer_ = std::move(bigger);
      capacity_ = grown;
      begin_ = p_ = at_ = buffer_.get();
      end_ = begin_ + have;
    }
    std::size_t n = source_->read(buffer_.get() + have, capacity_ - have);
    if (n == 0) exhausted_ = true;
    end_ += n;
  }
  return static_cast<std::size_t>(end_ - p_) >= need;
}

bool RecordReader::nextSlow() {
  at_ = p_;
  if (p_ == end_ && !fill(1)) return false;
  // The type: one or two bytes of seven bits each.
  std::size_t typeBytes = 0;
  std::uint32_t type = 0;
  for (;;) {
    if (!fill(typeBytes + 1)) fail("the part ends inside a record header");
    auto b = static_cast<unsigned char>(p_[typeBytes]);
    // Example: bytes 0x81 then 0x01 give 1 + (1 << 7) = 129, the BrtBeginSheet type.
    type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * typeBytes);
    ++typeBytes;
    if (!(b & 0x80)) break;
    if (typeBytes == 2) fail("a record type longer than two bytes");
  }
  // The size: one to four bytes of seven bits each.
  std::size_t sizeBytes = 0;
  std::uint32_t size = 0;
  for (;;) {
    if (!fill(typeBytes + sizeBytes + 1)) fail("the part ends inside a record header");
    auto b = static_cast<unsigned char>(p_[typeBytes + sizeBytes]);
    size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * sizeBytes);
    ++sizeBytes;
    if (!(b & 0x80)) break;
    if (sizeBytes == 4) fail("a record size longer than four bytes");
  }
  const std::size_t header = typeBytes + sizeBytes;
  const std::uint64_t from = offset() + header;
  // A size beyond the part is rejected before fill reads toward it, so memory stays bounded by the
  // part.
  if (size > partSize_ || from + size > partSize_ || !fill(header + size))
    fail("record " + std::to_string(type) + " of " + std::to_string(size) + " bytes runs past the end of the part");
  type_ = type;
  // body_ points into the buffer, so it stays valid only until a later fill moves or replaces the
  // bytes.
  body_ = std::string_view(p_ + header, size);
  p_ += header + size;
  return true;
}

void Fields::short_(std::size_t n) const {
  reader_.fail("record " + std::to_string(reader_.type()) + " is too short (" + std::to_string(n) +
               " more bytes wanted, " + std::to_string(left()) + " left)");
}

void Fields::wideString(std::string& out) {
  std::uint32_t count = u32();
  // Comparing against half the bytes left keeps count * 2 from overflowing where size_t has 32
  // bits.
  if (count > left() / 2) short_(static_cast<std::size_t>(count) * 2);
  appendUtf16(p_, count, out);
  p_ += static_cast<std::size_t>(count) * 2;
}

void Fields::nullableWideString(std::string& out) {
  std::uint32_t count = u32();
  // 0xFFFFFFFF marks a null string, and `out` is left as it was.
  if (count == 0xFFFFFFFF) return;
  if (count > left() / 2) short_(static_cast<std::size_t>(count) * 2);
  appendUtf16(p_, count, out);
  p_ += static_cast<std::size_t>(count) * 2;
}

}  // namespace oq::xlsb
