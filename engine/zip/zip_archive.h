#pragma once
// Read-only access to the members of a zip archive. Knows nothing of what the
// members hold; the workbook readers sit on top of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct zip zip_t;

namespace oq::zip {

// The archive or one of its members cannot be read. what() is the reason only;
// the caller adds the file name.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decompressed bytes of one member. Not zero-terminated; not initialised
// before being filled, since members run to tens of megabytes.
struct Buffer {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

// One member read piece by piece: only the compressed bytes are held whole.
class MemberReader {
 public:
  virtual ~MemberReader() = default;
  // Fills up to `capacity` bytes; 0 once the member is done. Checks the size and
  // the CRC at the end. Throws ZipError.
  virtual std::size_t read(char* dst, std::size_t capacity) = 0;
};

class Archive {
 public:
  // Reads the central directory (zip64 and data descriptors included).
  explicit Archive(const std::string& path);
  // The same over an archive held in memory, which the archive keeps alive.
  explicit Archive(std::shared_ptr<const std::string> bytes);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Member names are matched without regard to case and with "\" taken as "/",
  // as some writers store them that way.
  bool contains(std::string_view name) const;
  std::uint64_t uncompressedSize(std::string_view name) const;  // 0 when absent

  // Decompresses a member, checking its CRC. A member that would exceed `limit`
  // bytes is refused before anything is inflated. Safe to call from several
  // threads at once.
  Buffer read(std::string_view name, std::uint64_t limit) const;
  // The same, streamed. Usable from another thread than the archive's.
  std::unique_ptr<MemberReader> openMember(std::string_view name, std::uint64_t limit) const;

 private:
  struct Packed {
    std::vector<unsigned char> bytes;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
  };
  // The member's compressed bytes and what they must inflate to; other methods
  // than store and deflate come back inflated already, as stored.
  Packed readPacked(std::string_view name, std::uint64_t limit) const;
  std::int64_t find(std::string_view name) const;
  Buffer readStreamed(std::uint64_t index, std::string_view name, std::uint64_t size, std::uint64_t limit) const;
  [[noreturn]] static void refuseOpen(int code, bool startsLikeArchive);
  void indexMembers();

  std::shared_ptr<const std::string> bytes_;  // the archive, where it is held in memory
  zip_t* zip_ = nullptr;
  // A member's recorded compressed size is checked against it before that many
  // bytes are allocated: the directory of a damaged file may claim gigabytes.
  std::uint64_t fileSize_ = 0;
  std::unordered_map<std::string, std::uint64_t> index_;
  mutable std::mutex mutex_;  // libzip handles are not shared across threads
};

}  // namespace oq::zip
