// A damaged or incomplete skin fails the window's creation with one line in the framework's log, and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <sstream>

#include "skin_test_support.h"

namespace {

// One button whose normalimage names btn.png, so a creation also checks that image; the cases
// below reuse it as the good skin or cut it in half for garbled XML.
const std::string kSkin = SkinText(R"(<Button name="btn_ok" pos="0,0,10,10" normalimage="btn.png"/>)");

// Keeps the first keep bytes; substr clamps, so a keep past the end returns the whole string.
std::string Truncated(const std::string& bytes, std::size_t keep) {
    return bytes.substr(0, keep);
}

// The archive with the first byte of the entry's compressed data changed (its CRC no longer matches).
std::string WithDamagedEntry(const std::string& zip, const std::string& name) {
    // Local header: 30 bytes, then the name and the extra field; the data follows.
    const std::size_t header = zip.find(std::string("PK\3\4"));
    // Works on a copy and visits each local header signature in turn, leaving zip untouched; when
    // no entry has that name the copy comes back unchanged.
    std::string damaged = zip;
    std::size_t at = header;
    while (at != std::string::npos) {
        // The name and extra-field lengths are 16-bit little-endian values at offsets 26 and 28 of
        // the local header, read byte by byte; bytes 0x08, 0x00 give a name length of 8, as for
        // test.xml.
        const auto nameLength =
            static_cast<unsigned char>(zip[at + 26]) | (static_cast<unsigned char>(zip[at + 27]) << 8);
        const auto extraLength =
            static_cast<unsigned char>(zip[at + 28]) | (static_cast<unsigned char>(zip[at + 29]) << 8);
        if (zip.compare(at + 30, static_cast<std::size_t>(nameLength), name) == 0) {
            const std::size_t data = at + 30 + static_cast<std::size_t>(nameLength + extraLength);
            // XOR with 0x5A flips bits in the data's third and fourth bytes, so the entry's
            // contents no longer agree with what its header records.
            damaged[data + 2] = static_cast<char>(damaged[data + 2] ^ 0x5A);
            damaged[data + 3] = static_cast<char>(damaged[data + 3] ^ 0x5A);
            return damaged;
        }
        // Searching from at + 4, past the current signature, keeps the same header from being
        // found again.
        at = zip.find(std::string("PK\3\4"), at + 4);
    }
    return damaged;
}

// Counts getline results: a last line without a newline still counts, and an empty log gives 0.
std::size_t LineCount(const std::string& text) {
    std::size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

TEST(DamagedSkin, FailsTheWindowsCreationWithOneLogLine) {
    const std::string good = MakeZip({{"test.xml", kSkin}, {"btn.png", MakePng()}});
    const std::string png = MakePng();
    // Each case pairs an archive with a phrase that the single log line must contain.
    const struct {
        const char* what;
        std::string zip;
        const char* logged;
    } cases[] = {
        {"no archive", "", "no skin archive is registered"},
        {"not a zip", "this is no zip archive at all", "the skin archive is damaged"},
        {"truncated zip", Truncated(good, good.size() / 2), "the skin archive is damaged"},
        {"truncated end record", Truncated(good, good.size() - 5), "the skin archive is damaged"},
        {"bad entry", WithDamagedEntry(good, "test.xml"), "entry test.xml is damaged"},
        {"bad image entry", WithDamagedEntry(good, "btn.png"), "entry btn.png is damaged"},
        {"missing skin file", MakeZip({{"other.xml", kSkin}, {"btn.png", png}}), "has no entry test.xml"},
        {"garbled XML", MakeZip({{"test.xml", kSkin.substr(0, kSkin.size() / 2)}, {"btn.png", png}}),
         "the skin file is not valid: not well-formed XML"},
        {"no Window element", MakeZip({{"test.xml", "<Skin/>"}, {"btn.png", png}}), "no Window element"},
        {"no root control", MakeZip({{"test.xml", "<Window size=\"10,10\"/>"}}), "no root control"},
        {"bad attribute",
         MakeZip({{"test.xml", SkinText(R"(<Label name="x" pos="1,2"/>)")}, {"btn.png", png}}),
         "bad attribute pos=\"1,2\" of Label"},
        {"missing image", MakeZip({{"test.xml", kSkin}}), "btn_ok: the skin archive has no entry btn.png"},
        {"garbled image", MakeZip({{"test.xml", kSkin}, {"btn.png", png.substr(0, 20)}}),
         "btn_ok: the image btn.png is not a PNG"},
        {"missing resource image",
         MakeZip({{"test.xml", SkinText(R"(<Label name="lab_bk" bkimage="res='999' restype='PNG'"/>)")}}),
         "lab_bk: the executable has no resource PNG 999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessSkin skin;
        // An empty zip leaves the fresh HeadlessSkin with no archive registered at all, which is
        // the "no archive" case.
        if (!c.zip.empty()) {
            skin.ui().SetResourceZip(c.zip);
        }
        RecordingWindow window(u"test_window", u"test.xml");
        // Default WindowParams; every case must fail, and the checks below show that nothing was
        // left: no handle, no InitWindow call, no controls, no registered window.
        EXPECT_FALSE(window.Create(skin.ui(), {}));
        EXPECT_FALSE(window.IsCreated());
        EXPECT_EQ(window.Handle(), 0u);
        EXPECT_EQ(window.inits, 0);
        EXPECT_EQ(window.FindControl(u"btn_ok"), nullptr);
        EXPECT_TRUE(skin.ui().Windows().empty());
        const std::string log = skin.LogText();
        EXPECT_EQ(LineCount(log), 1u) << log;
        EXPECT_NE(log.find("[ERROR] "), std::string::npos) << log;
        EXPECT_NE(log.find("create window failed! class=[test_window], skin=[test.xml]: "), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// Both windows share one ui, so a failure on the unterminated bad.xml must not leave state that
// keeps the good skin from building.
TEST(DamagedSkin, AWindowFailingDoesNotSpoilTheNextOne) {
    HeadlessSkin skin;
    skin.ui().SetResourceZip(MakeZip({{"test.xml", kSkin}, {"btn.png", MakePng()}, {"bad.xml", "<Window"}}));
    RecordingWindow bad(u"bad", u"bad.xml");
    EXPECT_FALSE(bad.Create(skin.ui(), {}));
    RecordingWindow good(u"good", u"test.xml");
    EXPECT_TRUE(good.Create(skin.ui(), {}));
    EXPECT_NE(good.FindControl(u"btn_ok"), nullptr);
}

}  // namespace
