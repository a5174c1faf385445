/*
 * Exercises CXmlDocument, an XML reader and editor over UTF-16 text: parse results, cursor
 * navigation, decoding of text and attributes, element insertion, loading and saving files, and
 * its UTF-8 codecs. Reads work through a cursor: FindElement and FindChildElement pick a main
 * element among siblings, EnterElement steps into it and LeaveElement back out, and text and
 * attribute reads apply to that main element. Inputs are built from UTF-8 literals through the
 * class's own decoder, and Outline walks the whole index into one string so a wrong parent,
 * sibling link or offset shows in a single comparison. Ill-formed text is still indexed, and
 * nesting 200000 deep is parsed and walked.
 */
#include "foundation/xml_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Inputs depend on the same decoder that XmlUtf8Test checks directly.
std::u16string U(std::string_view utf8) {
    return CXmlDocument::DecodeUtf8(utf8);
}

std::string Narrow(std::u16string_view text) {
    return CXmlDocument::EncodeUtf8(text);
}

// Every element in document order as "<depth>:<k attribute or text>", so a wrong link, a wrong parent or
// a wrong offset all change the outcome.
std::string Outline(CXmlDocument& doc) {
    std::string out;
    int depth = 0;
    // Starts at document level and walks depth first without recursion: each found element is
    // printed and entered at once, and when a level has no more siblings the walk leaves it.
    doc.ResetPosition();
    while (true) {
        if (doc.FindElement()) {
            const std::u16string key = doc.GetAttribute(u"k");
            // The k attribute labels an element; without it the element's text is printed, which
            // is empty for an element that has children.
            out += std::to_string(depth) + ":" + Narrow(key.empty() ? doc.GetElementText() : key) + " ";
            doc.EnterElement();
            ++depth;
            continue;
        }
        if (depth == 0) {
            break;
        }
        // Leaving makes the parent the main element again, so the next FindElement goes on after
        // it instead of revisiting it.
        doc.LeaveElement();
        --depth;
    }
    // Resets again so callers find the cursor at document level afterwards.
    doc.ResetPosition();
    return out;
}

std::string Repeat(std::string_view part, int count) {
    std::string out;
    out.reserve(part.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out += part;
    }
    return out;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// ---- parsing ----

struct ParseCase {
    const char* input;
    const char* result;  // empty: well-formed
};

// Lets gtest show the input of a failing case instead of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.input;
}

class ParseResultTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseResultTest, ReportsFirstProblem) {
    CXmlDocument doc;
    const bool wellFormed = doc.SetDocument(U(GetParam().input));
    // The message must match exactly, and both the return of SetDocument and IsWellFormed must say
    // well-formed exactly when it is empty.
    EXPECT_EQ(Narrow(doc.GetResult()), GetParam().result);
    EXPECT_EQ(wellFormed, std::string(GetParam().result).empty());
    EXPECT_EQ(doc.IsWellFormed(), wellFormed);
}

// Offsets count UTF-16 units: in "<a><b></a>" b's start tag begins at 3 and the end tag is
// reported at 7, where its '/' is.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseResultTest,
    testing::Values(
        ParseCase{"", "Empty document"}, ParseCase{"<?xml version=\"1.0\"?>", "No root element"},
        ParseCase{"  only text ", "No root element"}, ParseCase{"<a/><b/>", "Root element has sibling"},
        ParseCase{"<a><b></a>", "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
        ParseCase{"<a><b>", "Element 'b' at offset 3 not ended"},
        ParseCase{"</x><a/>", "No start tag for end tag 'x' at offset 0"},
        // Only the first problem is kept...
        ParseCase{"<a></b><c>", "No start tag for end tag 'b' at offset 3"},
        // ...but the three document-level findings replace it.
        ParseCase{"<a/></x><b/>", "Root element has sibling"},
        ParseCase{"<a/><b>", "Root element has sibling"},
        ParseCase{"<a><!-- x", "Comment at offset 3 unterminated"},
        ParseCase{"<a><!--></a>", "Comment at offset 3 unterminated"},  // "<!-->" does not close itself
        ParseCase{"<a><![CDATA[x", "CDATA Section at offset 3 unterminated"},
        ParseCase{"<a><?pi", "Processing instruction at offset 3 unterminated"},
        ParseCase{"<a><!DOCTYPE a [<!ENTITY x \"y\">", "Doctype at offset 3 unterminated"},
        ParseCase{"<a></a", "Element end tag at offset 3 unterminated"},
        ParseCase{"<a><b x=\"1></a>", "Element tag at offset 3 unterminated"},
        ParseCase{"<a><", "tag at offset 3 unterminated"},
        ParseCase{"<a><!-", "tag at offset 3 unterminated"},
        ParseCase{"<a>< b</a>", "Incorrect tag name character at offset 3"},
        ParseCase{"<a><!x></a>", "Incorrect ! tag at offset 3"},
        ParseCase{"<a><!-x></a>", "Incorrect comment tag at offset 3"},
        ParseCase{"<a><![x></a>", "Incorrect tag at offset 3"},
        // The slash belongs to the unquoted value, so this is a start tag without an end.
        ParseCase{"<a x=1/>", "Element 'a' at offset 0 not ended"}, ParseCase{"<\xc3\xa9l>x</\xc3\xa9l>", ""},
        ParseCase{
            "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"a>b\"> <!-- c -->]>\n<r a='x>y' b = \"1\"/>",
            ""},
        ParseCase{"<!ELEMENT r \">\"><r/>", ""},
        ParseCase{"<r><!-- a > b --><![CDATA[ <x> ]]><?p a > b ?></r>", ""},
        ParseCase{"<r><a x=\"1\"/><b x='2' /><c/><d x=\"/\"/></r>", ""},
        ParseCase{"<r>a</r>trailing text", ""}));

