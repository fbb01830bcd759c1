/*
 * Checks the markup of an XML text in one forward pass and, when asked, builds the reduced copy on
 * the way. Read copies the characters up to the next '<' and picks a handler by the byte after it;
 * a handler that succeeds leaves at_ just past its construct, and one that fails ends the pass.
 * Start tags push their names on open_ unless they close themselves, and an end tag must match the
 * last name there. PlainXml hands the copy over only when the whole text has passed.
 */
#include "common/platform/plainxml_internal.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/platform/plistlimits_internal.h"

namespace tarnel::platform::internal {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Which bytes may start a name (1) or continue one (1 or 2); any byte of a
// multi-byte character may.
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80) {
      table[c] = 1;
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      table[c] = 2;
    }
  }
  return table;
}();

// The cast matters where char is signed: a byte such as 0xC3 would otherwise give a negative index
// into the table.
bool IsNameStart(char c) { return kNameBytes[static_cast<unsigned char>(c)] == 1; }
bool IsNameChar(char c) { return kNameBytes[static_cast<unsigned char>(c)] != 0; }

class PlainXmlReader {
 public:
  // A null `out` makes the same checks without building a copy. The names in open_ are views into
  // `text`, so its bytes must outlive the reader.
  PlainXmlReader(std::string_view text, std::string* out)
      : text_(text),
        out_(out),
        max_depth_(static_cast<std::size_t>(Limits().nesting) + 1),
        max_elements_(Limits().nodes + 1) {}

  bool Read() {
    while (at_ < text_.size()) {
      const std::size_t lt = text_.find('<', at_);
      // Character data goes out as it stands, entity references included, so "&lt;" stays escaped
      // for the parser.
      Emit(text_.substr(at_, lt == std::string_view::npos ? std::string_view::npos : lt - at_));
      if (lt == std::string_view::npos) break;
      at_ = lt;
      bool ok = false;
      // A '<' that ends the text yields '\0' here and falls to StartTag, which refuses it because
      // no name follows.
      switch (lt + 1 < text_.size() ? text_[lt + 1] : '\0') {
        case '/':
          ok = EndTag();
          break;
        case '?':
          ok = SkipPast(2, "?>");
          break;
        case '!':
          if (StartsWith("<!--")) {
            ok = SkipPast(4, "-->");
          } else if (StartsWith("<![CDATA[")) {
            ok = Cdata();
          } else {
            ok = Declaration();
          }
          break;
        default:
          ok = StartTag();
      }
      if (!ok) return false;
    }
    // Elements still open at the end of the text make it fail; a text with no elements at all
    // passes.
    return open_.empty();
  }

 private:
  bool StartsWith(std::string_view s) const { return text_.substr(at_, s.size()) == s; }

  void Emit(std::string_view s) {
    if (out_ != nullptr) out_->append(s);
  }

