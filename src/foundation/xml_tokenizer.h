// Splits XML text into nodes. The document's indexer and its element text reader share it, so both
// agree on where every comment, CDATA section and tag begins and ends.
#pragma once

#include <cstdint>

namespace xml_internal {

enum class XmlNodeKind : std::uint8_t {
    kText,  // also whitespace-only runs; a reader that must tell them apart looks at the characters
    kStartTag,
    kEmptyTag,
    kEndTag,
    kProcessingInstruction,
    kComment,
    kCData,
    kDoctype,
    kBad,           // problem names what was wrong: "Incorrect %s at offset %d"
    kUnterminated,  // problem names the construct: "%s at offset %d unterminated"
    kEnd,
};

struct XmlNode {
    XmlNodeKind kind = XmlNodeKind::kEnd;
    int start = 0;    // the '<', or the first character of a text run
    int end = 0;      // one past the node
    int nameEnd = 0;  // tags: one past the name, which begins after "<" or "</"
    const char16_t* problem = nullptr;
};

class XmlTokenizer {
  public:
    // Reads text[position, end). Every offset it reports lies in that range.
    XmlTokenizer(const char16_t* text, int end, int position) : s_(text), end_(end), pos_(position) {}

    XmlNode Next();
    // As Next, but text runs are passed over without being reported.
    XmlNode NextMarkup();

  private:
    XmlNode Markup(int start) const;
    XmlNode StartTag(int start) const;
    XmlNode EndTag(int start) const;
    XmlNode Bang(int start) const;
    XmlNode Doctype(int start) const;
    XmlNode EndsWithMark(int start, int prefixLength, const char16_t* mark, int markLength, XmlNodeKind kind,
                         const char16_t* construct) const;
    XmlNode Bad(int start, const char16_t* problem) const;
    XmlNode Unterminated(int start, const char16_t* construct) const;
    int SkipQuotedDeclaration(int from) const;

    const char16_t* s_;
    int end_;
    int pos_;
};

inline bool IsXmlSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Characters that may follow '<' in a start tag.
inline bool IsNameStart(char16_t c) {
    return (c >= u'A' && c <= u'Z') || c > 0x60 || c == u'_' || c == u':';
}

// Characters that end an element name as the tokenizer reads it.
inline bool EndsTagName(char16_t c) {
    return IsXmlSpace(c) || c == u'/' || c == u'>';
}

// The first offset in [position, end) that holds c, or end.
int FindChar(const char16_t* text, int position, int end, char16_t c);

}  // namespace xml_internal