TEST(XmlIllFormedTest, EverythingIndexedStaysReachable) {
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetDocument(u"</x><a/>"));
    // The stray end tag fails the parse, but the following element is still found.
    EXPECT_TRUE(doc.FindElement(u"a"));

    EXPECT_FALSE(doc.SetDocument(u"<a k='1'/><b k='2'/>"));
    // Both elements sit at depth 0 even though a second root is an error.
    EXPECT_EQ(Outline(doc), "0:1 0:2 ");

    // b is closed by a's end tag and stays a's (empty) child.
    EXPECT_FALSE(doc.SetDocument(u"<a k=a><b k=b>text</a>"));
    EXPECT_EQ(Outline(doc), "0:a 1:b ");
    ASSERT_TRUE(doc.FindChildElement(u"b"));
    EXPECT_TRUE(doc.EnterElement());
    EXPECT_EQ(doc.GetElementText(), u"");
}

TEST(XmlIllFormedTest, UnendedElementsHandTheirChildrenToTheirParent) {
    CXmlDocument doc;
    // x and y lack end tags; their children become their following siblings under p.
    doc.SetDocument(u"<p k=p><x k=x><c k='1'/><y k=y><c k='2'/></p><q k='q'/>");
    EXPECT_EQ(Outline(doc), "0:p 1:x 1:1 1:y 1:2 0:q ");
    // p knows its new last child: an element added at its end goes after it.
    ASSERT_TRUE(doc.FindElement(u"p"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement(u"n", u"new"));
    EXPECT_EQ(Outline(doc), "0:p 1:x 1:1 1:y 1:2 1:new 0:q ");
    // At the end of the text the same happens up to the document level.
    doc.SetDocument(u"<a k=a><b k=b><c k='c'/>");
    EXPECT_EQ(Outline(doc), "0:a 0:b 0:c ");
}

TEST(XmlIllFormedTest, DeepNestingNeedsNoRecursion) {
    // Each level adds the three characters "<e>", and the offsets checked below are built from
    // that.
    constexpr int kDepth = 200000;
    CXmlDocument doc;

    // Well-formed: the innermost text is reachable.
    ASSERT_TRUE(doc.SetDocument(U(Repeat("<e>", kDepth) + "x" + Repeat("</e>", kDepth))));
    int depth = 0;
    // Each pass finds the next e and enters it; the innermost e holds only text, so FindElement
    // fails there with depth at 200000.
    while (doc.FindElement() && doc.EnterElement()) {
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    // Leaving makes the innermost e the main element again, and its text is x.
    doc.LeaveElement();
    EXPECT_EQ(doc.GetElementText(), u"x");

    // One end tag closes a deep run of unended elements: all of them end up as r's children.
    doc.SetDocument(U("<r>" + Repeat("<e>", kDepth) + "</r>"));
    // The last e starts at 3 * kDepth, after "<r>" and the other start tags, and the end tag's '/'
    // sits one past its '<', at 3 * kDepth + 4.
    EXPECT_EQ(Narrow(doc.GetResult()), "End tag 'r' at offset " + std::to_string(3 * kDepth + 4) +
                                           " does not match start tag 'e' at offset " +
                                           std::to_string(3 * kDepth) + "");
    ASSERT_TRUE(doc.FindElement(u"r"));
    int children = 0;
    while (doc.FindChildElement(u"e")) {
        ++children;
    }
    EXPECT_EQ(children, kDepth);

    // Stray end tags under deep nesting.
    doc.SetDocument(U(Repeat("<e>", kDepth) + Repeat("</z>", kDepth)));
    // Only the first stray end tag is reported, and it begins right after the 3 * kDepth
    // characters of start tags.
    EXPECT_EQ(Narrow(doc.GetResult()),
              "No start tag for end tag 'z' at offset " + std::to_string(3 * kDepth));
    // No end tag closed anything, so at the end of the text every e has moved to document level
    // and the top-level count equals kDepth.
    doc.ResetPosition();
    int topLevel = 0;
    while (doc.FindElement()) {
        ++topLevel;
    }
    EXPECT_EQ(topLevel, kDepth);
}

// ---- navigation ----

struct NameCase {
    const char* document;
    const char16_t* request;
    bool found;
};

TEST(XmlNavigationTest, NamesMatchExactlyOrBeforeASeparator) {
    // A request matches the exact, case-sensitive name, or the name followed by a space, '[', '='
    // or '/', but not by '.'. In the document the name ends at a space, a line break, '/' or '!',
    // and a prefix such as ns: is part of it.
    const NameCase cases[] = {
        {"<item/>", u"item", true},       {"<Item/>", u"item", false},    {"<items/>", u"item", false},
        {"<ite/>", u"item", false},       {"<item/>", u"item x", true},   {"<item/>", u"item[2]", true},
        {"<item/>", u"item=1", true},     {"<item/>", u"item/sub", true}, {"<item/>", u"item.x", false},
        {"<item a='1'/>", u"item", true}, {"<item\n/>", u"item", true},   {"<item!x/>", u"item", true},
        {"<ns:item/>", u"ns:item", true}, {"<ns:item/>", u"item", false},
    };
    for (const NameCase& c : cases) {
        CXmlDocument doc(U(c.document));
        EXPECT_EQ(doc.FindElement(c.request), c.found) << c.document << " " << Narrow(c.request);
    }
}

TEST(XmlNavigationTest, CursorMoves) {
    CXmlDocument doc(u"<r><a>1</a><b>2</b><a>3</a></r>");
    EXPECT_FALSE(doc.EnterElement());  // no main element yet
    EXPECT_FALSE(doc.LeaveElement());

    // At document level FindChildElement first takes the root as main element.
    ASSERT_TRUE(doc.FindChildElement(u"a"));
    // The second search goes on after the first a and skips b.
    ASSERT_TRUE(doc.FindChildElement(u"a"));
    EXPECT_FALSE(doc.FindChildElement(u"a"));
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_EQ(doc.GetElementText(), u"3");  // a failed search left the child position in place

    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetElementText(), u"");  // back on r, which has children
    ASSERT_TRUE(doc.EnterElement());       // and on the same child again
    EXPECT_EQ(doc.GetElementText(), u"3");
    EXPECT_FALSE(doc.FindElement(u"b"));  // no b after it
    EXPECT_EQ(doc.GetElementText(), u"3");

    ASSERT_TRUE(doc.LeaveElement());
    // Forgetting the child position means the loop below starts at r's first child.
    doc.ResetChildPosition();
    ASSERT_TRUE(doc.EnterElement());  // child position 0: no main element inside r
    std::vector<std::u16string> items;
    while (doc.FindElement()) {
        items.push_back(doc.GetElementText());
    }
    EXPECT_EQ(items, (std::vector<std::u16string>{u"1", u"2", u"3"}));
    EXPECT_TRUE(doc.LeaveElement());
    // Back at document level there is no outer element to leave.
    EXPECT_FALSE(doc.LeaveElement());

    doc.ResetPosition();
    EXPECT_FALSE(doc.FindElement(u"a"));  // only direct siblings are searched
    EXPECT_TRUE(doc.FindElement(u"r"));
}

TEST(XmlNavigationTest, ReadChildTextSearchesFromTheFirstChild) {
    CXmlDocument doc(u"<config><b>2</b><grp><x>in</x></grp><a>1</a><e/></config>");
    ASSERT_TRUE(doc.FindElement(u"config"));
    std::u16string a;
    std::u16string b;
    std::u16string e = u"old";
    std::u16string missing = u"untouched";
    // The cursor stays on config: each read searches its children from the first, so the order of
    // calls does not matter.
    EXPECT_TRUE(ReadChildText(doc, u"a", a));
    EXPECT_TRUE(ReadChildText(doc, u"b", b));         // before a in the document
    EXPECT_TRUE(ReadChildText(doc, u"e", e));         // exists but empty: empties the field
    EXPECT_FALSE(ReadChildText(doc, u"x", missing));  // grandchildren are not searched
    EXPECT_EQ(a, u"1");
    EXPECT_EQ(b, u"2");
    EXPECT_EQ(e, u"");
    EXPECT_EQ(missing, u"untouched");

    // FindChildElement makes grp config's child position, and EnterElement then makes grp the main
    // element.
    ASSERT_TRUE(doc.FindChildElement(u"grp"));
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_TRUE(ReadChildText(doc, u"x", missing));
    EXPECT_EQ(missing, u"in");
    EXPECT_TRUE(doc.LeaveElement());
    // After leaving grp, reads on config's children work again.
    EXPECT_TRUE(ReadChildText(doc, u"a", a));
}

// ---- values ----

struct TextCase {
    const char* document;
    const char16_t* text;
};

TEST(XmlValueTest, ElementText) {
    // Text is decoded only in an element with an end tag and no child elements. The five named
    // entities and decimal or lower-case hex references resolve, CDATA stays literal, comments and
    // processing instructions drop out, and whitespace around a CDATA section is dropped. A
    // reference keeps its low 16 bits, so &#65601; (65536 + 65) gives A, while &#65536; would give
    // a zero unit and is left as written.
    const TextCase cases[] = {
        {"<x>a &amp; b</x>", u"a & b"},
        {"<x><![CDATA[a &amp; b]]></x>", u"a &amp; b"},
        {"<x>&#65;&#x42;&foo;</x>", u"AB&foo;"},
        {"<x>&lt;&gt;&apos;&quot;&amp;</x>", u"<>'\"&"},
        {"<x>  keep \r\n </x>", u"  keep \r\n "},
        {"<x> y <!-- c --></x>", u" y "},
        {"<x> <![CDATA[x]]> </x>", u"x"},
        {"<x>a<?p?>b<![CDATA[</x>]]>c</x>", u"ab</x>c"},
        {"<x>t<y/>u</x>", u""},  // has a child element
        {"<x/>", u""},
        {"<x>open", u""},  // not ended
        // Unresolved references stay as written: zero, upper-case X, no digits, stray characters, too long.
        {"<x>&#0;&#X41;&#x;&#;&#12a;&#x00041;&#1234567;</x>", u"&#0;&#X41;&#x;&#;&#12a;&#x00041;&#1234567;"},
        {"<x>&#x0041;&#65601;</x>", u"AA"},  // ';' within 7 characters; low 16 bits
        {"<x>&#65536;</x>", u"&#65536;"},    // would be a zero unit
        {"<x>a &amp</x>", u"a &amp"},
        {"<x>&LT;</x>", u"&LT;"},
    };
    for (const TextCase& c : cases) {
        CXmlDocument doc(U(c.document));
        // ASSERT so a document whose element is not found stops the test before its text is
        // compared.
        ASSERT_TRUE(doc.FindElement()) << c.document;
        EXPECT_EQ(doc.GetElementText(), c.text) << c.document;
    }
}

struct AttributeCase {
    const char* document;
    const char16_t* name;
    const char16_t* value;
};

TEST(XmlValueTest, Attributes) {
    // A bare attribute reads as its own name, and values may be unquoted or in either quote and
    // keep inner spaces. Names must match whole, a request stops at a space, and references are
    // decoded.
    const AttributeCase cases[] = {
        {"<item name='x &lt; y'/>", u"name", u"x < y"},
        {"<item name></item>", u"name", u"name"},
        {"<item name='1'/>", u"other", u""},
        {"<a x=\"1\" y='2'/>", u"y", u"2"},
        {"<a x = \"1\"/>", u"x", u"1"},
        {"<a x=1 y=2></a>", u"y", u"2"},
        {"<a x='a\"b'></a>", u"x", u"a\"b"},
        {"<a x=' spaced '></a>", u"x", u" spaced "},
        {"<a xy=\"1\"></a>", u"x", u""},
        {"<a x=\"1\"></a>", u"x y", u"1"},
        {"<a b=\"&#x41;\"/>", u"b", u"A"},
        {"<a x='1'/ y='2'>", u"y", u""},  // the search ends at '/'
        {"<a/>", u"", u""},
    };
    for (const AttributeCase& c : cases) {
        CXmlDocument doc(U(c.document));
        ASSERT_TRUE(doc.FindElement()) << c.document;
        EXPECT_EQ(doc.GetAttribute(c.name), c.value) << c.document;
    }
    CXmlDocument doc(u"<a x='1'/>");
    EXPECT_EQ(doc.GetAttribute(u"x"), u"");  // no main element
}

// ---- adding elements ----

struct AddCase {
    const char* document;
    std::function<void(CXmlDocument&)> position;
    const char16_t* text;
    const char* expected;
};

TEST(XmlAddElementTest, InsertsWhereTheCursorIs) {
    // The lambdas leave the cursor inside the root with no main element, on the root, on the
    // root's first child, or inside that child.
    const auto enterRoot = [](CXmlDocument& doc) {
        doc.FindElement();
        doc.EnterElement();
    };
    const auto onRoot = [](CXmlDocument& doc) { doc.FindElement(); };
    const auto onFirstChild = [](CXmlDocument& doc) {
        doc.FindElement();
        doc.EnterElement();
        doc.FindElement();
    };
    const auto enterFirstChild = [onFirstChild](CXmlDocument& doc) {
        onFirstChild(doc);
        doc.EnterElement();
    };
    // Text is escaped for &, < and >, quotes are kept, and empty text gives a self-closed element.
    // A self-closed or empty parent is opened with line breaks around the new element, and after
    // a, "<p><a/>tail</p>" becomes "<p><a/><v/>\r\ntail</p>".
    const AddCase cases[] = {
        {"<p/>", enterRoot, u"a<b", "<p>\r\n<v>a&lt;b</v>\r\n</p>"},
        {"<p x='1'/>", enterRoot, u"", "<p x='1'>\r\n<v/>\r\n</p>"},
        {"<p></p>", enterRoot, u"", "<p>\r\n<v/>\r\n</p>"},
        {"<p>\r\n<a/>\r\n</p>", onFirstChild, u"", "<p>\r\n<a/>\r\n<v/>\r\n</p>"},
        {"<p><a/>tail</p>", onFirstChild, u"", "<p><a/><v/>\r\ntail</p>"},
        {"<p><a/>  </p>", enterRoot, u"t", "<p><a/>  <v>t</v>\r\n</p>"},
        {"<r><p x=\"1\"></r>", enterFirstChild, u"",
         "<r><p x=\"1\">\r\n<v/>\r\n</p></r>"},  // p was not ended
        {"<?x?>\n", [](CXmlDocument&) {}, u"", "<?x?>\n<v/>\r\n"},
        {"<a/> \n", onRoot, u"&>\"'", "<a/> \n<v>&amp;&gt;\"'</v>\r\n"},
    };
    for (const AddCase& c : cases) {
        CXmlDocument doc(U(c.document));
        c.position(doc);
        ASSERT_TRUE(doc.AddElement(u"v", c.text)) << c.document;
        EXPECT_EQ(Narrow(doc.GetDocument()), c.expected) << c.document;
        EXPECT_EQ(doc.GetElementText(), c.text) << c.document;  // the new element is the main element
    }
}

TEST(XmlAddElementTest, IndexMatchesAFreshParse) {
    CXmlDocument doc(
        u"<r k=r>\r\n  <a k=a>1</a>\r\n  <e k='e'/>\r\n  <g k=g><h k=h>2</h></g>\r\n  <t k=t></t>\r\n</r>");
    ASSERT_TRUE(doc.IsWellFormed());
    ASSERT_TRUE(doc.FindElement(u"r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement(u"a"));
    // With a as the main element, n1 goes right after it.
    EXPECT_TRUE(doc.AddElement(u"n1", u"after a"));
    ASSERT_TRUE(doc.FindElement(u"e"));
    ASSERT_TRUE(doc.EnterElement());
    // e was self-closed; entering it and adding opens it, and n3 follows n2 inside.
    EXPECT_TRUE(doc.AddElement(u"n2", u"in e"));
    EXPECT_TRUE(doc.AddElement(u"n3", u"in e too"));
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.FindElement(u"g"));
    ASSERT_TRUE(doc.FindChildElement(u"h"));
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_TRUE(doc.AddElement(u"n4", u"after h"));
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.FindElement(u"t"));
    ASSERT_TRUE(doc.EnterElement());
    // No text gives an empty element, which prints as "2:" in the outline.
    EXPECT_TRUE(doc.AddElement(u"n5"));
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.LeaveElement());
    // Back at document level with r as main element, n6 becomes a second root.
    EXPECT_TRUE(doc.AddElement(u"n6", u"second root"));

    const std::string expected =
        "0:r 1:a 1:after a 1:e 2:in e 2:in e too 1:g 2:h 2:after h 1:t 2: 0:second root ";
    EXPECT_EQ(Outline(doc), expected);
    // Reparsing the saved text must give the same outline, so every insertion updated the index as
    // a fresh parse reads it; the second root makes the text ill-formed.
    CXmlDocument fresh(doc.GetDocument());
    EXPECT_EQ(Outline(fresh), expected);
    EXPECT_EQ(Narrow(fresh.GetResult()), "Root element has sibling");
}