  // Moves past the first `end` after the `skip` bytes at the current place.
  bool SkipPast(std::size_t skip, std::string_view end) {
    // Searching after the opening bytes keeps them from serving as the end too: in "<!-->" the two
    // dashes belong to the opening, so the comment is still open.
    const std::size_t found = text_.find(end, at_ + skip);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  bool Cdata() {
    const std::size_t from = at_ + 9;
    if (!SkipPast(9, "]]>")) return false;
    if (out_ == nullptr) return true;
    // SkipPast has moved at_ behind the "]]>", hence the 3. For "<![CDATA[a<b]]>" at 0, from is 9
    // and at_ is 15, which leaves 3 bytes, "a<b", written as "a&lt;b". Without the escaping the
    // parser would take them for markup.
    for (const char c : text_.substr(from, at_ - 3 - from)) {
      switch (c) {
        case '&':
          *out_ += "&amp;";
          break;
        case '<':
          *out_ += "&lt;";
          break;
        case '>':
          *out_ += "&gt;";
          break;
        default:
          *out_ += c;
      }
    }
    return true;
  }

  // A declaration (the document type): up to its '>', past quoted literals
  // and a bracketed internal subset with its declarations, comments and
  // processing instructions.
  bool Declaration() {
    at_ += 2;
    char quote = 0;
    bool subset = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // An open quote is tested before anything else, so a '>' or ']' inside a literal ends
      // nothing. Comments come before the quote test below, since an apostrophe in a comment opens
      // no literal.
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (subset && StartsWith("<!--")) {
        if (!SkipPast(4, "-->")) return false;
        // SkipPast already stands on the next unread byte; falling through to the increment would
        // lose it.
        continue;
      } else if (subset && StartsWith("<?")) {
        if (!SkipPast(2, "?>")) return false;
        continue;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[' && !subset) {
        subset = true;
      } else if (c == ']' && subset) {
        subset = false;
      } else if (c == '>' && !subset) {
        // Inside the subset a '>' closes just an inner declaration, so the scan goes on until the
        // ']' has been seen.
        ++at_;
        return true;
      }
      ++at_;
    }
    return false;
  }

  // Returns the end of the name that starts at `from`, or `from` when none does.
  std::size_t NameEnd(std::size_t from) const {
    if (from >= text_.size() || !IsNameStart(text_[from])) return from;
    std::size_t end = from + 1;
    while (end < text_.size() && IsNameChar(text_[end])) ++end;
    return end;
  }

  std::size_t SkipSpace(std::size_t from) const {
    while (from < text_.size() && IsSpace(text_[from])) ++from;
    return from;
  }

  bool StartTag() {
    // The tag is scanned with the local k, and at_ moves only once the whole tag is accepted.
    const std::size_t name_at = at_ + 1;
    const std::size_t name_end = NameEnd(name_at);
    if (name_end == name_at) return false;
    std::size_t k = name_end;
    bool empty = false;
    for (;;) {
      const std::size_t before = k;
      k = SkipSpace(k);
      if (k >= text_.size()) return false;
      if (text_[k] == '>') {
        ++k;
        break;
      }
      if (text_[k] == '/') {
        if (k + 1 >= text_.size() || text_[k + 1] != '>') return false;
        empty = true;
        k += 2;
        break;
      }
      // An attribute, after white space: name = "value" or 'value'.
      const std::size_t attribute_end = NameEnd(k);
      // If k did not move, no white space came before the attribute, as in a="1"b="2", and the tag
      // is refused.
      if (k == before || attribute_end == k) return false;
      k = SkipSpace(attribute_end);
      if (k >= text_.size() || text_[k] != '=') return false;
      k = SkipSpace(k + 1);
      if (k >= text_.size() || (text_[k] != '"' && text_[k] != '\'')) return false;
      // The value ends at the same kind of quote that opened it, so the other kind and '>' may
      // stand inside. A raw '<' there is refused, as XML 1.0 demands.
      const std::size_t close = text_.find(text_[k], k + 1);
      if (close == std::string_view::npos) return false;
      if (text_.substr(k + 1, close - k - 1).find('<') != std::string_view::npos) return false;
      k = close + 1;
    }
    // A self-closing element counts towards the depth as well, though it is never pushed: with a
    // nesting limit of 2, max_depth_ is 3, and a fourth level is refused in either form.
    if (++elements_ > max_elements_ || open_.size() + 1 > max_depth_) return false;
    const std::string_view name = text_.substr(name_at, name_end - name_at);
    if (!empty) open_.push_back(name);
    // The tag is rebuilt from its name alone, which is what drops the attributes and the inner
    // white space.
    Emit("<");
    Emit(name);
    Emit(empty ? "/>" : ">");
    at_ = k;
    return true;
  }

  bool EndTag() {
    const std::size_t name_at = at_ + 2;
    const std::size_t name_end = NameEnd(name_at);
    const std::size_t k = SkipSpace(name_end);
    if (name_end == name_at || k >= text_.size() || text_[k] != '>') return false;
    const std::string_view name = text_.substr(name_at, name_end - name_at);
    if (open_.empty() || open_.back() != name) return false;
    open_.pop_back();
    Emit("</");
    Emit(name);
    Emit(">");
    at_ = k + 1;
    return true;
  }

  std::string_view text_;
  std::string* out_;
  std::size_t at_ = 0;
  const std::size_t max_depth_;
  const std::uint64_t max_elements_;
  std::vector<std::string_view> open_;  // names of the elements not yet closed
  std::uint64_t elements_ = 0;
};

}  // namespace

bool PlainXml(std::string_view text, std::string* plain) {
  std::string out;
  // The size of the input is a first guess, not a bound: escaping a CDATA section can make the
  // copy longer.
  if (plain != nullptr) out.reserve(text.size());
  // The copy grows in a local string, so a refused text leaves `*plain` as it was.
  if (!PlainXmlReader(text, plain != nullptr ? &out : nullptr).Read()) return false;
  if (plain != nullptr) *plain = std::move(out);
  return true;
}

}  // namespace tarnel::platform::internal
