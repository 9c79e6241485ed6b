#pragma once
// Where in the layout a failed write of an output file struck. The routines
// fill each file through a buffer, many pieces of the layout at a time; a
// failure is still reported at the step of the one piece (the "---" line, an
// item marker, a key line, an empty line) whose bytes were the first not to
// reach the file, as if the pieces had been written one by one. A file that
// cannot be opened fails at its "---" line; one that fails once every byte
// was taken (closing it, giving it its name) fails at its last piece.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/export/text_file.h"

namespace oq {

enum class LayoutPiece { kDocumentStart, kItemMarker, kKeyLine, kEmptyLine };

// Follows the bytes one OutputFile was given: every flush, write and close of
// the file goes through it, so that the bytes that failed are still there to
// tell which piece they belong to.
class WriteTrail {
 public:
  // The file is (re)opened: nothing of it written yet.
  void restart();
  bool flushIfFull(OutputFile& file) { return file.buffer().size() < OutputFile::kFlushSize || flush(file); }
  // Writes out what is buffered.
  bool flush(OutputFile& file);
  // `text` after what is buffered.
  bool write(OutputFile& file, std::string_view text);
  // Flushes and closes the file, putting it under its name; closed whatever the outcome.
  bool close(OutputFile& file);
  // Cuts the file back to `size` bytes, a size where a line begins.
  bool truncate(OutputFile& file, std::uint64_t size);
  // The piece the file's last failure struck.
  LayoutPiece failed() const { return failed_; }

 private:
  // `text` to the file, with nothing buffered before it.
  bool handOver(OutputFile& file, std::string_view text);
  // `text` reached the file.
  void follow(std::string_view text);
  void advance(std::string_view text);
  // The piece of text[i], from what the file took before it.
  LayoutPiece pieceAt(std::string_view text, std::size_t i) const;

  std::uint64_t taken_ = 0;      // bytes the file took
  std::uint64_t lineStart_ = 0;  // where the last line began
  char lineFirst_ = 0;           // its first byte, once taken
  // The piece of the last byte taken, and of the byte that failed (nothing
  // taken: the "---" line).
  LayoutPiece last_ = LayoutPiece::kDocumentStart;
  LayoutPiece failed_ = LayoutPiece::kDocumentStart;
  // A buffer being written out, kept to tell where it failed.
  std::string held_;
};

}  // namespace oq
