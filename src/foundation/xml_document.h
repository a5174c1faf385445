// A small non-validating XML processor. The document is one UTF-16 text with an index of its elements
// (offsets into the text, no copies). A cursor of parent, main and child positions walks the index.
// Parsing never stops at an error: everything that can be indexed is, and the first problem is kept
// as the result text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CXmlDocument {
  public:
    CXmlDocument();
    explicit CXmlDocument(std::u16string_view text);
    virtual ~CXmlDocument();

    bool SetDocument(std::u16string_view text = {});
    const std::u16string& GetDocument() const { return text_; }
    const std::u16string& GetResult() const { return result_; }
    bool IsWellFormed() const;

    bool LoadFile(const std::string& path);
    bool SaveFile(const std::string& path);

    void ResetPosition();
    void ResetChildPosition();
    bool FindElement(std::u16string_view name = {});
    bool FindChildElement(std::u16string_view name = {});
    bool EnterElement();
    bool LeaveElement();

    std::u16string GetElementText() const;
    std::u16string GetAttribute(std::u16string_view name) const;
    // The main position's element name, and its attributes in the order written (values unescaped).
    std::u16string GetTagName() const;
    std::vector<std::pair<std::u16string, std::u16string>> GetAttributes() const;
    bool AddElement(std::u16string_view name, std::u16string_view text = {});

    // UTF-8 to UTF-16. With out == nullptr only counts and returns the number of UTF-16 units; otherwise
    // writes (no terminating zero) and returns the number of input bytes consumed.
    static int DecodeUtf8(const char* bytes, int byteCount, char16_t* out);
    // UTF-16 to UTF-8. With out == nullptr only counts. Stops before a character that would not fit into
    // capacity; zero-terminates when room is left. Returns the number of bytes.
    static int EncodeUtf8(std::u16string_view text, char* out, int capacity);

    // Convenience over the two passes above.
    static std::u16string DecodeUtf8(std::string_view bytes);
    static std::string EncodeUtf8(std::u16string_view text);

  private:
    // One indexed element. Offsets and lengths count UTF-16 units of text_. Position numbers index
    // records_; position 0 is the document itself, the parent of the root element.
    struct ElementRecord {
        std::int32_t start = 0;           // the '<' of the start tag
        std::int32_t length = 0;          // up to and including the end tag's '>' (start tag only when none)
        std::int32_t startTagLength = 0;  // including '<' and '>'
        std::int32_t endTagLength = 0;    // including "</" and '>'; 0 when there is no end tag
        std::uint32_t flags = 0;
        std::int32_t level = 0;  // root element 0, its children 1, ...
        std::int32_t parent = 0;
        std::int32_t firstChild = 0;
        std::int32_t next = 0;
        std::int32_t previous = 0;  // for a first child: the last child, so appending is one step
    };
    class IndexBuilder;
    struct Insertion;

    // Rebuilds the index from text_ and resets the cursor; returns the parse message.
    std::u16string Parse();
    void SetCursor(std::int32_t parent, std::int32_t main, std::int32_t child);
    ElementRecord& Record(std::int32_t position) { return records_[static_cast<std::size_t>(position)]; }
    const ElementRecord& Record(std::int32_t position) const {
        return records_[static_cast<std::size_t>(position)];
    }
    // Calls visit(name, value) for each attribute of the main position's element until it returns true.
    template <typename Visit>
    void VisitAttributes(Visit&& visit) const;
    std::int32_t FindSibling(std::int32_t from, std::u16string_view name) const;
    bool NameMatches(const ElementRecord& element, std::u16string_view name) const;
    std::u16string_view TagName(const ElementRecord& element) const;
    Insertion PlanInsertion(const std::u16string& markup) const;
    void ShiftAfterInsert(std::size_t offset, std::int32_t delta, std::int32_t parent);
    void LinkAfter(std::int32_t anchor, std::int32_t added);
    static void GrowPool(std::vector<ElementRecord>& records);
    static void LinkLastChild(std::vector<ElementRecord>& records, std::int32_t parent, std::int32_t child);

    std::u16string text_;
    std::u16string result_;
    std::vector<ElementRecord> records_;
    bool indexed_ = false;
    std::int32_t parentPosition_ = 0;
    std::int32_t mainPosition_ = 0;
    std::int32_t childPosition_ = 0;
    int mainNodeKind_ = 0;  // 1 when the main position holds an element, kept with the cursor
};

// ResetChildPosition, then, when the named child exists: enter it, read its text, leave. The out text is
// untouched when the child is missing.
bool ReadChildText(CXmlDocument& doc, std::u16string_view childName, std::u16string& text);
