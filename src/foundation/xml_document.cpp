/*
 * Keeps an XML text together with an index of its elements in a pool of records, where record 0
 * stands for the document. IndexBuilder fills the pool in one tokenizer pass, repairs unmatched
 * tags and keeps the first problem's message. A cursor of three positions (parent, main, child) is
 * moved by FindElement, FindChildElement, EnterElement and LeaveElement; GetElementText and the
 * attribute readers read the main element's part of the text again. AddElement edits the text in
 * place and shifts the records after the edit, so the index stays usable without a new parse.
 * UTF-8 conversion and file reading and writing are shared helpers.
 */
#include "foundation/xml_document.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <unordered_map>

#include "foundation/safe_file.h"
#include "foundation/text_values.h"
#include "foundation/xml_tokenizer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using xml_internal::FindChar;
using xml_internal::IsXmlSpace;
using xml_internal::XmlNode;
using xml_internal::XmlNodeKind;
using xml_internal::XmlTokenizer;

namespace {

// Bits of a record's flags: kFirstChild marks the record its parent's firstChild points at,
// kNotEnded an element closed without its end tag, kIllData an element open when a problem was
// reported, and kIllFormed a document that had any problem.
constexpr std::uint32_t kFirstChild = 1u << 0;
constexpr std::uint32_t kNotEnded = 1u << 1;
constexpr std::uint32_t kIllData = 1u << 2;
constexpr std::uint32_t kIllFormed = 1u << 3;  // record 0 only

// Offsets are 32-bit; a longer text cannot be indexed.
constexpr std::size_t kMaxTextLength = INT32_MAX;

// Past this many open elements a failed end tag search switches to counting open names, so a flood of
// stray end tags under deep nesting costs linear time, not quadratic.
constexpr std::size_t kStraySearchLimit = 64;

// ---- messages ----

struct FormatArg {
    // The constructors are implicit so that a braced argument list can mix texts and numbers; a
    // size_t is carried as long long.
    FormatArg(std::u16string_view value) : text(value) {}          // NOLINT: implicit by design
    FormatArg(const char16_t* value) : text(value) {}              // NOLINT
    FormatArg(long long value) : number(value), isNumber(true) {}  // NOLINT
    FormatArg(int value) : number(value), isNumber(true) {}        // NOLINT
    FormatArg(std::size_t value) : number(static_cast<long long>(value)), isNumber(true) {}  // NOLINT

