/*
 * Splits a UTF-16 range into text and markup nodes. Next returns either the text run up to the
 * next '<' or one markup construct, while NextMarkup skips text and returns only markup. Markup
 * looks at the unit after '<' and hands off to the scanner for start or end tags, processing
 * instructions, comments, CDATA, doctype or declarations. Each node carries its kind, its start,
 * one past its end, a fourth offset that is the name end for tags, and a problem text for bad or
 * unterminated input. pos_ moves to each node's end, so nodes never overlap and scanning only
 * moves forward.
 */
#include "foundation/xml_tokenizer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml_internal {

namespace {

bool IsSpaceOrQuote(char16_t c) {
    return IsXmlSpace(c) || c == u'"' || c == u'\'';
}

#if defined(__SSE2__)
// Bit mask of the units in the 8 at text that equal the needle (two bits per unit).
int MatchMask(const char16_t* text, __m128i needle) {
    // The load is unaligned, so text needs no 16-byte alignment; callers only call this while
    // position + 8 <= end.
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, needle));
}
#endif

// The first offset in [position, end) that holds '>' or '=', or end. Start tags are scanned with it,
// and long attribute lists are the common case in configuration files.
int FindTagEndOrEquals(const char16_t* s, int position, int end) {
#if defined(__SSE2__)
    const __m128i close = _mm_set1_epi16(static_cast<short>(u'>'));
    const __m128i equals = _mm_set1_epi16(static_cast<short>(u'='));
    while (position + 8 <= end) {
        const int mask = MatchMask(s + position, close) | MatchMask(s + position, equals);
        if (mask != 0) {
            // Each 16-bit unit sets two mask bits, so halving the trailing-zero count gives the
            // unit index: a mask of 0x30 has ctz 4, which is unit 2.
            return position + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
        }
        position += 8;
    }
#endif
    // This handles the fewer than 8 units left, or the whole range without SSE2.
    while (position < end && s[position] != u'>' && s[position] != u'=') {
        ++position;
    }
    return position;
}

}  // namespace

int FindChar(const char16_t* s, int position, int end, char16_t c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
    while (position + 8 <= end) {
        const int mask = MatchMask(s + position, needle);
        if (mask != 0) {
            return position + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
        }
        position += 8;
    }
#endif
    // Returns end when c is absent, so callers test the result against end.
    while (position < end && s[position] != c) {
        ++position;
    }
    return position;
}

XmlNode XmlTokenizer::Next() {
    if (pos_ >= end_) {
        return {XmlNodeKind::kEnd, end_, end_, end_, nullptr};
    }
    // A text node runs to the next '<', or to end_ when there is none.
    if (s_[pos_] != u'<') {
        const int start = pos_;
        pos_ = FindChar(s_, pos_, end_, u'<');
        return {XmlNodeKind::kText, start, pos_, pos_, nullptr};
    }
    const XmlNode node = Markup(pos_);
    pos_ = node.end;
    return node;
}

XmlNode XmlTokenizer::NextMarkup() {
    pos_ = FindChar(s_, pos_, end_, u'<');
    if (pos_ >= end_) {
        return {XmlNodeKind::kEnd, end_, end_, end_, nullptr};
    }
    const XmlNode node = Markup(pos_);
    pos_ = node.end;
    return node;
}

XmlNode XmlTokenizer::Markup(int start) const {
    // A '<' as the last unit cannot start any construct.
    if (start + 1 >= end_) {
        return Unterminated(start, u"tag");
    }
    const char16_t c = s_[start + 1];
    if (IsNameStart(c)) {
        return StartTag(start);
    }
    switch (c) {
        case u'/':
            return EndTag(start);
        case u'?':
            return EndsWithMark(start, 2, u"?>", 2, XmlNodeKind::kProcessingInstruction,
                                u"Processing instruction");
        case u'!':
            return Bang(start);
        default:
            return Bad(start, u"tag name character");
    }
}

XmlNode XmlTokenizer::StartTag(int start) const {
    int i = start + 1;
    while (i < end_ && !EndsTagName(s_[i])) {
        ++i;
    }
    const int nameEnd = i;
    while (true) {
        // Each '=' may be followed by a quoted value, which is skipped whole so a '>' inside
        // quotes does not end the tag. In <a x=">" >, the scan stops at '=', skips to the closing
        // quote, then finds the final '>'.
        i = FindTagEndOrEquals(s_, i, end_);
        if (i >= end_) {
            return Unterminated(start, u"Element tag");
        }
        if (s_[i] == u'>') {
            break;
        }
        // A quote opens a value only right after '=' (spaces allowed), so `x=1"` stays unquoted.
        ++i;
        while (i < end_ && IsXmlSpace(s_[i])) {
            ++i;
        }
        if (i < end_ && (s_[i] == u'"' || s_[i] == u'\'')) {
            i = FindChar(s_, i + 1, end_, s_[i]);
            if (i >= end_) {
                return Unterminated(start, u"Element tag");
            }
            ++i;
        }
    }
    // "/>" closes the element only where the slash cannot be the end of an unquoted value.
    const int slash = i - 1;
    // In <a x="1"/> the unit before the slash is a quote, so the node is an empty tag. In <a x=1/>
    // it is '1', so the slash belongs to the value and the node is a start tag.
    const bool empty = s_[slash] == u'/' && (slash == nameEnd || IsSpaceOrQuote(s_[slash - 1]));
    return {empty ? XmlNodeKind::kEmptyTag : XmlNodeKind::kStartTag, start, i + 1, nameEnd, nullptr};
}

