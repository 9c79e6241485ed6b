#pragma once
// A forward-only XML scanner over a decompressed part, for the parts that are
// large (worksheets, shared strings). It checks what it passes over (tag syntax,
// quoting, nesting) but builds no tree and allocates nothing per element.
// Elements and attributes are matched by local name, so prefixed and strict
// namespaces read alike. Entities other than the five predefined ones and
// character references are kept as written; no DTD is ever expanded.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_source.h"
#include "engine/parse_cancelled.h"
#include "engine/unicode.h"

namespace oq::xml {

// What went wrong and where; what() is "malformed XML in PART at byte N: WHAT".
class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a parse when the flag it watches turns true meanwhile (its
// workbook closed, or the run stopped): the one every reader throws.
using oq::ParseCancelled;

// What the scanner reads a part from, piece by piece.
using XmlSource = oq::ByteSource;

class XmlScanner {
 public:
  enum class Token { kStart, kEnd, kEof };

  // Over a whole document in memory.
  XmlScanner(std::string_view doc, std::string_view part);
  // Over a document read from `source` in pieces of about `chunk` bytes. Views
  // handed out (name(), attribute values) stay valid until the next call that
  // moves on (next(), appendText(), skipElement()).
  XmlScanner(XmlSource& source, std::size_t chunk, std::string_view part);

  // The longest start tag read: no real part comes near it, and a longer one
  // is damage (or an attack) that would cost memory for its attributes.
  static constexpr std::size_t kMaxStartTag = std::size_t{4} << 20;
  void setStartTagLimit(std::size_t bytes) { tagLimit_ = bytes; }

  // Throws ParseCancelled from the next refill once *stop is true, so that a
  // parse ends soon whatever the part holds (no tokens a parser looks at, or
  // one long token); null watches nothing.
  void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

  // Moves to the next start or end tag. A self-closing tag gives kStart and then
  // kEnd. Text, comments, processing instructions and CDATA between are skipped.
  Token next();
  // The same, appending the character data passed over (entities decoded, line
  // ends normalised, CDATA kept) to `text`: for mixed content, where text and
  // child elements interleave.
  Token nextWithText(std::string& text);

  std::string_view name() const { return local_; }  // local name of the current tag
  bool selfClosing() const { return selfClosing_; }
  std::size_t depth() const { return openAt_.size(); }
  // The qualified name of the innermost open element; empty when none is open.
  std::string_view openName() const { return openAt_.empty() ? std::string_view() : top(); }

  // Attribute of the current start tag by local name, raw (entities not decoded).
  bool attr(std::string_view localName, std::string_view& value) const {
    for (const Attr& a : attrs_)
      if (a.local == localName) {
        value = a.value;
        return true;
      }
    return false;
  }
  // Same, for attributes whose name carries a prefix (r:id, not sheetId's plain id).
  bool prefixedAttr(std::string_view localName, std::string_view& value) const;

  // On a start tag: appends the element's own text (entities decoded, line ends
  // normalised, CDATA kept, child elements skipped) and consumes its end tag.
  void appendText(std::string& out);
  // On a start tag: skips to just past its end tag.
  void skipElement();

  // Where the next tag is <name> holding nothing but text without markup,
  // entities or line ends, all of it buffered (<v>12.5</v>, by far the most
  // common element of a sheet): appends the text, moves past the end tag and
  // returns true. Otherwise moves nothing and returns false, and next() reads
  // the element the long way.
  bool takePlainElement(std::string_view name, std::string& out);

  // The buffered bytes from the current position on (none while the end of a
  // self-closing tag is still to come), for a caller that reads the commonest
  // elements of a part itself and hands the rest back to the scanner.
  std::string_view atHand() const {
    return pendingEnd_ ? std::string_view() : std::string_view(p_, static_cast<std::size_t>(end_ - p_));
  }
  // Moves past `n` bytes of atHand() that the caller read as whole, well-formed
  // elements, so that nothing opened or closed.
  void skipTaken(std::size_t n) { p_ += n; }

  [[noreturn]] void fail(std::string_view what) const;
  std::size_t offset() const { return base_ + static_cast<std::size_t>(p_ - begin_); }

 private:
  struct Attr {
    std::string_view local;
    std::string_view value;
    bool prefixed;
  };
  struct NeedMore {};  // a token runs past the buffered bytes; more are to come

  void parseStartTag();
  bool passStartTag();  // skipElement()'s own, lighter parse of a start tag
  void parseEndTag();
  Token scan(std::string* text);  // next() and nextWithText()
  void skipMarkup();              // at "<!" or "<?"
  // The same, appending a CDATA section's text to `text` where one is given.
  void markup(std::string* text);
  void appendDecoded(const char* b, const char* e, std::string& out);
  bool canRefill() const { return source_ && !exhausted_; }
  // Where the buffered text may be cut before a refill: short of an entity or a
  // CR LF that the piece boundary may have split.
  const char* safeTextEnd() const;
  // The document ends at `at` inside a token: more bytes are fetched, or it is malformed.
  [[noreturn]] void truncated(const char* at, std::string_view what);
  void refill();
  // After a token was found cut off: refills until the buffered bytes have at
  // least doubled, so that a long token is parsed again a few times, not once
  // a piece (which would cost the square of its length).
  void refillForToken();
  [[noreturn]] void startTagTooLong() const;

  std::string_view top() const { return std::string_view(names_).substr(openAt_.back()); }
  void push(std::string_view qname) {
    openAt_.push_back(static_cast<std::uint32_t>(names_.size()));
    names_.append(qname);
  }
  void pop() {
    names_.resize(openAt_.back());
    openAt_.pop_back();
  }

  const char* begin_;  // first buffered byte; offset() counts from `base_` bytes before it
  const char* p_;
  const char* end_;
  std::size_t base_ = 0;
  XmlSource* source_ = nullptr;
  bool lends_ = false;  // the source lends its pieces
  bool exhausted_ = false;
  std::size_t chunk_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t tagLimit_ = kMaxStartTag;
  const std::atomic<bool>* stop_ = nullptr;

  std::string_view part_;
  std::string_view local_;
  bool selfClosing_ = false;
  bool pendingEnd_ = false;  // the kEnd of a self-closing tag is still to come
  bool sawRoot_ = false;
  std::string names_;                  // qualified names of the open elements, end to end
  std::vector<std::uint32_t> openAt_;  // where each starts in names_
  std::vector<Attr> attrs_;
};

// Decodes the _xHHHH_ escapes with which spreadsheet files store characters XML
// cannot carry (UTF-16 code units; "_x005F_" escapes a literal underscore), in
// place from byte `from` on.
void decodeXEscapes(std::string& s, std::size_t from = 0);

// Appends raw character data or an attribute value with its entities and
// character references decoded and its line ends normalised.
void appendXmlText(std::string_view raw, std::string& out);

using oq::appendUtf8;

}  // namespace oq::xml