TEST(XmlAddElementTest, RejectsNamesThatWouldNotReadBack) {
    CXmlDocument doc(u"<r/>");
    // Empty names, spaces, '/', '<', '>' and a leading digit are refused, and the text is left
    // exactly as it was.
    for (const char16_t* name : {u"", u"a b", u"a/b", u"a>", u"1a", u"<a"}) {
        EXPECT_FALSE(doc.AddElement(name, u"x")) << Narrow(name);
    }
    EXPECT_EQ(doc.GetDocument(), u"<r/>");
}

// ---- files ----

class XmlFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own folder named after the process id and test, removed first so
        // leftovers from an earlier run cannot interfere.
        folder_ = std::filesystem::temp_directory_path() /
                  ("xml_document_test_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Path(const char* name) const { return (folder_ / name).string(); }
    static void Write(const std::string& path, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the next line.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path folder_;
};

TEST_F(XmlFileTest, RunConfigurationIsWrittenByteForByte) {
    CXmlDocument doc;
    // A declaration alone has no root, so SetDocument fails but the text is kept, and AddElement
    // places config after it.
    EXPECT_FALSE(doc.SetDocument(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    EXPECT_EQ(doc.GetResult(), u"No root element");
    ASSERT_TRUE(doc.AddElement(u"config"));
    ASSERT_TRUE(doc.EnterElement());
    const std::pair<const char16_t*, const char16_t*> fields[] = {{u"Status", u"1"},
                                                                  {u"JoinExp", u""},
                                                                  {u"SelectLang", u"Italiano"},
                                                                  {u"InstallPath", u"/opt/Caf\u00e9 & <Co>"},
                                                                  {u"AgreeExtInstall", u"1"}};
    for (const auto& [name, value] : fields) {
        EXPECT_TRUE(doc.AddElement(name, value));
    }
    EXPECT_TRUE(doc.LeaveElement());
    EXPECT_TRUE(doc.IsWellFormed());

    const std::string path = Path("KIV_DOWNTASK_1.xml");
    ASSERT_TRUE(doc.SaveFile(path));
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\r\n<Status>1</Status>\r\n<JoinExp/>\r\n"
        "<SelectLang>Italiano</SelectLang>\r\n<InstallPath>/opt/Caf\xc3\xa9 &amp; "
        "&lt;Co&gt;</InstallPath>\r\n"
        "<AgreeExtInstall>1</AgreeExtInstall>\r\n</config>\r\n";
    EXPECT_EQ(Read(path), expected);
    // Saving reports wide characters to bytes; the file has one byte more than characters because
    // the accented character takes two UTF-8 bytes but one UTF-16 unit.
    EXPECT_EQ(Narrow(doc.GetResult()), std::to_string(expected.size() - 1) + " wide chars to " +
                                           std::to_string(expected.size()) + " bytes");

    CXmlDocument loaded;
    ASSERT_TRUE(loaded.LoadFile(path));
    // Loading reports the same sizes the other way round.
    EXPECT_EQ(Narrow(loaded.GetResult()), std::to_string(expected.size()) + " bytes to " +
                                              std::to_string(expected.size() - 1) + " wide chars");
    ASSERT_TRUE(loaded.FindElement(u"config"));
    for (const auto& [name, value] : fields) {
        std::u16string read = u"unset";
        EXPECT_TRUE(ReadChildText(loaded, name, read));
        EXPECT_EQ(read, value);
    }
}

TEST_F(XmlFileTest, LoadKeepsByteOrderMarkAndDropsACutCharacter) {
    const std::string bom = Path("bom.xml");
    Write(bom, "\xef\xbb\xbf<a>x</a>");
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(bom));
    // The byte order mark's three bytes decode to one U+FEFF unit kept at the start, so 11 bytes
    // give 9 characters.
    EXPECT_EQ(doc.GetResult(), u"11 bytes to 9 wide chars");
    EXPECT_EQ(doc.GetDocument(), u"\ufeff<a>x</a>");

    const std::string cut = Path("cut.xml");
    // The last two bytes start a three-byte character that the file cuts off, so they are dropped
    // and the rest loads.
    Write(cut, "<a>\xc3\xa9</a>\xc3\xa9\xe2\x82");
    ASSERT_TRUE(doc.LoadFile(cut));
    EXPECT_EQ(doc.GetDocument(), u"<a>\u00e9</a>\u00e9");

    const std::string broken = Path("broken.xml");
    Write(broken, "<a>");
    EXPECT_FALSE(doc.LoadFile(broken));
    // A parse problem is appended to the size report after a comma, and the load fails.
    EXPECT_EQ(doc.GetResult(), u"3 bytes to 3 wide chars, Element 'a' at offset 0 not ended");

    const std::string empty = Path("empty.xml");
    Write(empty, "");
    EXPECT_FALSE(doc.LoadFile(empty));
    EXPECT_EQ(doc.GetResult(), u"0 bytes to 0 wide chars, Empty document");
}

TEST_F(XmlFileTest, OpenFailuresGiveTheSystemMessage) {
    CXmlDocument doc(u"<a/>");
    EXPECT_FALSE(doc.LoadFile(Path("missing.xml")));
    // An open failure replaces the result with the system message for errno.
    EXPECT_EQ(Narrow(doc.GetResult()), ErrorText(ENOENT));
    EXPECT_FALSE(doc.LoadFile(folder_.string()));
    EXPECT_EQ(Narrow(doc.GetResult()), ErrorText(EISDIR));

    EXPECT_FALSE(doc.SaveFile(Path("no/such/folder.xml")));
    EXPECT_EQ(Narrow(doc.GetResult()), ErrorText(ENOENT));
    std::filesystem::create_directory(Path("dir"));
    EXPECT_FALSE(doc.SaveFile(Path("dir")));
    EXPECT_FALSE(doc.GetResult().empty());
    // Nothing is left behind by a failed save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(XmlFileTest, SaveWritesEmptyDocumentsAndReplacesSymlinks) {
    CXmlDocument doc;
    const std::string path = Path("empty.xml");
    // An empty document still saves, as a zero-byte file.
    EXPECT_TRUE(doc.SaveFile(path));
    EXPECT_EQ(doc.GetResult(), u"0 wide chars to 0 bytes");
    EXPECT_EQ(Read(path), "");

    // A link planted at the path is replaced; the file it points to is not written through it.
    const std::string target = Path("target");
    Write(target, "keep");
    const std::string link = Path("link.xml");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    doc.SetDocument(u"<a/>");
    ASSERT_TRUE(doc.SaveFile(link));
    EXPECT_EQ(Read(target), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Read(link), "<a/>");
}

// ---- UTF-8 ----

struct DecodeCase {
    std::string bytes;
    std::u16string text;
    int consumed;
};

TEST(XmlUtf8Test, Decode) {
    const std::string ascii32 = "0123456789abcdef0123456789abcdef";
    const DecodeCase cases[] = {
        {"", u"", 0},
        {"h\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", u"h\u00e9 \u4e2d \U0001F600", 12},
        {"\xff"
         "a\xf8",
         u"?a?", 3},  // no valid lead byte
        {"\xc3"
         "A",
         u"?A", 2},              // the byte that breaks a sequence is read again
        {"ab\0cd"s, u"ab", 2},   // a zero byte ends the conversion
        {"a\xe2\x82", u"a", 1},  // a character cut off at the end is dropped
        {"a\xf4\x90\x80\x80"
         "b",
         u"a?b", 6},  // above U+10FFFF
        {ascii32 + "\xc3\xa9" + ascii32 + "\xf0\x9f", U(ascii32) + u"\u00e9" + U(ascii32), 66},
        {ascii32 + "\0"s + ascii32, U(ascii32), 32},
    };
    for (const DecodeCase& c : cases) {
        const int size = static_cast<int>(c.bytes.size());
        // A null buffer asks only for the number of UTF-16 units the bytes decode to.
        const int count = CXmlDocument::DecodeUtf8(c.bytes.data(), size, nullptr);
        ASSERT_EQ(count, static_cast<int>(c.text.size())) << c.bytes;
        // One spare unit preset to '#' shows where a terminator is written: 0 only when decoding
        // stopped at a zero byte.
        std::vector<char16_t> buffer(static_cast<std::size_t>(count) + 1, u'#');
        // With a buffer the return is bytes consumed, not units: in the cut-off case 32 + 2 + 32 =
        // 66 bytes give 65 units, and its last two bytes stay unread.
        EXPECT_EQ(CXmlDocument::DecodeUtf8(c.bytes.data(), size, buffer.data()), c.consumed) << c.bytes;
        EXPECT_EQ(std::u16string(buffer.data(), static_cast<std::size_t>(count)), c.text) << c.bytes;
        const bool zeroByte = c.consumed < size && c.bytes[static_cast<std::size_t>(c.consumed)] == '\0';
        EXPECT_EQ(buffer.back(), zeroByte ? u'\0' : u'#') << c.bytes;
        EXPECT_EQ(CXmlDocument::DecodeUtf8(c.bytes), c.text);
    }
}

TEST(XmlUtf8Test, Encode) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"a\u00e9\u4e2d\U0001F600", "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {u"a\xd800"
         "b",
         "a?b"},  // a lone surrogate does not swallow the next character
        {u"\xdc00\xd800", "??"},
        {u"a\xd800", "a?"},
    };
    for (const auto& [text, bytes] : cases) {
        // A null buffer returns the byte length needed, without terminator.
        EXPECT_EQ(CXmlDocument::EncodeUtf8(text, nullptr, 0), static_cast<int>(bytes.size()));
        EXPECT_EQ(CXmlDocument::EncodeUtf8(text), bytes);
    }

    // With a buffer: stops before a character that does not fit, zero-terminates only when room is left.
    char buffer[4];
    std::memset(buffer, '#', sizeof(buffer));
    // With 2 bytes 'a' fits but the two-byte character does not, so 1 is returned and the spare
    // byte takes the terminator.
    EXPECT_EQ(CXmlDocument::EncodeUtf8(u"a\u00e9", buffer, 2), 1);
    EXPECT_EQ(std::string(buffer, 3), "a\0#"s);
    std::memset(buffer, '#', sizeof(buffer));
    // With 3 bytes everything fits and no room is left, so nothing is zero-terminated and
    // buffer[3] keeps '#'.
    EXPECT_EQ(CXmlDocument::EncodeUtf8(u"a\u00e9", buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 4), "a\xc3\xa9#");
    // Size 0 writes nothing; buffer[0] still holds 'a' from the call before.
    EXPECT_EQ(CXmlDocument::EncodeUtf8(u"a\u00e9", buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'a');
}

}  // namespace

TEST(XmlDocumentAttributes, ListsTheTagNameAndEveryAttributeInOrder) {
    CXmlDocument doc(
        u"<Window size=\"1,2\"><Label name='a &amp; b' pos = \"0,0,1,1\" bare/><Edit/></Window>");
    // No main element yet, so the tag name and attribute list are empty.
    EXPECT_EQ(doc.GetTagName(), u"");
    EXPECT_TRUE(doc.GetAttributes().empty());
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetTagName(), u"Window");
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetTagName(), u"Label");
    using Attribute = std::pair<std::u16string, std::u16string>;
    // Attributes come back in written order with entities decoded, and a bare one takes its own
    // name as value.
    EXPECT_EQ(doc.GetAttributes(),
              (std::vector<Attribute>{{u"name", u"a & b"}, {u"pos", u"0,0,1,1"}, {u"bare", u"bare"}}));
    EXPECT_EQ(doc.GetAttribute(u"name"), u"a & b");
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetTagName(), u"Edit");
    EXPECT_TRUE(doc.GetAttributes().empty());
}
