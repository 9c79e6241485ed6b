#pragma once
// The one line of progress a terminal shows while the converter works: redrawn
// in place, cut to the terminal's width, and wiped before any other line.

#include <cstdio>
#include <string>
#include <string_view>

namespace oq::cli {

class StatusLine {
 public:
  // Draws nothing when `enabled` is false (standard error is no terminal, or
  // --quiet).
  StatusLine(std::FILE* out, bool enabled);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  bool enabled() const { return enabled_; }

  // "[3/120] Sales.xlsx: row 4500 (+1 more)": file `index` of `count`, its name,
  // the item the routine is at ("row" or "column"; "reading" before the first),
  // and how many other files are being converted beside it.
  void show(std::size_t index, std::size_t count, std::string_view name, std::string_view itemWord, long long item,
            std::size_t others, bool stopping);

  // Wipes the line, so that the next text starts at the left margin.
  void clear();

  // The line as show() draws it, before it is cut to the width.
  static std::string text(std::size_t index, std::size_t count, std::string_view name, std::string_view itemWord,
                          long long item, std::size_t others, bool stopping);

 private:
  void draw(const std::string& line);

  std::FILE* out_;
  bool enabled_;
  std::size_t shownWidth_ = 0;  // characters on screen now
};

}  // namespace oq::cli
