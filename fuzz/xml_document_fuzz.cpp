// Feeds arbitrary bytes through the UTF-8 decoder into the XML document, walks every indexed element and
// adds elements at a position chosen by the input. Checks what must hold for any input: the text is kept
// as given, the result text is empty exactly for a well-formed document, an element with children has no
// text, an added element reads back its own text, and for a well-formed document the index kept current
// by AddElement matches a fresh parse of the changed text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/xml_document.h"
#include "fuzz_checks.h"

namespace {

// Visits every element depth first through the cursor; returns a trace of depths, texts and one
// attribute, and leaves the cursor on the element numbered `stopAt` (counting from 1) when reached.
std::u16string Walk(CXmlDocument& doc, std::size_t stopAt, bool& stopped) {
    std::u16string trace;
    std::size_t visited = 0;
    int depth = 0;
    stopped = false;
    doc.ResetPosition();
    while (true) {
        if (doc.FindElement()) {
            ++visited;
            const std::u16string text = doc.GetElementText();
            trace += static_cast<char16_t>(u'0' + depth % 64);
            trace += text;
            trace += u'|';
            trace += doc.GetAttribute(u"a");
            trace += u'|';
            if (doc.FindChildElement()) {
                Check(text.empty());
                doc.ResetChildPosition();
            }
            if (visited == stopAt) {
                stopped = true;
                return trace;
            }
            Check(doc.EnterElement());
            ++depth;
            continue;
        }
        if (depth == 0) {
            break;
        }
        Check(doc.LeaveElement());
        --depth;
    }
    Check(!doc.LeaveElement());
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks where and what to add; the rest is the document.
    const std::uint8_t choice = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::u16string text = CXmlDocument::DecodeUtf8(bytes);

    CXmlDocument doc;
    const bool wellFormed = doc.SetDocument(text);
    Check(doc.GetDocument() == text);
    Check(wellFormed == doc.IsWellFormed());
    Check(wellFormed == doc.GetResult().empty());

    bool stopped = false;
    Walk(doc, 0, stopped);

    // Position the cursor on some element (or stay at document level), maybe step inside it, and add.
    Walk(doc, choice & 0x3F, stopped);
    if ((choice & 0x40) != 0) {
        doc.EnterElement();
    }
    const std::u16string value = (choice & 0x80) != 0 ? u"v<&>" : u"";
    const std::size_t before = doc.GetDocument().size();
    Check(doc.AddElement(u"added", value));
    Check(doc.GetElementText() == value);
    Check(doc.GetDocument().size() > before);
    Check(doc.AddElement(u"next"));
    Check(doc.GetElementText().empty());

    const std::u16string updated = Walk(doc, 0, stopped);
    if (wellFormed) {
        CXmlDocument fresh;
        fresh.SetDocument(doc.GetDocument());
        Check(Walk(fresh, 0, stopped) == updated);
    }
    return 0;
}
