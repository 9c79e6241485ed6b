#pragma once
// Fuzzed bytes handed to the readers piece by piece, as a large part is
// inflated: copied into the reader's buffer, or lent where they lie.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/xml/xml_scanner.h"

namespace oq::fuzz {

class PieceSource : public xml::XmlSource {
 public:
  PieceSource(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  std::size_t read(char* dst, std::size_t capacity) override {
    std::size_t n = std::min({capacity, piece_, data_.size()});
    std::memcpy(dst, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
};

// Lends its pieces, with some room before each, as the workbook's inflater does.
class LendingSource : public xml::XmlSource {
 public:
  LendingSource(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  std::size_t read(char*, std::size_t) override { __builtin_trap(); }
  bool lends() const override { return true; }
  Piece nextPiece() override {
    // Lent pieces stay valid until the second call after: three slots in turn.
    std::string& slot = slots_[next_++ % 3];
    const std::size_t n = std::min(piece_, data_.size());
    slot.assign(kRoom, '?');
    slot.append(data_.substr(0, n));
    data_.remove_prefix(n);
    return {slot.data() + kRoom, n, kRoom};
  }

 private:
  static constexpr std::size_t kRoom = 16;
  std::string_view data_;
  std::size_t piece_;
  std::string slots_[3];
  std::size_t next_ = 0;
};

}  // namespace oq::fuzz
