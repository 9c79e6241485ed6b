#include "engine/xml/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/xml/quick_tag.h"
#include "engine/xml/xml_chars.h"

namespace oq::xml {

namespace {

// Scans a name from q; returns its end and sets `colon` to its last ':' (or null).
inline const char* scanName(const char* q, const char* end, const char*& colon) {
  colon = nullptr;
  for (; q < end; ++q) {
    const char c = *q;
    if (kNameEnd[static_cast<unsigned char>(c)]) break;
    if (c == ':') colon = q;
  }
  return q;
}

// The closing quote of a value; values are short, so a plain loop beats a call.
inline const char* findQuote(const char* q, const char* end, char quote) {
  const char* stop = end - q > 32 ? q + 32 : end;
  for (; q < stop; ++q)
    if (*q == quote) return q;
  return q < end ? static_cast<const char*>(std::memchr(q, quote, static_cast<std::size_t>(end - q))) : nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

XmlScanner::XmlScanner(std::string_view doc, std::string_view part)
    : begin_(doc.data()), p_(doc.data()), end_(doc.data() + doc.size()), part_(part) {
  attrs_.reserve(16);
  openAt_.reserve(16);
}

XmlScanner::XmlScanner(XmlSource& source, std::size_t chunk, std::string_view part)
    : source_(&source), lends_(source.lends()), chunk_(chunk ? chunk : 1), part_(part) {
  // A lending source needs a buffer of the scanner's own only for a token
  // longer than the writable bytes a piece has in front of it.
  capacity_ = lends_ ? 1 : chunk_;
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  begin_ = p_ = end_ = buffer_.get();
  attrs_.reserve(16);
  openAt_.reserve(16);
}

void XmlScanner::fail(std::string_view what) const {
  throw XmlError("malformed XML in " + std::string(part_) + " at byte " + std::to_string(offset()) + ": " +
                 std::string(what));
}

void XmlScanner::truncated(const char* at, std::string_view what) {
  if (canRefill()) throw NeedMore{};
  p_ = at;
  fail(what);
}

// Keeps the bytes from p_ on, moved to the front, and appends the next piece.
void XmlScanner::refill() {
  if (stop_ && stop_->load(std::memory_order_relaxed)) throw ParseCancelled{};
  const std::size_t keep = static_cast<std::size_t>(end_ - p_);
  base_ += static_cast<std::size_t>(p_ - begin_);
  if (lends_) {
    const XmlSource::Piece piece = source_->nextPiece();
    if (piece.size == 0) {
      exhausted_ = true;
      begin_ = p_;  // the buffered bytes stay where they are
      return;
    }
    if (keep <= piece.room) {
      // The token the piece cut goes just before the next: nothing else is copied.
      std::memcpy(piece.data - keep, p_, keep);
      begin_ = p_ = piece.data - keep;
      end_ = piece.data + piece.size;
      return;
    }
    // A token longer than the bytes in front of the piece: it and the piece go into a buffer of our own.
    if (capacity_ < keep + piece.size) {
      const std::size_t grown = std::max(capacity_ * 2, keep + piece.size);
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(bigger.get(), p_, keep);
      buffer_ = std::move(bigger);
      capacity_ = grown;
    } else if (p_ != buffer_.get()) {
      std::memmove(buffer_.get(), p_, keep);
    }
    std::memcpy(buffer_.get() + keep, piece.data, piece.size);
    begin_ = p_ = buffer_.get();
    end_ = p_ + keep + piece.size;
    return;
  }
  if (capacity_ - keep < chunk_ / 2 + 1) {
    // A token longer than the buffer (a long text or comment): grow to hold it.
    std::size_t grown = std::max(capacity_ * 2, keep + chunk_);
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    std::memcpy(bigger.get(), p_, keep);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  } else if (keep && p_ != buffer_.get()) {
    std::memmove(buffer_.get(), p_, keep);
  }
  begin_ = p_ = buffer_.get();
  end_ = p_ + keep;
  std::size_t n = source_->read(buffer_.get() + keep, capacity_ - keep);
  if (n == 0) exhausted_ = true;
  end_ += n;
}

void XmlScanner::refillForToken() {
  const std::size_t had = static_cast<std::size_t>(end_ - p_);
  do refill();
  while (canRefill() && static_cast<std::size_t>(end_ - p_) < 2 * had);
}

void XmlScanner::startTagTooLong() const {
  throw XmlError("malformed XML in " + std::string(part_) + " at byte " + std::to_string(offset()) +
                 ": a start tag of more than " + std::to_string(tagLimit_) + " bytes: the part is damaged");
}

const char* XmlScanner::safeTextEnd() const {
  const char* safe = end_;
  for (const char* b = end_; b > p_ && end_ - b < 12;) {
    --b;
    if (*b == ';') break;
    if (*b == '&') {
      safe = b;
      break;
    }
  }
  if (safe == end_ && safe > p_ && safe[-1] == '\r') --safe;
  return safe;
}

bool XmlScanner::prefixedAttr(std::string_view localName, std::string_view& value) const {
  for (const Attr& a : attrs_)
    if (a.prefixed && a.local == localName) {
      value = a.value;
      return true;
    }
  return false;
}

XmlScanner::Token XmlScanner::next() { return scan(nullptr); }

XmlScanner::Token XmlScanner::nextWithText(std::string& text) { return scan(&text); }

XmlScanner::Token XmlScanner::scan(std::string* text) {
  if (pendingEnd_) {
    pendingEnd_ = false;
    return Token::kEnd;
  }
  for (;;) {
    // Tags mostly follow one another directly: look before searching.
    const char* lt = p_ < end_ && *p_ == '<'
                         ? p_
                         : static_cast<const char*>(std::memchr(p_, '<', static_cast<std::size_t>(end_ - p_)));
    // Character data counts inside the root element only.
    std::string* kept = text && !openAt_.empty() ? text : nullptr;
    if (!lt) {
      if (canRefill()) {
        // Text that is kept stops short of what the refill may have split.
        const char* upTo = kept ? safeTextEnd() : end_;
        if (kept) appendDecoded(p_, upTo, *kept);
        p_ = upTo;
        refill();
        continue;
      }
      p_ = end_;
      if (!openAt_.empty()) fail("the part ends inside <" + std::string(top()) + ">");
      if (!sawRoot_) fail("no root element");
      return Token::kEof;
    }
    if (kept) appendDecoded(p_, lt, *kept);
    p_ = lt;
    try {
      if (end_ - p_ < 2) truncated(p_, "the part ends inside a tag");
      char c = p_[1];
      if (c == '/') {
        parseEndTag();
        return Token::kEnd;
      }
      if (c == '!' || c == '?') {
        markup(kept);
        continue;
      }
      parseStartTag();
      return Token::kStart;
    } catch (const NeedMore&) {
      refillForToken();
    }
  }
}

void XmlScanner::markup(std::string* text) {
  if (!text) return skipMarkup();
  if (end_ - p_ < 9 && canRefill()) throw NeedMore{};
  std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
  if (!rest.starts_with("<![CDATA[")) return skipMarkup();
  std::size_t stop = rest.find("]]>", 9);
  if (stop == std::string_view::npos) truncated(end_, "an unclosed CDATA section");
  text->append(rest.data() + 9, stop - 9);
  p_ += stop + 3;
}

void XmlScanner::parseStartTag() {
  // The length is looked at once an attribute and wherever the parse ends
  // (the tag's end, a fault, the end of the buffered bytes), so that a tag over the limit
  // gives the same error wherever the pieces fall, at little cost per tag.
  const auto within = [this](const char* at) {
    if (static_cast<std::size_t>(at - p_) > tagLimit_) startTagTooLong();
  };
  const auto cut = [&](const char* at, std::string_view what) {
    within(end_);
    truncated(at, what);
  };
  const auto bad = [&](const char* at, const std::string& what) {
    within(at);
    p_ = at;
    fail(what);
  };
  const char* q = p_ + 1;
  const char* nb = q;
  const char* colon;
  q = scanName(q, end_, colon);
  if (q >= end_) cut(q, "the part ends inside a tag");
  if (q == nb) fail("a tag without a name");
  std::string_view qname(nb, static_cast<std::size_t>(q - nb));
  const std::string_view local = colon ? std::string_view(colon + 1, static_cast<std::size_t>(q - colon - 1)) : qname;
  attrs_.clear();
  for (;;) {
    within(q);
    while (q < end_ && isSpace(*q)) ++q;
    if (q >= end_) cut(q, "the part ends inside a tag");
    if (*q == '>') {
      ++q;
      selfClosing_ = false;
      break;
    }
    if (*q == '/') {
      if (q + 1 >= end_) cut(q, "the part ends inside a tag");
      if (q[1] == '>') {
        q += 2;
        selfClosing_ = true;
        break;
      }
      bad(q, "'/' inside a tag");
    }
    const char* ab = q;
    q = scanName(q, end_, colon);
    if (q >= end_) cut(q, "the part ends inside a tag");
    if (q == ab) bad(q, "a bad attribute in <" + std::string(qname) + ">");
    std::string_view an(ab, static_cast<std::size_t>(q - ab));
    while (q < end_ && isSpace(*q)) ++q;
    if (q >= end_) cut(q, "the part ends inside a tag");
    if (*q != '=') bad(q, "attribute " + std::string(an) + " has no value");
    ++q;
    while (q < end_ && isSpace(*q)) ++q;
    if (q >= end_) cut(q, "the part ends inside a tag");
    if (*q != '"' && *q != '\'') bad(q, "the value of attribute " + std::string(an) + " is not quoted");
    char quote = *q++;
    const char* ve = findQuote(q, end_, quote);
    if (!ve) cut(q, "the value of attribute " + std::string(an) + " is not closed");
    const bool prefixed = colon && an.substr(0, 6) != "xmlns:";
    const std::string_view alocal =
        colon ? std::string_view(colon + 1, static_cast<std::size_t>(ab + an.size() - colon - 1)) : an;
    attrs_.push_back({alocal, std::string_view(q, static_cast<std::size_t>(ve - q)), prefixed});
    q = ve + 1;
  }
  within(q);
  if (openAt_.empty() && sawRoot_) fail("a second root element <" + std::string(qname) + ">");
  sawRoot_ = true;
  p_ = q;
  local_ = local;
  if (selfClosing_)
    pendingEnd_ = true;
  else
    push(qname);
}

bool XmlScanner::takePlainElement(std::string_view name, std::string& out) {
  if (pendingEnd_ || depth() == 0) return false;
  const std::size_t n = name.size();
  const char* q = p_;
  if (static_cast<std::size_t>(end_ - q) < 2 * n + 5 || q[0] != '<' || std::memcmp(q + 1, name.data(), n) != 0 ||
      q[n + 1] != '>')
    return false;
  const char* text = q + n + 2;
  const auto* lt = static_cast<const char*>(std::memchr(text, '<', static_cast<std::size_t>(end_ - text)));
  if (!lt || static_cast<std::size_t>(end_ - lt) < n + 3 || lt[1] != '/' || std::memcmp(lt + 2, name.data(), n) != 0 ||
      lt[n + 2] != '>')
    return false;
  for (const char* c = text; c < lt; ++c)
    if (*c == '&' || *c == '\r') return false;
  out.append(text, lt);
  sawRoot_ = true;
  p_ = lt + n + 3;
  return true;
}

void XmlScanner::parseEndTag() {
  // Mostly the end tag closes what is open and is written like it: compared
  // as bytes, without scanning a name.
  if (!openAt_.empty()) {
    const std::string_view open = top();
    const std::size_t n = open.size();
    if (static_cast<std::size_t>(end_ - p_) > n + 2 && p_[n + 2] == '>' && std::memcmp(p_ + 2, open.data(), n) == 0) {
      const std::size_t colon = open.rfind(':');
      const std::size_t skip = colon == std::string_view::npos ? 0 : colon + 1;
      local_ = std::string_view(p_ + 2 + skip, n - skip);
      pop();
      selfClosing_ = false;
      p_ += n + 3;
      return;
    }
  }
  const char* q = p_ + 2;
  const char* nb = q;
  const char* colon;
  q = scanName(q, end_, colon);
  std::string_view qname(nb, static_cast<std::size_t>(q - nb));
  while (q < end_ && isSpace(*q)) ++q;
  if (q >= end_) truncated(q, "the part ends inside a tag");
  if (*q != '>') fail("a bad end tag </" + std::string(qname) + ">");
  if (openAt_.empty()) fail("end tag </" + std::string(qname) + "> without a start tag");
  if (top() != qname) fail("end tag </" + std::string(qname) + "> does not close <" + std::string(top()) + ">");
  pop();
  local_ = colon ? std::string_view(colon + 1, static_cast<std::size_t>(q - colon - 1)) : qname;
  selfClosing_ = false;
  p_ = q + 1;
}

void XmlScanner::skipMarkup() {
  std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
  // Too few bytes buffered to tell a comment from CDATA from a declaration.
  if (rest.size() < 9 && canRefill()) throw NeedMore{};
  std::size_t stop;
  if (rest.starts_with("<?")) {
    stop = rest.find("?>", 2);
    if (stop == std::string_view::npos) truncated(end_, "an unclosed processing instruction");
    p_ += stop + 2;
  } else if (rest.starts_with("<!--")) {
    stop = rest.find("-->", 4);
    if (stop == std::string_view::npos) truncated(end_, "an unclosed comment");
    p_ += stop + 3;
  } else if (rest.starts_with("<![CDATA[")) {
    stop = rest.find("]]>", 9);
    if (stop == std::string_view::npos) truncated(end_, "an unclosed CDATA section");
    p_ += stop + 3;
  } else {
    // A document type declaration: skipped whole, internal subset included, never expanded.
    int depth = 0;
    const char* q = p_ + 2;
    char quote = 0;
    for (; q < end_; ++q) {
      if (quote) {
        if (*q == quote) quote = 0;
      } else if (*q == '"' || *q == '\'') {
        quote = *q;
      } else if (*q == '[') {
        ++depth;
      } else if (*q == ']') {
        --depth;
      } else if (*q == '>' && depth <= 0) {
        break;
      }
    }
    if (q >= end_) truncated(end_, "an unclosed declaration");
    p_ = q + 1;
  }
}

void XmlScanner::appendText(std::string& out) {
  if (pendingEnd_) {  // <t/>: no text
    pendingEnd_ = false;
    return;
  }
  // The element's text runs on through any elements inside it, up to its own end.
  const std::size_t open = openAt_.size();
  for (;;) {
    const Token token = scan(&out);
    if (token == Token::kStart)
      skipElement();
    else if (token == Token::kEof || openAt_.size() < open)
      return;
  }
}

// Checks a start tag as parseStartTag() does, keeping nothing of it but its
// name: false where anything is amiss (a fault, the buffered bytes running out,
// a tag near the length limit), for parseStartTag() to say what.
bool XmlScanner::passStartTag() {
  const char* q = p_ + 1;
  const char* nb = q;
  while (q < end_ && !kNameEnd[static_cast<unsigned char>(*q)]) ++q;
  if (q >= end_ || q == nb) return false;
  const std::string_view qname(nb, static_cast<std::size_t>(q - nb));
  const char* limit = end_ - p_ > static_cast<std::ptrdiff_t>(tagLimit_) ? p_ + tagLimit_ : end_;
  if (q >= limit) return false;  // the name alone is past the limit
  bool selfClosing = false;
  const char* after = readTagRest(q, limit, nullptr, selfClosing);
  if (!after) return false;
  if (!selfClosing) push(qname);
  p_ = after;
  return true;
}

void XmlScanner::skipElement() {
  if (pendingEnd_) {
    pendingEnd_ = false;
    return;
  }
  // Only the matching end tag matters: the tags between are checked as next()
  // would check them, but their attributes are neither kept nor named.
  const std::size_t target = openAt_.size() - 1;
  for (;;) {
    const char* lt = p_ < end_ && *p_ == '<'
                         ? p_
                         : static_cast<const char*>(std::memchr(p_, '<', static_cast<std::size_t>(end_ - p_)));
    if (!lt) {
      if (canRefill()) {
        p_ = end_;
        refill();
        continue;
      }
      p_ = end_;
      fail("the part ends inside <" + std::string(top()) + ">");
    }
    p_ = lt;
    try {
      if (end_ - p_ < 2) truncated(p_, "the part ends inside a tag");
      const char c = p_[1];
      if (c == '/') {
        // An end tag inside closes what is open, written like it: nobody asks for its name.
        const std::string_view open = top();
        const std::size_t n = open.size();
        if (openAt_.size() > target + 1 && static_cast<std::size_t>(end_ - p_) > n + 2 && p_[n + 2] == '>' &&
            std::memcmp(p_ + 2, open.data(), n) == 0) {
          pop();
          p_ += n + 3;
          continue;
        }
        parseEndTag();
        if (openAt_.size() == target) return;
      } else if (c == '!' || c == '?') {
        skipMarkup();
      } else if (!passStartTag()) {
        parseStartTag();
        pendingEnd_ = false;
      }
    } catch (const NeedMore&) {
      refillForToken();
    }
  }
}

void XmlScanner::appendDecoded(const char* b, const char* e, std::string& out) {
  appendXmlText(std::string_view(b, static_cast<std::size_t>(e - b)), out);
}

void appendXmlText(std::string_view raw, std::string& out) {
  const char* b = raw.data();
  const char* e = b + raw.size();
  while (b < e) {
    const char* s = b;
    while (s < e && *s != '&' && *s != '\r') ++s;
    out.append(b, s);
    if (s == e) return;
    if (*s == '\r') {  // XML line-end handling: CR LF and a lone CR both read as LF
      out += '\n';
      b = s + 1;
      if (b < e && *b == '\n') ++b;
      continue;
    }
    // A reference ends at its ';' within a few bytes; another '&' first means
    // this one starts none (and keeps a split piece reading as the whole would).
    const char* semi = s + 1;
    while (semi < e && semi - s < 12 && *semi != ';' && *semi != '&') ++semi;
    std::string_view ent(s + 1, static_cast<std::size_t>(semi - s - 1));
    if (semi >= e || *semi != ';' || ent.empty()) {
      out += '&';
      b = s + 1;
      continue;
    }
    b = semi + 1;
    if (ent == "lt")
      out += '<';
    else if (ent == "gt")
      out += '>';
    else if (ent == "amp")
      out += '&';
    else if (ent == "quot")
      out += '"';
    else if (ent == "apos")
      out += '\'';
    else if (ent[0] == '#') {
      std::uint32_t cp = 0;
      bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
      std::size_t i = hex ? 2 : 1;
      bool ok = i < ent.size();
      for (; ok && i < ent.size(); ++i) {
        int v = hex ? hexValue(ent[i]) : (ent[i] >= '0' && ent[i] <= '9' ? ent[i] - '0' : -1);
        if (v < 0 || cp > 0x10FFFF)
          ok = false;
        else
          cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      }
      if (ok)
        appendUtf8(cp, out);
      else
        out.append(s, b);
    } else {
      out.append(s, b);  // an entity we do not know: kept as written
    }
  }
}

namespace {

// The code unit of an escape "_xHHHH_" starting at s[i], or -1.
int escapeAt(const std::string& s, std::size_t i) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

void decodeXEscapes(std::string& s, std::size_t from) {
  std::size_t r = s.find("_x", from);
  if (r == std::string::npos) return;
  std::size_t w = r;
  std::string enc;
  while (r < s.size()) {
    int u = s[r] == '_' ? escapeAt(s, r) : -1;
    if (u < 0) {
      s[w++] = s[r++];
      continue;
    }
    r += 7;
    auto cp = static_cast<std::uint32_t>(u);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int lo = escapeAt(s, r);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
        r += 7;
      }
    }
    enc.clear();
    appendUtf8(cp, enc);  // never longer than the escape it replaces
    for (char c : enc) s[w++] = c;
  }
  s.resize(w);
}

}  // namespace oq::xml