    std::u16string_view text;
    long long number = 0;
    bool isNumber = false;
};

// The message texts keep their printf form so that they read the same everywhere they are documented.
std::u16string Format(std::u16string_view format, std::initializer_list<FormatArg> args) {
    std::u16string out;
    auto arg = args.begin();
    // Each "%s" or "%d" takes the next argument whatever it holds: a number is written in decimal
    // and a text as is, so the letter after '%' does not choose the form. Once the arguments run
    // out, any remaining directive is copied as written.
    for (std::size_t i = 0; i < format.size(); ++i) {
        const bool directive = format[i] == u'%' && i + 1 < format.size() &&
                               (format[i + 1] == u's' || format[i + 1] == u'd') && arg != args.end();
        if (!directive) {
            out.push_back(format[i]);
            continue;
        }
        if (arg->isNumber) {
            for (const char c : std::to_string(arg->number)) {
                out.push_back(static_cast<char16_t>(c));
            }
        } else {
            out.append(arg->text);
        }
        ++arg;
        ++i;
    }
    return out;
}

// strerror_r comes in two shapes depending on the C library's feature macros; take whichever we got.
[[maybe_unused]] const char* PickMessage(int /*xsiResult*/, const char* buffer) {
    return buffer;
}
[[maybe_unused]] const char* PickMessage(const char* gnuResult, const char* /*buffer*/) {
    return gnuResult;
}

std::u16string SystemMessage(int error) {
    char buffer[256] = {};
    // Only the first line of the system text is kept, e.g. "X\r\nY" becomes "X", so the result
    // holds a single line.
    std::string_view message = PickMessage(strerror_r(error, buffer, sizeof(buffer)), buffer);
    message = message.substr(0, message.find_first_of("\r\n"));
    return CXmlDocument::DecodeUtf8(message);
}

// ---- names ----

bool EndsMatchName(char16_t c) {
    // The characters at which NameMatches stops reading an element's name.
    switch (c) {
        case u' ':
        case u'\t':
        case u'\n':
        case u'\r':
        case u'<':
        case u'>':
        case u'=':
        case u'\\':
        case u'/':
        case u'?':
        case u'!':
            return true;
        default:
            return false;
    }
}

bool EndsAttributeName(char16_t c) {
    // Where an attribute name ends in VisitAttributes: at '=', white space, or one of the tag's
    // closing characters.
    return c == u'=' || IsXmlSpace(c) || c == u'>' || c == u'/' || c == u'?';
}

// A request may carry more after the name (e.g. "item x"), as long as it is set off by one of these.
bool RequestMatches(std::u16string_view requested, std::u16string_view name) {
    // Example: the request "item x" matches the name "item" because a ' ' follows it, while
    // "items" does not; a request shorter than the name never matches.
    if (requested.size() < name.size() || requested.compare(0, name.size(), name) != 0) {
        return false;
    }
    if (requested.size() == name.size()) {
        return true;
    }
    const char16_t after = requested[name.size()];
    return after == u' ' || after == u'=' || after == u'/' || after == u'[' || after == u']';
}

// A name that the tokenizer would read back as exactly this element.
bool IsWritableName(std::u16string_view name) {
    // Refuses an empty name, a first character that cannot start a name, and any character that
    // would end the tag name early, so the markup AddElement writes reads back under the same
    // name.
    if (name.empty() || !xml_internal::IsNameStart(name[0])) {
        return false;
    }
    for (const char16_t c : name) {
        if (xml_internal::EndsTagName(c) || c == u'<') {
            return false;
        }
    }
    return true;
}

// ---- escaping ----

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// "&#65;" or "&#x41;" at amp. Returns the characters consumed, 0 when it is not a resolvable reference.
int ResolveNumeric(const char16_t* s, int amp, int end, std::u16string& out) {
    // Example: "&#x41;" at 0 in a text of 6: hex is set, the digits start at 3, last is 5, the
    // loop reads '4' and '1' to value 0x41 and stops at ';' at 5, and 5 - 0 + 1 = 6 characters are
    // consumed.
    int digits = amp + 2;
    const bool hex = digits < end && s[digits] == u'x';
    if (hex) {
        ++digits;
    }
    // The ';' must lie within the next 7 characters, which keeps the number within one UTF-16 unit.
    const int last = amp + 7 < end - 1 ? amp + 7 : end - 1;
    std::uint32_t value = 0;
    int i = digits;
    for (; i <= last && s[i] != u';'; ++i) {
        const int digit = hex ? HexDigitValue(s[i]) : (IsDigit(s[i]) ? s[i] - u'0' : -1);
        if (digit < 0) {
            return 0;
        }
        value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
    }
    // A zero unit would cut the value short for every caller that hands it on as a C string.
    const char16_t unit = static_cast<char16_t>(value & 0xFFFF);
    // i > last means no ';' came within reach, and i == digits means no digits, as in "&#;";
    // either way 0 is returned, so the '&' stays as text.
    if (i > last || i == digits || unit == 0) {
        return 0;
    }
    out.push_back(unit);
    return i - amp + 1;
}

int ResolveNamed(const char16_t* s, int amp, int end, std::u16string& out) {
    struct Entity {
        std::u16string_view name;  // after '&', with ';'
        char16_t value;
    };
    static constexpr Entity kEntities[] = {
        {u"lt;", u'<'}, {u"amp;", u'&'}, {u"gt;", u'>'}, {u"apos;", u'\''}, {u"quot;", u'"'},
    };
    // Names are compared together with their ';', so "&amp;" matches but "&amp" without one does
    // not; the returned count adds one for the '&'.
    const std::u16string_view rest(s + amp + 1, static_cast<std::size_t>(end - amp - 1));
    for (const Entity& entity : kEntities) {
        if (rest.substr(0, entity.name.size()) == entity.name) {
            out.push_back(entity.value);
            return static_cast<int>(entity.name.size()) + 1;
        }
    }
    return 0;
}

void AppendUnescaped(const char16_t* s, int begin, int end, std::u16string& out) {
    // Each plain run up to the next '&' is copied in one step; a reference that does not resolve
    // keeps its '&' and the scan goes on after it, so "a & b" stays "a & b".
    out.reserve(out.size() + static_cast<std::size_t>(end - begin));
    int i = begin;
    while (i < end) {
        const int amp = FindChar(s, i, end, u'&');
        out.append(s + i, static_cast<std::size_t>(amp - i));
        if (amp >= end) {
            break;
        }
        int used = 0;
        if (amp + 1 < end && s[amp + 1] == u'#') {
            used = ResolveNumeric(s, amp, end, out);
        } else {
            used = ResolveNamed(s, amp, end, out);
        }
        if (used == 0) {
            out.push_back(u'&');
            used = 1;
        }
        i = amp + used;
    }
}

std::u16string Escape(std::u16string_view text) {
    std::u16string out;
    // Only '<', '&' and '>' are escaped and quotes pass unchanged; AddElement uses this only for
    // element content. The reserve allows about a tenth more for escapes.
    out.reserve(text.size() + text.size() / 10 + 7);
    for (const char16_t c : text) {
        switch (c) {
            case u'<':
                out += u"&lt;";
                break;
            case u'&':
                out += u"&amp;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// GetElementText uses this to pass over text pieces that hold only white space.
bool IsAllSpace(const char16_t* s, int begin, int end) {
    for (int i = begin; i < end; ++i) {
        if (!IsXmlSpace(s[i])) {
            return false;
        }
    }
    return true;
}

// ---- UTF-8 ----

void Put(char16_t* out, std::size_t& units, char16_t unit) {
    // With out null the call only counts, so the same decoder serves the sizing pass and the
    // writing pass.
    if (out != nullptr) {
        out[units] = unit;
    }
    ++units;
}

// Decodes at most n bytes; writes when out is set. Returns the units produced and, in consumed, the
// bytes read up to where the conversion stopped.
std::size_t DecodeUtf8Bytes(const unsigned char* b, std::size_t n, char16_t* out, std::size_t& consumed) {
    std::size_t i = 0;
    std::size_t units = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Configuration files are nearly all ASCII: take 16 plain bytes at a time.
        if (i + 16 <= n) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i zero = _mm_setzero_si128();
            // The mask has one bit for each byte that has its high bit set or is zero; when no bit
            // is set, all 16 bytes widen to 16 units by interleaving them with zero bytes.
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(chunk) |
                                                        _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero)));
            if (mask == 0) {
                if (out != nullptr) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + units), _mm_unpacklo_epi8(chunk, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + units + 8),
                                     _mm_unpackhi_epi8(chunk, zero));
                }
                units += 16;
                i += 16;
                continue;
            }
            // Otherwise the count of trailing zero bits is the number of plain bytes before the
            // first special one, e.g. mask 0x0008 gives 3; those are written one by one and the
            // code below handles the special byte.
            const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
            for (unsigned k = 0; k < plain; ++k) {
                Put(out, units, b[i + k]);
            }
            i += plain;
        }
