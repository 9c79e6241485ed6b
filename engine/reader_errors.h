#pragma once
// How the readers word their failures: one WorkbookError naming the file
// whatever layer (container, XML, records, memory) gave up, and large counts
// written as a user reads them.

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/workbook.h"

namespace oq {

// Runs f. A WorkbookError that already names `path` passes as it is; one that
// does not gets the name. An exception of one of the `Reasons` types (errors of
// a lower layer whose what() is a bare reason) gets the name too. Running out
// of memory becomes `outOfMemory`. Anything else passes untouched.
template <class... Reasons, class F>
auto guardRead(const std::string& path, std::string_view outOfMemory, F&& f) -> decltype(f()) {
  auto named = [&](std::string_view reason) { return WorkbookError(path + ": " + std::string(reason)); };
  try {
    return f();
  } catch (const WorkbookError& e) {
    std::string_view what = e.what();
    if (what.starts_with(path + ": ")) throw;
    throw named(what);
  } catch (const std::bad_alloc&) {
    throw named(outOfMemory);
  } catch (const std::length_error&) {
    throw named(outOfMemory);
  } catch (const std::exception& e) {
    if ((dynamic_cast<const Reasons*>(&e) || ...)) throw named(e.what());
    throw;
  }
}

// 33554432 -> "33,554,432".
inline std::string withCommas(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace oq
