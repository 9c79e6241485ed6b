#pragma once
// Bytes of a part delivered piece by piece: what the XML scanner and the binary
// record reader both read from, whichever container the part comes out of.

#include <cstddef>

namespace oq {

// Bytes of a part delivered piece by piece, so that a large part need never be
// held whole. read() fills up to `capacity` bytes and returns how many; 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read(char* dst, std::size_t capacity) = 0;

  // A source that holds its bytes in pieces of its own may lend them out
  // instead, sparing a copy: `size` bytes at `data` (none at the end), with
  // `room` writable bytes before them. A piece stays valid until the second
  // call after the one that lent it.
  struct Piece {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t room = 0;
  };
  virtual bool lends() const { return false; }
  virtual Piece nextPiece() { return {}; }
};

}  // namespace oq