#endif
        const unsigned char c = b[i];
        if (c < 0x80) {
            // A zero byte ends the conversion: a zero unit is written when there is output but not
            // counted, and consumed stops before the zero, so callers leave one extra unit of
            // room.
            if (c == 0) {
                if (out != nullptr) {
                    out[units] = 0;
                }
                break;
            }
            Put(out, units, c);
            ++i;
            continue;
        }
        int more = 0;
        std::uint32_t value = 0;
        // The lead byte gives the length: 110xxxxx needs one more byte, 1110xxxx two and 11110xxx
        // three, while 11111xxx becomes '?'.
        if ((c & 0x20) == 0) {
            more = 1;
            value = c & 0x1Fu;
        } else if ((c & 0x10) == 0) {
            more = 2;
            value = c & 0x0Fu;
        } else if ((c & 0x08) == 0) {
            more = 3;
            value = c & 0x07u;
        } else {
            Put(out, units, u'?');
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool invalid = false;
        for (int k = 0; k < more; ++k, ++j) {
            if (j >= n) {
                consumed = i;  // a character cut off at the end is dropped
                return units;
            }
            if ((b[j] & 0x80) == 0) {
                invalid = true;  // that byte starts the next character
                break;
            }
            value = (value << 6) | (b[j] & 0x3Fu);
        }
        // On an invalid byte j stops on it rather than past it, so that byte is decoded again as
        // the start of the next character.
        i = j;
        // Above U+10FFFF no surrogate pair exists; writing one would produce units that decode as
        // something else.
        if (invalid || value > 0x10FFFF) {
            Put(out, units, u'?');
        } else if (value > 0xFFFF) {
            // Example: U+1F600 less 0x10000 is 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D
            // and the low unit is 0xDC00 + 0x200 = 0xDE00.
            Put(out, units, static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            Put(out, units, static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        } else {
            Put(out, units, static_cast<char16_t>(value));
        }
    }
    consumed = i;
    return units;
}

// Counts or writes UTF-8 for text; with out set, stops before a character that would pass capacity
// and zero-terminates when room is left.
std::size_t EncodeUtf8Bytes(std::u16string_view text, char* out, std::size_t capacity) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDFFF) {
            // Only a high surrogate followed by a low one is a character; pairing anything else would
            // swallow the unit after it.
            const bool pair =
                code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            if (pair) {
                // Example: 0xD83D then 0xDE00: (0xD83D << 10) & 0xFFFFF keeps 0xF400, and adding
                // 0x200 and 0x10000 gives 0x1F600.
                code = (((code << 10) & 0xFFFFF) | (text[i + 1] & 0x3FFu)) + 0x10000;
                ++i;
            } else {
                code = u'?';
            }
        }
        unsigned char bytes[4];
        std::size_t count = 0;
        if (code < 0x80) {
            bytes[count++] = static_cast<unsigned char>(code);
        } else if (code < 0x800) {
            bytes[count++] = static_cast<unsigned char>(0xC0 | (code >> 6));
            bytes[count++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes[count++] = static_cast<unsigned char>(0xE0 | (code >> 12));
            bytes[count++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else {
            bytes[count++] = static_cast<unsigned char>(0xF0 | (code >> 18));
            bytes[count++] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        }
        if (out != nullptr) {
            // A character that does not fit whole is left out along with everything after it, so
            // the output never ends inside a multi-byte sequence.
            if (count > capacity - written) {
                break;
            }
            std::memcpy(out + written, bytes, count);
        }
        written += count;
    }
    // The zero is written only when a byte is left, so a buffer filled exactly holds no
    // terminator.
    if (out != nullptr && written < capacity) {
        out[written] = 0;
    }
    return written;
}

// ---- files ----

bool ReadWholeFile(const std::string& path, std::string& bytes, int& error) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        error = errno;
        return false;
    }
    // The fstat size only sizes the reservation, and only for a regular file of 1 to INT_MAX
    // bytes; ReadToEnd does the reading under the INT_MAX limit.
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        info.st_size <= INT_MAX) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    // The decoder counts bytes in an int.
    error = ReadToEnd(file.get(), static_cast<std::size_t>(INT_MAX), bytes) ? 0 : errno;
    return error == 0;
}

}  // namespace

// ---- index building ----

// Builds the element index in one pass over the text, with a stack of the open elements.
class CXmlDocument::IndexBuilder {
  public:
    // Keeps a pointer into text, so the text must stay unchanged while Build runs.
    IndexBuilder(const std::u16string& text, std::vector<ElementRecord>& records)
        : s_(text.data()), length_(static_cast<int>(text.size())), records_(records) {}

    // Returns the parse message, empty when there is nothing to report.
    std::u16string Build();

  private:
    // An open element on the stack: its record position and the length of its name, so the name
    // can be read from the text without a copy.
    struct OpenElement {
        std::int32_t position;
        std::int32_t nameLength;
    };

    ElementRecord& Rec(std::int32_t position) { return records_[static_cast<std::size_t>(position)]; }
    // The name begins one character after the record's start, just past the '<'.
    std::u16string_view OpenName(const OpenElement& open) const {
        return {s_ + records_[static_cast<std::size_t>(open.position)].start + 1,
                static_cast<std::size_t>(open.nameLength)};
    }
    // With nothing open, new elements attach to record 0, the document.
    std::int32_t Current() const { return stack_.empty() ? 0 : stack_.back().position; }

    std::int32_t AddRecord(const XmlNode& node);
    void Open(const XmlNode& node);
    void Close(const XmlNode& endTag);
    std::ptrdiff_t FindOpen(std::u16string_view name);
    void CloseNotEnded(std::size_t from, const XmlNode* endTag);
    void Pop();
    void Problem(std::u16string_view format, std::initializer_list<FormatArg> args);

    const char16_t* s_;
    int length_;
    std::vector<ElementRecord>& records_;
    std::vector<OpenElement> stack_;
    std::u16string message_;
    // Off until FindOpen misses with more than kStraySearchLimit elements open. From then on
    // openNames_ counts each open name as a view into the text, and Open and Pop keep it in step
    // with the stack.
    bool countingNames_ = false;
    std::unordered_map<std::u16string_view, int> openNames_;
};

