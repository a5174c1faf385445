// Parse speed of the XML document against pugixml on the same ~10 MB configuration-like UTF-8 text:
// ours is DecodeUtf8 plus SetDocument (UTF-8 bytes to a navigable document), pugixml is load_buffer
// with its default options. Prints each round and the medians; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/xml_document.h"

namespace {

// Products are appended until the text reaches this size, so the document ends slightly above
// 10,000,000 bytes.
constexpr std::size_t kTargetBytes = 10 * 1000 * 1000;
// Odd, so Median's middle element is the true median (index 3 of 7).
constexpr int kRounds = 7;

// Fixed-seed generator, so every run measures the same text.
class Random {
  public:
    // Linear congruential step on 64 bits; the top 31 bits (state >> 33) are returned, so values
    // lie in 0 to 2^31 - 1.
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // bound must be nonzero; for example, Below(5) yields 0 to 4.
    std::uint32_t Below(std::uint32_t bound) { return Next() % bound; }

  private:
    // A fixed starting state means MakeDocument builds identical text in every run.
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

// Some words contain multi-byte UTF-8 sequences, so the decoder sees non-ASCII input.
const char* const kWords[] = {"download",
                              "install",
                              "package",
                              "mirror",
                              "Caf\xc3\xa9",
                              "r\xc3\xa9sum\xc3\xa9",
                              "\xe4\xb8\xad\xe6\x96\x87",
                              "update",
                              "channel",
                              "language",
                              "folder",
                              "retry"};

// Joins count words with single spaces and adds no leading or trailing space.
std::string Words(Random& random, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += kWords[random.Below(std::size(kWords))];
    }
    return out;
}

// Quotes the attributes both ways. Below(5) picks the content: 0 a URL with an entity, 1 CDATA, 2
// entity and character references, and 3 or 4 plain words, so plain words come up twice as often.
void AppendItem(std::string& out, Random& random, int id) {
    out += "      <item key=\"k" + std::to_string(id) + "\" type='" +
           (random.Below(2) != 0 ? "text" : "url") + "'>";
    switch (random.Below(5)) {
        case 0:
            out += "https://cdn.example.test/pkg/" + std::to_string(random.Next()) + ".bin?a=1&amp;b=2";
            break;
        case 1:
            out += "<![CDATA[" + Words(random, 3) + " <raw> & text]]>";
            break;
        case 2:
            out += Words(random, 4) + " &lt;" + std::to_string(random.Below(1000)) + "&gt; &#x41;&#66;";
            break;
        default:
            out += Words(random, 2);
    }
    // Every line ends in CR LF, so the parsers also see carriage returns between elements.
    out += "</item>\r\n";
}

// Each product adds a comment, a processing instruction, both empty-element forms and a nested
// list of items.
void AppendProduct(std::string& out, Random& random, int id) {
    out += "  <!-- product " + std::to_string(id) + " -->\r\n";
    out += "  <product id=\"" + std::to_string(id) + "\" name=\"" + Words(random, 2) +
           "\" enabled=\"true\">\r\n";
    out += "    <version>" + std::to_string(random.Below(10)) + "." + std::to_string(random.Below(100)) +
           "</version>\r\n";
    out += "    <settings>\r\n";
    // 3 + Below(8) gives 3 to 10 items.
    const int items = 3 + static_cast<int>(random.Below(8));
    for (int i = 0; i < items; ++i) {
        AppendItem(out, random, i);
    }
    out += "      <flags/>\r\n      <empty></empty>\r\n";
    out += "    </settings>\r\n";
    out += "    <?pi target?>\r\n    <md5>" + std::to_string(random.Next()) + std::to_string(random.Next()) +
           "</md5>\r\n";
    out += "  </product>\r\n";
}

std::string MakeDocument() {
    Random random;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<catalog version=\"2\">\r\n";
    for (int id = 0; out.size() < kTargetBytes; ++id) {
        AppendProduct(out, random, id);
    }
    out += "</catalog>\r\n";
    return out;
}

// Returns the upper middle element, which is the median only for an odd count.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Parse>
double MegabytesPerSecond(std::size_t bytes, Parse parse) {
    const auto start = std::chrono::steady_clock::now();
    parse();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // Decimal megabytes per second. For example, 10,000,000 bytes in 0.05 s gives 200.
    return static_cast<double>(bytes) / 1e6 / seconds.count();
}

}  // namespace

int main() {
    const std::string text = MakeDocument();
    std::printf("document: %zu bytes\n\n", text.size());
    std::printf("%-6s %14s %14s\n", "round", "ours MB/s", "pugixml MB/s");

    std::vector<double> ours;
    std::vector<double> pugi;
    bool allParsed = true;
    for (int round = 1; round <= kRounds; ++round) {
        // The timed span covers constructing the document, decoding UTF-8 to UTF-16, parsing and
        // the destructor.
        ours.push_back(MegabytesPerSecond(text.size(), [&] {
            CXmlDocument doc;
            // allParsed is written on the right of && so that the parse always runs, even after an
            // earlier failure.
            allParsed = doc.SetDocument(CXmlDocument::DecodeUtf8(text)) && allParsed;
        }));
        pugi.push_back(MegabytesPerSecond(text.size(), [&] {
            pugi::xml_document doc;
            // pugixml parses the UTF-8 bytes directly; its result converts to true on success.
            allParsed = doc.load_buffer(text.data(), text.size()) && allParsed;
        }));
        std::printf("%-6d %14.1f %14.1f\n", round, ours.back(), pugi.back());
    }
    const double oursMedian = Median(ours);
    const double pugiMedian = Median(pugi);
    std::printf("%-6s %14.1f %14.1f\n\n", "median", oursMedian, pugiMedian);
    std::printf("ratio ours/pugixml: %.2f\n", oursMedian / pugiMedian);
    if (!allParsed) {
        std::printf("warning: a parser reported an error\n");
    }
    // A parse failure only prints a warning; the exit code stays 0.
    return 0;
}
