// Reads a skin file into a SkinDocument: the window's attributes, its fonts and its control tree.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "skin/control.h"
#include "skin/skin_document.h"

// Asked for element names the reader does not know; null leaves the element (and what it holds) out.
using ControlFactory = std::function<std::unique_ptr<Control>(std::u16string_view typeName)>;

// The control of a kind the framework knows for an element name; null for any other name.
std::unique_ptr<Control> CreateKnownControl(std::u16string_view typeName);

// The document of the skin text (UTF-8 bytes). Nothing, with error set to the reason, when the text is
// not well-formed XML, has no "Window" element, or an attribute does not parse.
std::optional<SkinDocument> ReadSkin(std::string_view bytes, const ControlFactory& factory,
                                     std::string& error);
