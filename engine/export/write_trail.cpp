#include "engine/export/write_trail.h"

#include <cstring>

namespace oq {

namespace {
// A large piece (a block of rows) goes to the file as it is: copying it into
// the buffer first would cost as much again.
constexpr std::size_t kDirect = 64 * 1024;
}  // namespace

void WriteTrail::restart() {
  taken_ = lineStart_ = 0;
  lineFirst_ = 0;
  last_ = failed_ = LayoutPiece::kDocumentStart;
}

bool WriteTrail::flush(OutputFile& file) {
  if (file.buffer().empty()) return true;
  held_.clear();
  held_.swap(file.buffer());
  const bool ok = handOver(file, held_);
  // The file gets its buffer's memory back, for the next bytes.
  held_.clear();
  held_.swap(file.buffer());
  return ok;
}

bool WriteTrail::write(OutputFile& file, std::string_view text) {
  if (text.size() < kDirect) {
    file.buffer() += text;
    return flushIfFull(file);
  }
  return flush(file) && handOver(file, text);
}

bool WriteTrail::close(OutputFile& file) {
  if (!flush(file)) {
    file.discard();
    return false;
  }
  if (file.close()) return true;
  failed_ = last_;
  return false;
}

bool WriteTrail::truncate(OutputFile& file, std::uint64_t size) {
  if (!file.truncate(size)) {
    failed_ = last_;
    return false;
  }
  if (size < taken_) {
    taken_ = lineStart_ = size;
    lineFirst_ = 0;
  }
  return true;
}

bool WriteTrail::handOver(OutputFile& file, std::string_view text) {
  const std::uint64_t before = file.size();
  if (file.write(text) && file.flush()) {
    follow(text);
    return true;
  }
  // A failed write leaves nothing buffered: the file holds what it took.
  const std::uint64_t took = file.size() > before ? file.size() - before : 0;
  if (took >= text.size()) {
    follow(text);
    failed_ = last_;
  } else {
    const auto i = static_cast<std::size_t>(took);
    advance(text.substr(0, i));
    failed_ = pieceAt(text, i);
  }
  return false;
}

void WriteTrail::follow(std::string_view text) {
  if (text.empty()) return;
  advance(text.substr(0, text.size() - 1));
  last_ = pieceAt(text, text.size() - 1);
  advance(text.substr(text.size() - 1));
}

void WriteTrail::advance(std::string_view text) {
  if (text.empty()) return;
  if (const void* end = ::memrchr(text.data(), '\n', text.size())) {
    const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
    lineStart_ = taken_ + next;
    lineFirst_ = next < text.size() ? text[next] : 0;
  } else if (taken_ == lineStart_) {
    lineFirst_ = text[0];
  }
  taken_ += text.size();
}

// Every line but the first opens with the piece that wrote it: an item marker
// ("-  ", then the item's first key line), the indentation of a further key
// line (or of an explicit key's value), or the CR LF of an empty line.
LayoutPiece WriteTrail::pieceAt(std::string_view text, std::size_t i) const {
  if (lineStart_ == 0) return LayoutPiece::kDocumentStart;
  const std::uint64_t column = taken_ - lineStart_;
  const char first = column == 0 ? text[i] : lineFirst_;
  if (first == '\r') return LayoutPiece::kEmptyLine;
  if (first == '-' && column < 3) return LayoutPiece::kItemMarker;
  return LayoutPiece::kKeyLine;
}

}  // namespace oq
