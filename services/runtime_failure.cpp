#include "services/runtime_failure.h"

namespace oq {

namespace {

const char* standardWording(int number) {
  switch (number) {
    case failure::kInvalidArgument: return "Invalid procedure call or argument";
    case failure::kOverflow: return "Overflow";
    case failure::kTypeMismatch: return "Type mismatch";
    case failure::kBadFileName: return "Bad file name or number";
    case failure::kFileNotFound: return "File not found";
    case failure::kPermissionDenied: return "Permission denied";
    case failure::kPathFileAccess: return "Path/File access error";
    case failure::kPathNotFound: return "Path not found";
    default: return "Application-defined or object-defined error";
  }
}

}  // namespace

void raiseFailure(int number) { throw RuntimeFailure(number, standardWording(number)); }

void raiseFailure(int number, const std::string& description) { throw RuntimeFailure(number, description); }

}  // namespace oq