std::u16string CXmlDocument::IndexBuilder::Build() {
    records_.clear();
    // About one element per 64 characters is guessed; GrowPool enlarges the pool when that runs
    // out. Record 0 spans the whole text.
    records_.reserve(static_cast<std::size_t>(length_) / 64 + 8);
    ElementRecord document;
    document.length = length_;
    records_.push_back(document);
    stack_.reserve(6);

    XmlTokenizer tokenizer(s_, length_, 0);
    for (XmlNode node = tokenizer.NextMarkup(); node.kind != XmlNodeKind::kEnd;
         node = tokenizer.NextMarkup()) {
        // Kinds not handled below are passed over and play no part in the index.
        switch (node.kind) {
            case XmlNodeKind::kStartTag:
                Open(node);
                break;
            case XmlNodeKind::kEmptyTag:
                // An empty tag is recorded under the current open element but never pushed, so
                // nothing can become its child.
                AddRecord(node);
                break;
            case XmlNodeKind::kEndTag:
                Close(node);
                break;
            case XmlNodeKind::kBad:
                Problem(u"Incorrect %s at offset %d", {node.problem, node.start});
                break;
            case XmlNodeKind::kUnterminated:
                Problem(u"%s at offset %d unterminated", {node.problem, node.start});
                break;
            default:
                break;
        }
    }

    // Judged before the open elements are closed: the siblings that closing creates are a symptom of
    // the missing end tag, which is the message worth reporting.
    const std::int32_t root = records_[0].firstChild;
    const bool rootHasSibling = root != 0 && Rec(root).next != 0;
    if (!stack_.empty()) {
        CloseNotEnded(0, nullptr);
    }
    // The checks run in this order, so an empty text reports "Empty document" rather than "No root
    // element"; each of these three messages replaces any problem message kept earlier.
    if (length_ == 0) {
        return u"Empty document";
    }
    if (root == 0) {
        return u"No root element";
    }
    if (rootHasSibling) {
        return u"Root element has sibling";
    }
    return std::move(message_);
}

// Records are appended in text order, each at first as long as its tag; Close later widens it to
// its end tag. level is the number of open elements, so the root is at 0 and its children at 1.
std::int32_t CXmlDocument::IndexBuilder::AddRecord(const XmlNode& node) {
    // Growing here, before push_back, keeps the pool on GrowPool's step rather than the vector's
    // own.
    GrowPool(records_);
    const auto position = static_cast<std::int32_t>(records_.size());
    const std::int32_t parent = Current();
    ElementRecord element;
    element.start = node.start;
    element.length = node.end - node.start;
    element.startTagLength = element.length;
    element.level = static_cast<std::int32_t>(stack_.size());
    element.parent = parent;
    records_.push_back(element);
    LinkLastChild(records_, parent, position);
    return position;
}

void CXmlDocument::IndexBuilder::Open(const XmlNode& node) {
    const std::int32_t position = AddRecord(node);
    if (stack_.size() == stack_.capacity()) {
        stack_.reserve(stack_.capacity() * 2 + 6);
    }
    // The name's length is nameEnd minus start minus 1 for the '<'.
    stack_.push_back({position, node.nameEnd - node.start - 1});
    if (countingNames_) {
        ++openNames_[OpenName(stack_.back())];
    }
}

void CXmlDocument::IndexBuilder::Close(const XmlNode& endTag) {
    // End tag names start two characters in, past the "</".
    const std::u16string_view name(s_ + endTag.start + 2,
                                   static_cast<std::size_t>(endTag.nameEnd - endTag.start - 2));
    // The innermost match wins, so in "<a><a></a>" the inner a is the one closed.
    const std::ptrdiff_t index = FindOpen(name);
    if (index < 0) {
        Problem(u"No start tag for end tag '%s' at offset %d", {name, endTag.start});
        return;
    }
    const auto matched = static_cast<std::size_t>(index);
    // Open elements above the match have no end tag: for "<a><b></a>", b is closed as not ended
    // before a is closed.
    if (matched + 1 < stack_.size()) {
        CloseNotEnded(matched + 1, &endTag);
    }
    ElementRecord& element = Rec(stack_[matched].position);
    // The element now spans from its '<' to the last character of its end tag.
    element.length = endTag.end - element.start;
    element.endTagLength = endTag.end - endTag.start;
    Pop();
}

