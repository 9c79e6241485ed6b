#include "cli/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace oq::cli {

namespace {

// The terminal's width; 80 when it does not say.
std::size_t terminalWidth(std::FILE* out) {
  winsize ws{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `width` characters of UTF-8 text, cut between characters.
std::string cutToWidth(const std::string& line, std::size_t width, std::size_t& characters) {
  characters = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    if (isContinuationByte(line[i])) continue;
    if (characters == width) break;
    ++characters;
  }
  return line.substr(0, i);
}

}  // namespace

StatusLine::StatusLine(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

StatusLine::~StatusLine() { clear(); }

std::string StatusLine::text(std::size_t index, std::size_t count, std::string_view name, std::string_view itemWord,
                             long long item, std::size_t others, bool stopping) {
  std::string s = "[" + std::to_string(index) + "/" + std::to_string(count) + "] ";
  s += name;
  s += ": ";
  if (item > 0) {
    s += itemWord;
    s += ' ';
    s += std::to_string(item);
  } else {
    s += "reading";  // opening the workbook or loading a worksheet
  }
  if (others > 0) s += " (+" + std::to_string(others) + " more)";
  if (stopping) s += " - stopping";
  return s;
}

void StatusLine::show(std::size_t index, std::size_t count, std::string_view name, std::string_view itemWord,
                      long long item, std::size_t others, bool stopping) {
  if (!enabled_) return;
  draw(text(index, count, name, itemWord, item, others, stopping));
}

void StatusLine::draw(const std::string& line) {
  // One column stays free: writing into the last one wraps on some terminals.
  const std::size_t width = terminalWidth(out_) - 1;
  std::size_t characters = 0;
  std::string shown = cutToWidth(line, width, characters);
  // Blanks over what is left of a longer line before, instead of an escape
  // sequence that a plain terminal would print.
  const std::size_t pad = shownWidth_ > characters ? std::min(shownWidth_, width) - characters : 0;
  std::fprintf(out_, "\r%s%*s", shown.c_str(), static_cast<int>(pad), "");
  if (pad > 0) std::fprintf(out_, "\r%s", shown.c_str());
  std::fflush(out_);
  shownWidth_ = characters;
}

void StatusLine::clear() {
  if (!enabled_ || shownWidth_ == 0) return;
  std::fprintf(out_, "\r%*s\r", static_cast<int>(shownWidth_), "");
  std::fflush(out_);
  shownWidth_ = 0;
}

}  // namespace oq::cli
