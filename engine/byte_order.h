#pragma once
// Little-endian fields of the binary formats (compound files, BIFF records),
// read byte by byte so that neither the host's byte order nor the field's
// alignment matters. The caller checks that the bytes are there.

#include <cstdint>
#include <cstring>

namespace oq {

inline std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
inline std::uint32_t le32(const char* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
inline double leDouble(const char* p) {
  std::uint64_t bits = le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

}  // namespace oq
