/*
 * Checks the markup and attribute parsers against fixed inputs with exact expected outputs.
 * StripMarkup drops braced pieces, and ParseMarkup turns tags into TextRun lists carrying font,
 * colour, underline and link. PlainRuns keeps tags as literal text, and ParseImageRef, ParseColor,
 * ParseRect, ParseSize and ParseInteger read attribute strings. Styled builds the expected runs,
 * so each expectation names only the fields that differ from an untagged run. Malformed input is
 * checked to come back as literal text or as an empty optional.
 */
#include "skin/markup.h"

#include <gtest/gtest.h>

#include "skin/image_attribute.h"

namespace {

// The defaults describe an untagged run: font 0, no colour, no underline and no link. The
// EXPECT_EQ comparisons below compare every one of these fields through TextRun equality.
TextRun Styled(std::u16string text, int font = 0, std::optional<SkinArgb> color = std::nullopt,
               bool underline = false, bool link = false) {
    TextRun run;
    run.text = std::move(text);
    run.fontId = font;
    run.color = color;
    run.underline = underline;
    run.link = link;
    return run;
}

// A piece runs from a '{' to the nearest '}' after it. A brace with no partner on its side stays,
// so "a { b" and "a } b" come back unchanged. Empty input gives empty output.
TEST(StripMarkup, RemovesEveryBracedPieceAndNothingElse) {
    const struct {
        std::u16string text;
        std::u16string stripped;
    } cases[] = {
        {u"l'{u}Informativa sulla privacy{/u}", u"l'Informativa sulla privacy"},
        {u"Informativa sulla privacy", u"Informativa sulla privacy"},
        {u"a { b", u"a { b"},
        {u"{", u"{"},
        {u"a } b", u"a } b"},
        {u"{f 1}{c #7a7b7f}grey{/c}{/f} and {l}link{/l}", u"grey and link"},
        // Non-greedy: the nearest closing brace ends a match, whatever is between.
        {u"x{ {u}y", u"xy"},
        {u"{not a tag} stays out", u" stays out"},
        {u"perché {u}è{/u} così", u"perché è così"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StripMarkup(c.text), c.stripped);
    }
}

// A six-digit colour gets an opaque alpha, so "#7a7b7f" becomes 0xFF7a7b7f. A new run starts
// wherever the style changes. After {/c}, "c" keeps font 5 but loses the colour. After {/f}, "d"
// falls back to font 0 and gets only the link flag.
TEST(ParseMarkup, TurnsTagsIntoStyledRuns) {
    EXPECT_EQ(
        ParseMarkup(u"l'{u}Informativa sulla privacy{/u}"),
        (std::vector<TextRun>{Styled(u"l'"), Styled(u"Informativa sulla privacy", 0, std::nullopt, true)}));
    EXPECT_EQ(ParseMarkup(u"{f 5}{c #7a7b7f}a{u}b{/u}{/c}c{/f}{l}d{/l}"),
              (std::vector<TextRun>{Styled(u"a", 5, 0xFF7a7b7f), Styled(u"b", 5, 0xFF7a7b7f, true),
                                    Styled(u"c", 5), Styled(u"d", 0, std::nullopt, false, true)}));
    // Nested fonts and colours: the inner one holds until it closes.
    EXPECT_EQ(ParseMarkup(u"{f 1}a{f 2}b{/f}c{/f}"),
              (std::vector<TextRun>{Styled(u"a", 1), Styled(u"b", 2), Styled(u"c", 1)}));
}

// Each of these inputs must come back as a single unstyled run holding the whole string, braces
// included.
TEST(ParseMarkup, KeepsWhatIsNotATagAsText) {
    const std::u16string literal[] = {
        u"a { b",          // a lone opening brace
        u"50% {off}",      // an unknown tag
        u"{/u}closing",    // a closing tag without its opening
        u"{f x}bad font",  // a font id that is not a number
        u"{c red}bad colour",
        u"{u",
    };
    for (const auto& text : literal) {
        // The streamed std::string narrows each char16_t to a char, which is enough to name these
        // ASCII cases in a failure message.
        EXPECT_EQ(ParseMarkup(text), (std::vector<TextRun>{Styled(text)}))
            << std::string(text.begin(), text.end());
    }
    // A brace before a tag stays, the tag after it still counts.
    EXPECT_EQ(ParseMarkup(u"{ {u}x{/u}"),
              (std::vector<TextRun>{Styled(u"{ "), Styled(u"x", 0, std::nullopt, true)}));
}

// Tags stay in the text of a single run. Empty input yields no runs at all, not one empty run.
TEST(PlainRuns, ShowTheTagsLiterally) {
    EXPECT_EQ(PlainRuns(u"l'{u}Informativa{/u}"), (std::vector<TextRun>{Styled(u"l'{u}Informativa{/u}")}));
    EXPECT_TRUE(PlainRuns(u"").empty());
}

// A value with no key is read as a bare file name. Otherwise the value is a list of key='value'
// pairs, and spaces around the pairs and inside a rectangle are accepted, as the "part" case
// shows.
TEST(ImageRef, ReadsTheAttributeForms) {
    ImageRef bare;
    bare.file = "warn.png";
    EXPECT_EQ(ParseImageRef(u"warn.png"), bare);

    ImageRef cornered;
    cornered.file = "folder_bk.png";
    cornered.corner = {5, 5, 5, 5};
    EXPECT_EQ(ParseImageRef(u"file='folder_bk.png' corner='5,5,5,5'"), cornered);

    ImageRef resource;
    resource.resourceId = 136;
    resource.resourceType = u"PNG";
    EXPECT_EQ(ParseImageRef(u"res='136' restype='PNG'"), resource);

    ImageRef part;
    part.file = "a.png";
    part.source = SkinRect{0, 0, 24, 24};
    part.dest = SkinRect{1, 2, 3, 4};
    EXPECT_EQ(ParseImageRef(u" file='a.png'  source='0,0,24,24' dest='1, 2, 3, 4' "), part);

    // Rejected inputs: an unclosed quote, an unquoted value, an unknown key, res without restype,
    // a non-numeric res, a corner of two numbers, file together with res, and a quoted value with
    // no key.
    const std::u16string malformed[] = {
        u"",
        u"file='a.png",
        u"file=a.png",
        u"size='1'",
        u"res='136'",
        u"res='x' restype='PNG'",
        u"file='a.png' corner='5,5'",
        u"file='a.png' res='1' restype='PNG'",
        u"'a.png'",
    };
    for (const auto& text : malformed) {
        EXPECT_FALSE(ParseImageRef(text).has_value()) << std::string(text.begin(), text.end());
    }
}

// A colour needs the '#'. Six hex digits get alpha FF and eight are taken as written. ParseRect
// takes exactly four numbers and ParseSize exactly two, and an empty field fails. ParseInteger
// trims spaces and accepts a sign.
TEST(ImageRef, ReadsColoursAndRectangles) {
    EXPECT_EQ(ParseColor(u"#7a7b7f"), 0xFF7A7B7Fu);
    EXPECT_EQ(ParseColor(u"#60000000"), 0x60000000u);
    EXPECT_EQ(ParseColor(u"#FF1398F0"), 0xFF1398F0u);
    EXPECT_FALSE(ParseColor(u"7a7b7f").has_value());
    EXPECT_FALSE(ParseColor(u"#7a7b7").has_value());
    EXPECT_FALSE(ParseColor(u"#7a7b7g").has_value());
    EXPECT_EQ(ParseRect(u"174,404,442,428"), (SkinRect{174, 404, 442, 428}));
    EXPECT_EQ(ParseSize(u"600, 400"), (SkinSize{600, 400}));
    EXPECT_FALSE(ParseRect(u"600,400").has_value());
    EXPECT_FALSE(ParseSize(u"1,2,3,4").has_value());
    EXPECT_EQ(ParseInteger(u" -25 "), -25);
    EXPECT_FALSE(ParseRect(u"1,2,3").has_value());
    EXPECT_FALSE(ParseRect(u"1,,3,4").has_value());
    EXPECT_FALSE(ParseRect(u"99999999,0").has_value());
}

}  // namespace