XmlNode XmlTokenizer::EndTag(int start) const {
    int i = start + 2;
    while (i < end_ && !EndsTagName(s_[i])) {
        ++i;
    }
    const int nameEnd = i;
    // Anything between the name and '>' is accepted without checks.
    const int close = FindChar(s_, nameEnd, end_, u'>');
    if (close >= end_) {
        return Unterminated(start, u"Element end tag");
    }
    return {XmlNodeKind::kEndTag, start, close + 1, nameEnd, nullptr};
}

XmlNode XmlTokenizer::Bang(int start) const {
    // At least one unit must follow "<!" to choose a construct.
    if (start + 2 >= end_) {
        return Unterminated(start, u"tag");
    }
    switch (s_[start + 2]) {
        case u'-':
            if (start + 3 >= end_) {
                return Unterminated(start, u"tag");
            }
            if (s_[start + 3] != u'-') {
                return Bad(start, u"comment tag");
            }
            return EndsWithMark(start, 4, u"-->", 3, XmlNodeKind::kComment, u"Comment");
        case u'[':
            if (start + 3 >= end_) {
                return Unterminated(start, u"tag");
            }
            if (s_[start + 3] != u'C') {
                return Bad(start, u"tag");
            }
            return EndsWithMark(start, 4, u"]]>", 3, XmlNodeKind::kCData, u"CDATA Section");
        case u'D':
            return Doctype(start);
        case u'E':
        case u'A':
        case u'N': {
            // These declarations are scanned from start + 3, with quotes honoured, and reported
            // with the doctype kind.
            const int close = SkipQuotedDeclaration(start + 3);
            if (close < 0) {
                return Unterminated(start, u"Doctype");
            }
            return {XmlNodeKind::kDoctype, start, close + 1, close + 1, nullptr};
        }
        default:
            return Bad(start, u"! tag");
    }
}

XmlNode XmlTokenizer::Doctype(int start) const {
    // The internal subset holds declarations of its own; a '>' inside them does not end the doctype.
    int i = start + 3;
    while (i < end_) {
        if (s_[i] == u'>') {
            return {XmlNodeKind::kDoctype, start, i + 1, i + 1, nullptr};
        }
        // A nested "<!" is skipped up to its own unquoted '>', and ++i then resumes after it.
        if (s_[i] == u'<' && i + 1 < end_ && s_[i + 1] == u'!') {
            const int close = SkipQuotedDeclaration(i + 2);
            if (close < 0) {
                break;
            }
            i = close;
        }
        ++i;
    }
    return Unterminated(start, u"Doctype");
}

// Returns the first '>' outside single or double quotes, or -1 when there is none.
int XmlTokenizer::SkipQuotedDeclaration(int from) const {
    char16_t quote = 0;
    for (int i = from; i < end_; ++i) {
        const char16_t c = s_[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i;
        }
    }
    return -1;
}

XmlNode XmlTokenizer::EndsWithMark(int start, int prefixLength, const char16_t* mark, int markLength,
                                   XmlNodeKind kind, const char16_t* construct) const {
    // The end mark may not share characters with the opening, so "<!-->" does not close itself.
    int i = start + prefixLength + markLength - 1;
    while (true) {
        i = FindChar(s_, i, end_, u'>');
        if (i >= end_) {
            return Unterminated(start, construct);
        }
        bool matches = true;
        // Only the markLength - 1 units before the '>' are compared, because the '>' itself
        // already matched.
        for (int k = 0; k < markLength - 1; ++k) {
            if (s_[i - markLength + 1 + k] != mark[k]) {
                matches = false;
                break;
            }
        }
        if (matches) {
            return {kind, start, i + 1, i + 1, nullptr};
        }
        // On a mismatch, the search continues after this '>'.
        ++i;
    }
}

XmlNode XmlTokenizer::Bad(int start, const char16_t* problem) const {
    // A bad node ends after the next '>'. It stops before a '<', so that markup is still tokenized
    // next, or runs to end_.
    for (int i = start + 1; i < end_; ++i) {
        if (s_[i] == u'>') {
            return {XmlNodeKind::kBad, start, i + 1, i + 1, problem};
        }
        if (s_[i] == u'<') {
            return {XmlNodeKind::kBad, start, i, i, problem};
        }
    }
    return {XmlNodeKind::kBad, start, end_, end_, problem};
}

XmlNode XmlTokenizer::Unterminated(int start, const char16_t* construct) const {
    // Spanning to end_ makes the following call return kEnd.
    return {XmlNodeKind::kUnterminated, start, end_, end_, construct};
}

}  // namespace xml_internal
