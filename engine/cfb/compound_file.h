#pragma once
// Compound files (the OLE2 container of .xls workbooks and of password-protected
// Office Open XML packages): the header, the sector allocation table with its
// DIFAT chain, the mini stream and its table, and the directory tree. Every
// chain is checked as it is followed, so a damaged or hostile file gives a
// CfbError, never a read out of bounds or an endless walk; what is held in
// memory is bounded by the file's size.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oq::cfb {

// The reason, without the file's name (the caller adds it).
class CfbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The bytes of one stream, read where they are asked for. Reading is safe from
// several threads at once.
class Stream {
 public:
  virtual ~Stream() = default;
  std::uint64_t size() const { return size_; }
  // Reads the n bytes at `at`, which must lie within the stream. Throws
  // CfbError when the file cannot be read.
  virtual void read(std::uint64_t at, char* dst, std::size_t n) const = 0;

  // Bytes held in memory, read as a stream.
  static std::unique_ptr<Stream> inMemory(std::string bytes);

 protected:
  explicit Stream(std::uint64_t size) : size_(size) {}

 private:
  std::uint64_t size_;
};

class CompoundFile {
 public:
  // Reads the header, the allocation tables and the directory. Throws CfbError;
  // a file that cannot be read at all gives the system's reason.
  static std::unique_ptr<CompoundFile> open(const std::string& path);
  // The same over bytes in memory, which must outlive the object.
  static std::unique_ptr<CompoundFile> fromMemory(std::string_view bytes);
  // The same over bytes in memory that the object and its streams keep alive.
  static std::unique_ptr<CompoundFile> fromMemory(std::shared_ptr<const std::string> bytes);

  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  // Names of the streams directly in the root storage, in directory order.
  std::vector<std::string> streamNames() const;
  // Whether the root storage holds a stream of that name (ASCII letters matched
  // without regard to case, as the file system of the format does).
  bool hasStream(std::string_view name) const;
  // The whole stream. Throws CfbError when it is missing or its chain is damaged.
  std::string readStream(std::string_view name) const;
  // The stream read from the file as it is asked for: its chain is followed
  // and checked here, and only the chain's runs of consecutive sectors are held,
  // so a large stream costs little memory. Small streams (in the mini stream)
  // are read whole. The stream may outlive this object. Throws as readStream.
  std::unique_ptr<Stream> openStream(std::string_view name) const;

  class Source;

 private:
  class RunStream;

  struct Entry {
    std::string name;  // UTF-8
    std::uint8_t type = 0;
    std::uint32_t left = 0, right = 0, child = 0, start = 0;
    std::uint64_t size = 0;
    std::uint64_t beyondFile = 0;  // how far the entry reaches past the file's end
  };

  // A piece of a regular stream: `bytes` bytes at `fileAt` in the file, the
  // stream's bytes from `at` on.
  struct Run {
    std::uint64_t at, fileAt, bytes;
  };

  explicit CompoundFile(std::shared_ptr<const Source> source);
  void load();
  std::uint64_t sectorAt(std::uint32_t sector) const { return (std::uint64_t{sector} + 1) * sectorSize_; }
  void readSector(std::uint32_t sector, char* dst) const;
  void needInFile(std::uint64_t at, std::uint64_t bytes, const std::string& what) const;
  std::vector<std::uint32_t> chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::size_t need,
                                   const std::string& what) const;
  std::vector<Run> regularRuns(std::uint32_t start, std::uint64_t size, const std::string& what) const;
  std::string readRegular(std::uint32_t start, std::uint64_t size, const std::string& what) const;
  const Entry& streamEntry(std::string_view name, std::string& what) const;
  const Entry* find(std::string_view name) const;

  std::shared_ptr<const Source> source_;
  std::uint64_t fileSize_ = 0;
  std::uint32_t sectorSize_ = 512;
  std::uint32_t sectorCount_ = 0;  // sectors after the header that the file holds
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> rootChildren_;  // indexes into entries_
  mutable std::string miniStream_;
  mutable bool miniLoaded_ = false;
};

}  // namespace oq::cfb
