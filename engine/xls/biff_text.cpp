#include "engine/xls/biff_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace oq::xls {

namespace {

// Windows-1252's characters at 0x80 to 0x9F (0 where it has none: those bytes
// keep their Latin-1 meaning).
constexpr std::uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void appendCp1252(std::string_view bytes, std::string& out) {
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out += ch;
    else if (b < 0xA0 && kCp1252High[b - 0x80])
      appendUtf8(kCp1252High[b - 0x80], out);
    else
      appendUtf8(b, out);
  }
}

// The iconv name of a code page number as BIFF's CODEPAGE record gives it;
// nullptr for 1252 and its stand-ins, which are converted without iconv.
std::string iconvName(std::uint16_t cp) {
  switch (cp) {
    case 367: return "ASCII";
    case 1252:
    case 32769:
    case 1200:
    case 0: return "";
    case 10000:
    case 32768: return "MACINTOSH";
    case 10006: return "MACGREEK";
    case 10007: return "MACCYRILLIC";
    case 10029: return "MACCENTRALEUROPE";
    case 10079: return "MACICELAND";
    case 10081: return "MACTURKISH";
    case 21010: return "UTF-16LE";  // never meant for 8-bit text; answered as 1252 below
    default: return "CP" + std::to_string(cp);
  }
}

}  // namespace

CodePage::CodePage(std::uint16_t codepage) { set(codepage); }
CodePage::~CodePage() { close(); }

void CodePage::close() {
  if (iconv_) iconv_close(static_cast<iconv_t>(iconv_));
  iconv_ = nullptr;
}

void CodePage::set(std::uint16_t codepage) {
  close();
  codepage_ = codepage;
  std::string name = iconvName(codepage);
  if (name.empty() || name == "UTF-16LE" || name == "ASCII") return;
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // A code page iconv does not know is read as 1252, the one most files use.
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_ = cd;
}

void CodePage::append(std::string_view bytes, std::string& out) const {
  bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    out.append(bytes);
    return;
  }
  if (!iconv_) {
    appendCp1252(bytes, out);
    return;
  }
  auto cd = static_cast<iconv_t>(iconv_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char buf[256];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte the code page does not define (or a lead byte cut off): shown
      // as the replacement character, and the conversion goes on after it.
      appendUtf8(0xFFFD, out);
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

void appendLatin1(const char* p, std::size_t count, std::string& out) {
  for (std::size_t i = 0; i < count; ++i) {
    auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80)
      out += static_cast<char>(b);
    else
      appendUtf8(b, out);
  }
}

bool Continued::advance() {
  std::string_view next;
  if (!more_->nextPiece(next)) return false;
  piece_ = next;
  at_ = 0;
  return true;
}

bool Continued::atEnd() {
  while (at_ == piece_.size())
    if (!advance()) return true;
  return false;
}

bool Continued::read(char* dst, std::size_t n) {
  while (n > 0) {
    if (atEnd()) return false;
    std::size_t take = std::min(n, piece_.size() - at_);
    if (dst) {
      std::memcpy(dst, piece_.data() + at_, take);
      dst += take;
    }
    at_ += take;
    n -= take;
  }
  return true;
}

bool Continued::skip(std::uint64_t n) {
  while (n > 0) {
    if (atEnd()) return false;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, piece_.size() - at_));
    at_ += take;
    n -= take;
  }
  return true;
}

bool Continued::u8(std::uint8_t& v) {
  char b;
  if (!read(&b, 1)) return false;
  v = static_cast<std::uint8_t>(b);
  return true;
}

bool Continued::u16(std::uint16_t& v) {
  char b[2];
  if (!read(b, 2)) return false;
  v = le16(b);
  return true;
}

bool Continued::u32(std::uint32_t& v) {
  char b[4];
  if (!read(b, 4)) return false;
  v = le32(b);
  return true;
}

bool Continued::chars(std::size_t count, bool wide, std::string& out) {
  // Mostly the characters lie in one record and are converted where they are;
  // split ones are gathered as UTF-16 first, so that a surrogate pair split
  // between two records still makes one character.
  std::vector<char> units;
  bool split = false;
  bool whole = true;
  while (count > 0) {
    if (at_ == piece_.size()) {
      // The characters go on in the next record, which opens with their width.
      split = true;
      if (!advance() || piece_.empty()) {
        whole = false;
        break;
      }
      wide = piece_[0] & 1;
      at_ = 1;
      continue;
    }
    const std::size_t width = wide ? 2 : 1;
    const std::size_t avail = (piece_.size() - at_) / width;
    if (avail == 0) {  // half a character before the record's end
      whole = false;
      break;
    }
    const std::size_t take = std::min(count, avail);
    const char* p = piece_.data() + at_;
    at_ += take * width;
    count -= take;
    if (!split && count == 0) {
      if (wide)
        appendUtf16(p, take, out);
      else
        appendLatin1(p, take, out);
      return true;
    }
    split = true;
    for (std::size_t i = 0; i < take; ++i) {
      units.push_back(p[i * width]);
      units.push_back(wide ? p[i * width + 1] : '\0');
    }
  }
  appendUtf16(units.data(), units.size() / 2, out);
  return whole;
}

}  // namespace oq::xls
