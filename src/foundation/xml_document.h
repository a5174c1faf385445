// A small non-validating XML processor. The document is one UTF-16 text with an index of its elements
// (offsets into the text, no copies). A cursor of parent, main and child positions walks the index.
// Parsing never stops at an error: everything that can be indexed is, and the first problem is kept
// as the result text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
    std::u16string text_;
    std::u16string result_;
    // The element index and cursor live here; see the implementation.
};

// ResetChildPosition, then, when the named child exists: enter it, read its text, leave. The out text is
// untouched when the child is missing.
bool ReadChildText(CXmlDocument& doc, std::u16string_view childName, std::u16string& text);
