/*
 * Checks the MD5, SHA-256 and base64 helpers against published vectors and against themselves. MD5
 * digests of one buffer are compared with digests fed in pieces, with digests taken after a reset
 * by Final, and with digests read from temporary files. SHA-256 is checked at the lengths where
 * its padding spills into another block. Base64 is checked both ways, including odd padding, bytes
 * outside its alphabet and UTF-16 input.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/md5.h"
#include "foundation/sha256.h"

namespace {

// The reference digest: all of bytes in one Update, then Final.
std::string Md5HexOf(std::string_view bytes) {
    MD5 md5;
    md5.Update(bytes);
    return Md5Hex(md5.Final());
}

// Bytes that differ from block to block, so a block processed twice or skipped changes the digest.
std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<char>(x);
    }
    return bytes;
}

class TempFile {
  public:
    // mkstemp replaces the six X characters of path_ in place, so path() names the file it
    // created; a failed write is reported but the object stays usable, holding a shorter file.
    explicit TempFile(const std::string& content) {
        const char* dir = getenv("TMPDIR");
        path_ = std::string(dir != nullptr ? dir : "/tmp") + "/digest_test_XXXXXX";
        const int fd = mkstemp(path_.data());
        EXPECT_GE(fd, 0);
        std::size_t written = 0;
        // write may take fewer bytes than asked, so the loop goes on from written; a count of zero
        // or less ends the loop rather than spinning.
        while (fd >= 0 && written < content.size()) {
            const ssize_t n = write(fd, content.data() + written, content.size() - written);
            if (n <= 0) {
                ADD_FAILURE() << "write failed";
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(Md5Test, Rfc1321TestSuite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {std::string(119, 'a'), "8A7BD0732ED6A28CE75F6DABC90E1613"},  // padding needs a second block
        {std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Md5HexOf(input), expected) << "length " << input.size();
    }
}

TEST(Md5Test, PiecesGiveTheDigestOfTheWhole) {
    const std::string bytes = PatternBytes(10000);
    const std::string whole = Md5HexOf(bytes);
    // Piece sizes that start, fill and overrun the partial block in every way.
    for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 4096u}) {
        MD5 md5;
        // substr clamps the last piece: with 4096 the pieces are 4096, 4096 and 1808 bytes.
        for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
            md5.Update(std::string_view(bytes).substr(offset, piece));
        }
        EXPECT_EQ(Md5Hex(md5.Final()), whole) << "piece " << piece;
    }
}

// Final must leave the object ready for a new message, or the earlier text would change the digest
// of abc.
TEST(Md5Test, FinalStartsANewMessage) {
    MD5 md5;
    md5.Update("something else");
    md5.Final();
    md5.Update("abc");
    EXPECT_EQ(Md5Hex(md5.Final()), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5Test, FileDigestMatchesTheBytes) {
    // Larger than one read of the file, and not a whole number of blocks.
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, (std::size_t{3} << 20) + 17}) {
        const std::string content = PatternBytes(size);
        const TempFile file(content);
        Md5Digest digest{};
        ASSERT_TRUE(MD5::OfFile(file.path(), digest)) << size;
        EXPECT_EQ(Md5Hex(digest), Md5HexOf(content)) << size;
    }
}

TEST(Md5Test, UnreadableFileFailsAndLeavesTheDigest) {
    Md5Digest digest{};
    // A fill of 0x5A shows whether a failing OfFile wrote into digest.
    digest.fill(0x5A);
    const Md5Digest before = digest;
    EXPECT_FALSE(MD5::OfFile("/nonexistent/digest_test_missing", digest));
    EXPECT_FALSE(MD5::OfFile("/", digest));  // a folder opens but cannot be read
    EXPECT_EQ(digest, before);
}

TEST(Sha256Test, Fips180Vectors) {
    // The empty case follows Sha256Hex's rule of empty text for empty input. Padding adds at least
    // 9 bytes, so 55 bytes fit one 64-byte block and 56 need two; 119 bytes fit two blocks and 120
    // need three.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Lengths around the place where the length field no longer fits in the last block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Sha256Hex(input), expected) << "length " << input.size();
    }
}

TEST(Base64Test, EncodesAndDecodesRfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    // Each pair is checked both ways, so encoding and decoding are each held to the vectors.
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64Encode(bytes), text);
        EXPECT_EQ(Base64Decode(text), bytes);
    }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
    std::string bytes;
    // Counting down from 255 puts every byte value in, the high ones first, which are negative as
    // a signed char.
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(255 - i);
    }
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(Base64Decode(text), bytes);
}

TEST(Base64Test, DecodingIrregularText) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9vYg==Zm9v", "foob"},  // '=' in the fourth place ends the output
        {"Zg=AZm9v", "f"},         // '=' in the third place ends it too
        {"Zm9vYg", "foob"},        // an unpadded last group
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},  // a lone last character carries no whole byte
        {"Z", ""},
        {"Zm9v!!!!", std::string("foo\0\0\0", 6)},  // characters outside the alphabet count as zero
        {std::string("Zm9v\xff\x80\0A", 8), std::string("foo\0\0\0", 6)},
    };
    // Each of these texts decodes to bytes rather than to an error; the cases built with an
    // explicit length keep their embedded zero bytes, which a plain literal would cut off.
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(Base64Decode(text), bytes) << text;
    }
}

TEST(Base64Test, OfAnsiEncodesTheNarrowText) {
    int length = -1;
    // The UTF-16 text is encoded as its UTF-8 bytes: é takes two, so six bytes give eight base64
    // characters, and length reports those 8.
    EXPECT_EQ(Base64OfAnsi(u"h\u00e9llo", &length), u"aMOpbGxv");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(Base64OfAnsi(u""), u"");
}

}  // namespace