// Searches from the innermost open element outwards. A miss with a deep stack turns on name
// counting, so later misses cost one hash lookup instead of a scan of the whole stack.
std::ptrdiff_t CXmlDocument::IndexBuilder::FindOpen(std::u16string_view name) {
    // With counting on, a name missing from openNames_ cannot be on the stack, so the scan is
    // skipped.
    if (countingNames_ && openNames_.find(name) == openNames_.end()) {
        return -1;
    }
    for (std::size_t i = stack_.size(); i-- > 0;) {
        if (OpenName(stack_[i]) == name) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    if (!countingNames_ && stack_.size() > kStraySearchLimit) {
        countingNames_ = true;
        for (const OpenElement& open : stack_) {
            ++openNames_[OpenName(open)];
        }
    }
    return -1;
}

// A name whose count reaches zero is erased, so the absence test in FindOpen stays exact.
void CXmlDocument::IndexBuilder::Pop() {
    if (countingNames_) {
        const auto it = openNames_.find(OpenName(stack_.back()));
        if (--it->second == 0) {
            openNames_.erase(it);
        }
    }
    stack_.pop_back();
}

// Closes the open elements from stack index `from` up as not ended. Their children become their
// following siblings; done for the whole run at once, so every element moves once, however deep the
// run is, and the result is the same as closing them one by one, innermost first.
void CXmlDocument::IndexBuilder::CloseNotEnded(std::size_t from, const XmlNode* endTag) {
    // The message names the innermost open element, the one nearest the end tag or the end of the
    // text.
    const OpenElement& innermost = stack_.back();
    const std::int32_t innermostStart = Rec(innermost.position).start;
    if (endTag != nullptr) {
        const std::u16string_view endName(s_ + endTag->start + 2,
                                          static_cast<std::size_t>(endTag->nameEnd - endTag->start - 2));
        Problem(u"End tag '%s' at offset %d does not match start tag '%s' at offset %d",
                {endName, endTag->start + 1, OpenName(innermost), innermostStart});
    } else {
        Problem(u"Element '%s' at offset %d not ended", {OpenName(innermost), innermostStart});
    }

    const std::int32_t outer = stack_[from].position;
    const std::int32_t newParent = Rec(outer).parent;
    const std::int32_t level = Rec(outer).level;
    bool illData = false;
    // First pass, innermost to outermost: once one element in the run carries kIllData, every
    // element outside it in the run gets it too, and so does the new parent.
    for (std::size_t k = stack_.size(); k-- > from;) {
        ElementRecord& element = Rec(stack_[k].position);
        illData = illData || (element.flags & kIllData) != 0;
        if (illData) {
            element.flags |= kIllData;
        }
    }
    if (illData) {
        Rec(newParent).flags |= kIllData;
    }

    // Second pass, outermost first: each element shrinks to its start tag, and its children are
    // spliced in after it under the outer element's parent and at its level. Example:
    // "<r><a><b/><c/></r>" leaves r with the children a, b and c.
    std::int32_t tail = outer;
    for (std::size_t k = from; k < stack_.size(); ++k) {
        const std::int32_t position = stack_[k].position;
        ElementRecord& element = Rec(position);
        element.length = element.startTagLength;
        element.endTagLength = 0;
        element.flags |= kNotEnded;
        tail = position;
        const std::int32_t child = element.firstChild;
        if (child == 0) {
            continue;
        }
        // An open element is always the last child of its parent, so its next is still 0 here and
        // its children's chain can take that place.
        element.firstChild = 0;
        element.next = child;
        // The former first child loses kFirstChild, because its new parent's first child is an
        // earlier element.
        Rec(child).flags &= ~kFirstChild;
        Rec(child).previous = position;
        for (std::int32_t moved = child; moved != 0; moved = Rec(moved).next) {
            Rec(moved).parent = newParent;
            Rec(moved).level = level;
            tail = moved;
        }
    }
    // A first child's previous points at its parent's last child, so it is set to the last element
    // the run moved.
    Rec(Rec(newParent).firstChild).previous = tail;
    while (stack_.size() > from) {
        Pop();
    }
}

void CXmlDocument::IndexBuilder::Problem(std::u16string_view format, std::initializer_list<FormatArg> args) {
    // Every problem marks the document ill formed and the current open element as holding ill
    // data, but only the first problem's text is kept.
    records_[0].flags |= kIllFormed;
    Rec(Current()).flags |= kIllData;
    if (message_.empty()) {
        message_ = Format(format, args);
    }
}

// ---- document ----

// A full pool grows to 1.5 times the next free position, a step that suits both a parse that
// outgrows its first estimate and a long run of added elements.
void CXmlDocument::GrowPool(std::vector<ElementRecord>& records) {
    if (records.size() == records.capacity()) {
        // Example: a full pool of 10 records reserves 15, and an empty one reserves 1.
        records.reserve(records.size() + std::max<std::size_t>(records.size() / 2, 1));
    }
}

void CXmlDocument::LinkLastChild(std::vector<ElementRecord>& records, std::int32_t parent,
                                 std::int32_t child) {
    // A parent's first child keeps the position of the last sibling in previous (itself when
    // alone), which makes appending constant time: the old last child gets next = child and the
    // first child's previous moves to child.
    ElementRecord& owner = records[static_cast<std::size_t>(parent)];
    ElementRecord& added = records[static_cast<std::size_t>(child)];
    if (owner.firstChild == 0) {
        owner.firstChild = child;
        added.flags |= kFirstChild;
        added.previous = child;
        return;
    }
    ElementRecord& first = records[static_cast<std::size_t>(owner.firstChild)];
    records[static_cast<std::size_t>(first.previous)].next = child;
    added.previous = first.previous;
    first.previous = child;
}

CXmlDocument::CXmlDocument() {
    SetDocument();
}

CXmlDocument::CXmlDocument(std::u16string_view text) {
    SetDocument(text);
}

CXmlDocument::~CXmlDocument() = default;

// The parse message goes to result_, and the return value only says whether the text is well
// formed.
bool CXmlDocument::SetDocument(std::u16string_view text) {
    text_.assign(text);
    result_ = Parse();
    return IsWellFormed();
}

// The cursor is reset first because positions from the old index mean nothing in the new one. A
// text beyond the 32-bit offsets keeps only the document record with indexed_ false, so
// FindElement, FindChildElement and AddElement refuse.
std::u16string CXmlDocument::Parse() {
    SetCursor(0, 0, 0);
    if (text_.size() > kMaxTextLength) {
        records_.assign(1, ElementRecord{});
        indexed_ = false;
        return u"Document too long";
    }
    indexed_ = true;
    return IndexBuilder(text_, records_).Build();
}

bool CXmlDocument::IsWellFormed() const {
    if (!indexed_) {
        return false;
    }
    const ElementRecord& document = Record(0);
    // Well formed: no problem was reported, there is a root, and the root has no sibling.
    return (document.flags & kIllFormed) == 0 && document.firstChild != 0 &&
           Record(document.firstChild).next == 0;
}

bool CXmlDocument::LoadFile(const std::string& path) {
    std::string bytes;
    int error = 0;
    if (!ReadWholeFile(path, bytes, error)) {
        result_ = SystemMessage(error);
        return false;
    }
    // ReadWholeFile caps the read at INT_MAX bytes, so the size fits this int. The counting pass
    // must give units, because a call with output returns bytes consumed instead.
    const int byteCount = static_cast<int>(bytes.size());
    const int units = DecodeUtf8(bytes.data(), byteCount, nullptr);
    text_.assign(static_cast<std::size_t>(units) + 1, u'\0');
    DecodeUtf8(bytes.data(), byteCount, text_.data());
    text_.resize(static_cast<std::size_t>(units));

    const std::u16string message = Parse();
    // The leading "%s" takes the empty text, so 10 ASCII bytes give "10 bytes to 10 wide chars".
    result_ = Format(u"%s%d bytes to %d wide chars", {u"", byteCount, units});
    if (!message.empty()) {
        result_ += u", ";
        result_ += message;
    }
    return IsWellFormed();
}

// A failure at opening or committing reports only the system message, while one during writing or
// finishing also carries the conversion remark.
bool CXmlDocument::SaveFile(const std::string& path) {
    const std::string bytes = EncodeUtf8(text_);
    const std::u16string remark = Format(u"%d wide chars to %s%d bytes", {text_.size(), u"", bytes.size()});

    // Written beside the target and renamed over it: a symlink at the path is replaced, not followed,
    // and a reader never sees half a file.
    ReplacementFile file(path, 0666);
    if (!file.valid()) {
        result_ = SystemMessage(errno);
        return false;
    }
    if (!WriteAll(file.fd(), bytes) || !file.Finish()) {
        // errno is saved first because building the message may change it.
        const int error = errno;
        result_ = remark + u", " + SystemMessage(error);
        return false;
    }
    if (!file.Commit()) {
        result_ = SystemMessage(errno);
        return false;
    }
    result_ = remark;
    return true;
}

void CXmlDocument::SetCursor(std::int32_t parent, std::int32_t main, std::int32_t child) {
    parentPosition_ = parent;
    mainPosition_ = main;
    childPosition_ = child;
    // mainNodeKind_ is 1 whenever a main element is set, else 0.
    mainNodeKind_ = main != 0 ? 1 : 0;
}

void CXmlDocument::ResetPosition() {
    SetCursor(0, 0, 0);
}

// Keeps parent and main, so FindChildElement starts again at the main element's first child.
void CXmlDocument::ResetChildPosition() {
    SetCursor(parentPosition_, mainPosition_, 0);
}

// Reads from just past the '<' to the first character that ends a name, bounded by both the start
// tag's length and the text.
std::u16string_view CXmlDocument::TagName(const ElementRecord& element) const {
    const std::size_t begin = static_cast<std::size_t>(element.start) + 1;
    const std::size_t limit =
        static_cast<std::size_t>(element.start) + static_cast<std::size_t>(element.startTagLength);
    std::size_t end = begin;
    while (end < limit && end < text_.size() && !xml_internal::EndsTagName(text_[end])) {
        ++end;
    }
    return std::u16string_view(text_).substr(begin, end - begin);
}

// Stops at EndsMatchName's characters, then lets RequestMatches accept a request that carries more
// text after the name.
bool CXmlDocument::NameMatches(const ElementRecord& element, std::u16string_view name) const {
    const std::size_t begin = static_cast<std::size_t>(element.start) + 1;
    const std::size_t limit =
        static_cast<std::size_t>(element.start) + static_cast<std::size_t>(element.startTagLength);
    std::size_t end = begin;
    while (end < limit && end < text_.size() && !EndsMatchName(text_[end])) {
        ++end;
    }
    return RequestMatches(name, std::u16string_view(text_).substr(begin, end - begin));
}

std::int32_t CXmlDocument::FindSibling(std::int32_t from, std::u16string_view name) const {
    for (std::int32_t position = from; position != 0; position = Record(position).next) {
        // An empty name matches the first element from from onwards.
        if (name.empty() || NameMatches(Record(position), name)) {
            return position;
        }
    }
    return 0;
}

bool CXmlDocument::FindElement(std::u16string_view name) {
    if (!indexed_) {
        return false;
    }
    // The search starts after the main element, or at the parent's first child when none is main,
    // so repeated calls step through matching siblings in order; the child position is cleared.
    const std::int32_t from =
        mainPosition_ != 0 ? Record(mainPosition_).next : Record(parentPosition_).firstChild;
    const std::int32_t found = FindSibling(from, name);
    if (found == 0) {
        return false;
    }
    SetCursor(parentPosition_, found, 0);
    return true;
}

bool CXmlDocument::FindChildElement(std::u16string_view name) {
    if (!indexed_) {
        return false;
    }
    // With no main element yet, the first element under the parent becomes main before its
    // children are searched.
    if (mainPosition_ == 0 && !FindElement()) {
        return false;
    }
    const std::int32_t from =
        childPosition_ != 0 ? Record(childPosition_).next : Record(mainPosition_).firstChild;
    const std::int32_t found = FindSibling(from, name);
    if (found == 0) {
        return false;
    }
    SetCursor(parentPosition_, mainPosition_, found);
    return true;
}

bool CXmlDocument::EnterElement() {
    if (mainPosition_ == 0) {
        return false;
    }
    // The main element becomes the parent and the child becomes main, so a child found by
    // FindChildElement becomes the element GetElementText and GetAttribute read.
    SetCursor(mainPosition_, childPosition_, 0);
    return true;
}

bool CXmlDocument::LeaveElement() {
    if (parentPosition_ == 0) {
        return false;
    }
    // The reverse of EnterElement: the parent becomes main and the old main becomes the child, so
    // FindChildElement carries on after it.
    SetCursor(Record(parentPosition_).parent, parentPosition_, mainPosition_);
    return true;
}

std::u16string CXmlDocument::GetElementText() const {
    if (mainPosition_ == 0) {
        return {};
    }
    const ElementRecord& element = Record(mainPosition_);
    // An element with children, or one without an end tag (empty or not ended), gives no text.
    if (element.firstChild != 0 || element.endTagLength == 0) {
        return {};
    }
    const int size = static_cast<int>(text_.size());
    // The content lies between the start tag and the end tag, and both bounds are clamped to the
    // text length.
    const int begin = std::min(element.start + element.startTagLength, size);
    const int end = std::clamp(element.start + element.length - element.endTagLength, begin, size);
    const char16_t* s = text_.data();
    std::u16string out;
    // Content without a '<' is one run of text and needs no tokenizer. Otherwise text pieces and
    // CDATA contents are joined, white-space-only pieces and other node kinds are skipped, and
    // CDATA is copied without unescaping.
    if (FindChar(s, begin, end, u'<') >= end) {
        AppendUnescaped(s, begin, end, out);
        return out;
    }
    XmlTokenizer tokenizer(s, end, begin);
    for (XmlNode node = tokenizer.Next(); node.kind != XmlNodeKind::kEnd; node = tokenizer.Next()) {
        if (node.kind == XmlNodeKind::kText && !IsAllSpace(s, node.start, node.end)) {
            AppendUnescaped(s, node.start, node.end, out);
        } else if (node.kind == XmlNodeKind::kCData) {
            // "<![CDATA[" ... "]]>"; a malformed opening may be shorter than the nine characters.
            const int inner = node.start + 9;
            const int innerEnd = node.end - 3;
            if (inner < innerEnd) {
                out.append(s + inner, static_cast<std::size_t>(innerEnd - inner));
            }
        }
    }
    return out;
}

template <typename Visit>
void CXmlDocument::VisitAttributes(Visit&& visit) const {
    // Walks the main element's start tag: it passes over the name, then reads each attribute name,
    // an optional '=' and a value until the tag ends; visit receives each name with its unescaped
    // value and stops the walk by returning true.
    if (mainPosition_ == 0) {
        return;
    }
    const ElementRecord& element = Record(mainPosition_);
    const char16_t* s = text_.data();
    const int end = std::min(element.start + element.startTagLength, static_cast<int>(text_.size()));
    int i = element.start + 1;
    while (i < end && !xml_internal::EndsTagName(s[i])) {
        ++i;
    }
    while (true) {
        while (i < end && IsXmlSpace(s[i])) {
            ++i;
        }
        if (i >= end || s[i] == u'/' || s[i] == u'>' || s[i] == u'?') {
            return;
        }
        const int nameBegin = i;
        while (i < end && !EndsAttributeName(s[i])) {
            ++i;
        }
        const std::u16string_view found(s + nameBegin, static_cast<std::size_t>(i - nameBegin));
        int j = i;
        while (j < end && IsXmlSpace(s[j])) {
            ++j;
        }
        if (j >= end || s[j] != u'=') {
            // Written without a value: the name stands for it.
            if (visit(found, std::u16string(found))) {
                return;
            }
            continue;
        }
        ++j;
        while (j < end && IsXmlSpace(s[j])) {
            ++j;
        }
        int valueBegin = j;
        int valueEnd = j;
        // A quoted value ends at the matching quote, or at the tag's end when none comes; an
        // unquoted one ends at white space or '>', so a=1 gives "1".
        if (j < end && (s[j] == u'"' || s[j] == u'\'')) {
            valueBegin = j + 1;
            valueEnd = FindChar(s, valueBegin, end, s[j]);
            i = valueEnd + 1;
        } else {
            while (valueEnd < end && !IsXmlSpace(s[valueEnd]) && s[valueEnd] != u'>') {
                ++valueEnd;
            }
            i = valueEnd;
        }
        std::u16string value;
        AppendUnescaped(s, valueBegin, valueEnd, value);
        if (visit(found, std::move(value))) {
            return;
        }
    }
}

std::u16string CXmlDocument::GetAttribute(std::u16string_view name) const {
    std::u16string result;
    // The first attribute the request matches wins, so "name x" matches "name". Without a match
    // the result is empty, just like an empty value.
    VisitAttributes([&](std::u16string_view found, std::u16string&& value) {
        if (!RequestMatches(name, found)) {
            return false;
        }
        result = std::move(value);
        return true;
    });
    return result;
}

std::vector<std::pair<std::u16string, std::u16string>> CXmlDocument::GetAttributes() const {
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    VisitAttributes([&](std::u16string_view found, std::u16string&& value) {
        attributes.emplace_back(std::u16string(found), std::move(value));
        return false;
    });
    return attributes;
}

std::u16string CXmlDocument::GetTagName() const {
    if (mainPosition_ == 0) {
        return {};
    }
    return std::u16string(TagName(Record(mainPosition_)));
}

// How AddElement changes the text: `inserted` replaces `replaced` characters at `offset`, and the new
// element's markup begins `markupOffset` characters into `inserted`.
struct CXmlDocument::Insertion {
    std::size_t offset = 0;
    std::size_t replaced = 0;
    std::size_t markupOffset = 0;
    std::u16string inserted;
    // Set when this insertion creates the parent's end tag, so AddElement must correct the
    // parent's tag lengths.
    bool splitsParent = false;
};

CXmlDocument::Insertion CXmlDocument::PlanInsertion(const std::u16string& markup) const {
    // Places the new element after the main element, or at the end of the parent's content when
    // none is main, or at the end of the text when there is no parent.
    const std::int32_t parent = parentPosition_;
    const std::int32_t main = mainPosition_;
    Insertion plan;
    if (main == 0 && parent != 0 && Record(parent).endTagLength == 0) {
        // An empty (or unended) parent gains an end tag: "<p/>" becomes "<p>", the element, "</p>".
        const ElementRecord& owner = Record(parent);
        // close is the '>' of the parent's start tag. For "<p/>" at 0 with a start tag of 4, close
        // is 3 and the '/' at 2 is replaced, giving "<p>\r\n" markup "\r\n</p>", with the old '>'
        // ending the new end tag.
        const auto close = static_cast<std::size_t>(owner.start + owner.startTagLength - 1);
        // A not-ended parent has no slash to drop; its '>' stays in place and the end tag is built
        // the same way.
        const bool slash = (owner.flags & kNotEnded) == 0 && close > 0 && text_[close - 1] == u'/';
        plan.offset = slash ? close - 1 : close;
        plan.replaced = slash ? 1 : 0;
        plan.inserted = u">\r\n" + markup + u"\r\n</" + std::u16string(TagName(owner));
        plan.markupOffset = 3;
        plan.splitsParent = true;
        return plan;
    }
    plan.offset = text_.size();
    if (main != 0) {
        plan.offset = static_cast<std::size_t>(Record(main).start + Record(main).length);
    } else if (parent != 0) {
        const ElementRecord& owner = Record(parent);
        plan.offset = static_cast<std::size_t>(owner.start + owner.length - owner.endTagLength);
    }
    // Pass over the line break that ends the previous element, so added elements stay one per line.
    std::size_t after = plan.offset;
    while (after < text_.size() && IsXmlSpace(text_[after])) {
        ++after;
    }
    // The skip is kept only when markup or the end of the text follows, so content text after the
    // element is never crossed.
    if (after == text_.size() || text_[after] == u'<') {
        plan.offset = after;
    }
    // An element with nothing between its tags gets a line break first: "<p></p>" becomes
    // "<p>\r\n<x/>\r\n</p>".
    const bool parentWithoutContent =
        main == 0 && parent != 0 &&
        Record(parent).length == Record(parent).startTagLength + Record(parent).endTagLength;
    if (parentWithoutContent) {
        plan.inserted = u"\r\n";
        plan.markupOffset = 2;
    }
    plan.inserted += markup;
    plan.inserted += u"\r\n";
    return plan;
}

bool CXmlDocument::AddElement(std::u16string_view name, std::u16string_view text) {
    // Refuses a text that was too long to index, and a name that would not read back as one
    // element.
    if (!indexed_ || !IsWritableName(name)) {
        return false;
    }
    std::u16string markup = u"<";
    markup += name;
    if (text.empty()) {
        markup += u"/>";
    } else {
        markup += u">";
        markup += Escape(text);
        markup += u"</";
        markup += name;
        markup += u">";
    }
    const Insertion plan = PlanInsertion(markup);
    // A result beyond the 32-bit offsets is refused before anything changes.
    if (text_.size() - plan.replaced + plan.inserted.size() > kMaxTextLength) {
        return false;
    }

    // Within the offset range from here on, so every length below fits its 32-bit field.
    const auto delta = static_cast<std::int32_t>(plan.inserted.size() - plan.replaced);
    const std::size_t newLength = text_.size() + static_cast<std::size_t>(delta);
    if (text_.capacity() < newLength) {
        // Capacity grows by half again plus some, so a run of additions does not reallocate the
        // text each time.
        text_.reserve(newLength + newLength / 2 + 128);
    }
    text_.replace(plan.offset, plan.replaced, plan.inserted);
    const std::int32_t parent = parentPosition_;
    // Runs before the new record exists, so only the old records move. Those at or after the
    // offset shift by delta, and the parent and every element around it grow by delta.
    ShiftAfterInsert(plan.offset, delta, parent);
    if (plan.splitsParent) {
        ElementRecord& owner = Record(parent);
        owner.startTagLength -= static_cast<std::int32_t>(plan.replaced);
        // The new end tag is "</" name ">", three characters more than the name.
        owner.endTagLength = static_cast<std::int32_t>(TagName(owner).size()) + 3;
        owner.flags &= ~kNotEnded;
    }

    const auto nameLength = static_cast<std::int32_t>(name.size());
    GrowPool(records_);
    const auto added = static_cast<std::int32_t>(records_.size());
    ElementRecord element;
    // Example: name "x" with text "1" gives "<x>1</x>", with a start tag of 1 + 2 = 3 and an end
    // tag of 1 + 3 = 4; with no text, "<x/>" has a start tag of 4 and no end tag.
    element.start = static_cast<std::int32_t>(plan.offset + plan.markupOffset);
    element.length = static_cast<std::int32_t>(markup.size());
    element.startTagLength = text.empty() ? nameLength + 3 : nameLength + 2;
    element.endTagLength = text.empty() ? 0 : nameLength + 3;
    // The document record's children are at level 0, the same level IndexBuilder gives them.
    element.level = parent != 0 ? Record(parent).level + 1 : 0;
    element.parent = parent;
    records_.push_back(element);
    // After the main element when one is set, else as the parent's last child, matching where
    // PlanInsertion put the markup; the new element becomes main, so the next AddElement follows
    // it.
    if (mainPosition_ != 0) {
        LinkAfter(mainPosition_, added);
    } else {
        LinkLastChild(records_, parent, added);
    }
    SetCursor(parent, added, 0);
    return true;
}

void CXmlDocument::ShiftAfterInsert(std::size_t offset, std::int32_t delta, std::int32_t parent) {
    // Record 0 is left out here and given the whole text length at the end.
    for (std::size_t position = 1; position < records_.size(); ++position) {
        ElementRecord& element = records_[position];
        if (static_cast<std::size_t>(element.start) >= offset) {
            element.start += delta;
        }
    }
    for (std::int32_t enclosing = parent; enclosing != 0; enclosing = Record(enclosing).parent) {
        Record(enclosing).length += delta;
    }
    Record(0).length = static_cast<std::int32_t>(text_.size());
}

void CXmlDocument::LinkAfter(std::int32_t anchor, std::int32_t added) {
    ElementRecord& before = Record(anchor);
    ElementRecord& element = Record(added);
    element.next = before.next;
    element.previous = anchor;
    if (before.next != 0) {
        Record(before.next).previous = added;
    } else {
        // When the anchor was the last child, the first child's previous must move to the new last
        // one.
        Record(Record(before.parent).firstChild).previous = added;
    }
    before.next = added;
}

// ---- UTF-8 ----

int CXmlDocument::DecodeUtf8(const char* bytes, int byteCount, char16_t* out) {
    // With out null the units needed are returned; with out set, the bytes consumed.
    if (bytes == nullptr || byteCount <= 0) {
        return 0;
    }
    std::size_t consumed = 0;
    const std::size_t units = DecodeUtf8Bytes(reinterpret_cast<const unsigned char*>(bytes),
                                              static_cast<std::size_t>(byteCount), out, consumed);
    return static_cast<int>(out != nullptr ? consumed : units);
}

int CXmlDocument::EncodeUtf8(std::u16string_view text, char* out, int capacity) {
    if (out == nullptr) {
        // A count beyond INT_MAX is reported as INT_MAX.
        return static_cast<int>(std::min<std::size_t>(EncodeUtf8Bytes(text, nullptr, 0), INT_MAX));
    }
    if (capacity <= 0) {
        return 0;
    }
    return static_cast<int>(EncodeUtf8Bytes(text, out, static_cast<std::size_t>(capacity)));
}

std::u16string CXmlDocument::DecodeUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t consumed = 0;
    const std::size_t units = DecodeUtf8Bytes(data, bytes.size(), nullptr, consumed);
    std::u16string text(units + 1, u'\0');  // room for the zero unit a zero byte leaves
    DecodeUtf8Bytes(data, bytes.size(), text.data(), consumed);
    text.resize(units);
    return text;
}

std::string CXmlDocument::EncodeUtf8(std::u16string_view text) {
    // The bytes are counted first and then written into a string of exactly that size; the encoder
    // writes no zero into an exact fit, and std::string keeps its own terminator.
    const std::size_t count = EncodeUtf8Bytes(text, nullptr, 0);
    std::string bytes(count, '\0');
    EncodeUtf8Bytes(text, bytes.data(), count);
    return bytes;
}

bool ReadChildText(CXmlDocument& doc, std::u16string_view childName, std::u16string& text) {
    // Searches the main element's children from the first, enters the match to read its text and
    // leaves again, so the cursor keeps the found child as its child position and a later search
    // goes on after it.
    doc.ResetChildPosition();
    if (!doc.FindChildElement(childName)) {
        return false;
    }
    doc.EnterElement();
    text = doc.GetElementText();
    doc.LeaveElement();
    return true;
}
