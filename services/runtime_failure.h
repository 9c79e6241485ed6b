#pragma once
// A failure that a trapped procedure reports: the services throw it, the caller's
// error trap catches it and shows what() as the report's description. The number
// lets a caller tell kinds apart where it has to (a missing folder, an overflow).

#include <stdexcept>
#include <string>

namespace oq {

class RuntimeFailure : public std::runtime_error {
 public:
  RuntimeFailure(int number, const std::string& description) : std::runtime_error(description), number_(number) {}
  int number() const { return number_; }

 private:
  int number_;
};

// The kinds the services raise, with the runtime's one-line wording.
namespace failure {
inline constexpr int kInvalidArgument = 5;    // "Invalid procedure call or argument"
inline constexpr int kOverflow = 6;           // "Overflow"
inline constexpr int kTypeMismatch = 13;      // "Type mismatch"
inline constexpr int kBadFileName = 52;       // "Bad file name or number"
inline constexpr int kFileNotFound = 53;      // "File not found"
inline constexpr int kPermissionDenied = 70;  // "Permission denied"
inline constexpr int kPathFileAccess = 75;    // "Path/File access error"
inline constexpr int kPathNotFound = 76;      // "Path not found"
}  // namespace failure

[[noreturn]] void raiseFailure(int number);
[[noreturn]] void raiseFailure(int number, const std::string& description);

}  // namespace oq
