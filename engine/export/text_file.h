#pragma once
// The file operations behind the output files: a buffered output file that the
// export routines fill, the one-shot WriteTextFile, and DeleteFile.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oq {

// A file that could not be written. what() is one line: the path and the reason
// in the words the error report uses ("/out/Book.yml: Path not found").
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one-line reason for an errno value, in the wording of the error report.
std::string fileErrorReason(int errnoValue);

// An output file filled through an in-memory buffer: callers append to buffer()
// and call flushIfFull() now and then; nothing stays open after close() or
// destruction. Failures are returned (false) with error() describing them.
//
// A file is whole or absent under its name: it is written without a name (or,
// where the file system cannot, under a hidden temporary name) in the same
// folder and given its name by close(), so
// a failed write, a stop, a crash or a killed process never leaves a cut file
// there. A replaced file's permissions stay. A device at the name (/dev/null)
// is written to directly; a named pipe, a socket or a folder there is refused,
// without waiting for a reader.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates or empties the file (append: creates it or keeps its content).
  bool open(const std::string& path, bool append = false);
  bool isOpen() const { return fd_ >= 0; }

  std::string& buffer() { return buffer_; }

  // How many bytes the file holds so far, buffered ones included.
  std::uint64_t size() const { return written_ + buffer_.size(); }
  // Cuts the file back to `size` bytes (at most size()), for a part written
  // ahead that turned out wrong.
  bool truncate(std::uint64_t size);

  // Writes the buffer out once it has grown past a few hundred kilobytes.
  bool flushIfFull() { return buffer_.size() < kFlushSize || flush(); }
  bool flush();
  // Appends `data` to what is buffered, and writes the buffer out once full; a
  // large piece goes straight to the file after the buffer rather than through it.
  bool write(std::string_view data);
  // Flushes, closes and puts the file under its name; the file is closed
  // whatever the outcome, and on a failure nothing under its name changes.
  bool close();
  // Closes without writing what is still buffered; the file does not appear
  // under its name (one opened to append keeps what it held).
  void discard();
  // The same, for a stopped run: no half-written file stays anywhere.
  void remove() { discard(); }

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // The errno behind error(); 0 when nothing failed.
  int errorNumber() const { return errorNumber_; }

  static constexpr std::size_t kFlushSize = 512 * 1024;

 private:
  bool fail(int errnoValue);
  bool refuseKind(unsigned kind);
  bool writeAll(const char* data, std::size_t size);

  int fd_ = -1;
  std::uint64_t written_ = 0;  // bytes handed to the file so far
  std::string path_;
  std::string temporary_;  // where the bytes go until close(); empty: straight to path_
  bool nameless_ = false;  // the bytes go to a file without a name until close()
  std::string buffer_;
  std::string error_;
  int errorNumber_ = 0;
};

// Writes `content` into the file at `filePath`: writeNumber 1 or less creates or
// empties it first, 2 or more appends (creating a missing file). No line end is
// added. Throws FileError.
void WriteTextFile(std::string_view content, const std::string& filePath, int writeNumber);

// True for a name (no folder part) that OutputFile gives a file while it is
// written: hidden, and never to be listed, imported or taken for output.
bool IsTemporaryOutputName(std::string_view fileName);

// Removes the file at `path`, also when it is read-only. A folder is left alone.
// Returns false when nothing was removed; callers ignore the failure.
bool DeleteFile(const std::string& path) noexcept;

}  // namespace oq
