/*
 * Builds random version-4 UUID text and a local time stamp. Each NewUuidText call takes the
 * calling thread's generator state, refills it from getrandom, draws two 64-bit numbers and
 * spreads their 16 bytes over the template's hex positions. NewClientSignText wraps that text in
 * braces with a trailing G and widens it to UTF-16. LocalTimeStamp widens its formatted time the
 * same way; Widen copies each byte to one char16_t, so only ASCII input keeps its meaning.
 */
#include "foundation/identifiers.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <thread>

namespace {

// The generator's two state words; at least one must stay nonzero.
struct RandomState {
    std::uint64_t first;
    std::uint64_t second;
};

// A generator's state per thread: every call reseeds it anyway, and a shared one would be a data race.
// The start value only matters when the system's random source fails; it must not be all zero, which
// xorshift would never leave.
RandomState& ThreadState() {
    thread_local RandomState state{
        0x9e3779b97f4a7c15ULL ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        0xbf58476d1ce4e5b9ULL ^ std::hash<std::thread::id>{}(std::this_thread::get_id())};
    return state;
}

// Fills the state from the kernel's cryptographic source; on failure the state keeps its previous value.
void Reseed(RandomState& state) {
    // Sixteen bytes, one 64-bit word for each state field.
    unsigned char seed[sizeof(std::uint64_t) * 2];
    std::size_t filled = 0;
    while (filled < sizeof seed) {
        // getrandom may return fewer bytes than asked or be interrupted, so the loop asks again
        // for what is left; flags 0 make it block until the kernel source is ready.
        const ssize_t got = getrandom(seed + filled, sizeof seed - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other error gives up, and the next draws continue from the old state.
            return;
        }
        filled += static_cast<std::size_t>(got);
    }
    std::uint64_t words[2] = {};
    for (std::size_t i = 0; i < sizeof seed; ++i) {
        // Byte i fills bits 8*(i%8) of word i/8, low byte first: byte 9 lands in bits 8 to 15 of
        // words[1].
        words[i / 8] |= static_cast<std::uint64_t>(seed[i]) << (8 * (i % 8));
    }
    // An all-zero seed is refused, because the step below would then return zero forever.
    if ((words[0] | words[1]) != 0) {
        state.first = words[0];
        state.second = words[1];
    }
}

// One xorshift128+ step: it shifts and mixes both words, stores the result as the new second word
// and returns its sum with the old second word.
std::uint64_t NextRandom(RandomState& state) {
    std::uint64_t s1 = state.first;
    const std::uint64_t s0 = state.second;
    state.first = s0;
    s1 ^= s1 << 23;
    state.second = s1 ^ s0 ^ (s1 >> 18) ^ (s0 >> 5);
    return state.second + s0;
}

std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

std::string NewUuidText() {
    RandomState& state = ThreadState();
    Reseed(state);
    // Two draws give 128 bits; byte i is byte i%8 of number i/8.
    const std::uint64_t numbers[2] = {NextRandom(state), NextRandom(state)};
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = static_cast<unsigned char>(numbers[i / 8] >> (8 * (i % 8)));
    }

    // Each 'x' takes a random hex digit and 'y' takes one of 8, 9, a or b; '4' and the dashes are
    // copied. The 32 x and y positions use the 16 bytes, two nibbles each.
    static constexpr char kTemplate[] = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr char kVariant[] = "89ab";
    std::string text;
    text.reserve(sizeof kTemplate - 1);
    int nibbleIndex = 0;
    for (const char* p = kTemplate; *p != '\0'; ++p) {
        if (*p != 'x' && *p != 'y') {
            text += *p;
            continue;
        }
        const unsigned char byte = bytes[nibbleIndex / 2];
        // The low nibble comes first: byte 0x3c gives 'c' and then '3'.
        const unsigned nibble = nibbleIndex % 2 == 0 ? byte & 15u : byte >> 4;
        // Only two bits choose the variant digit: nibble 0xe gives index 2, which is 'b'.
        text += *p == 'x' ? kHex[nibble] : kVariant[nibble & 3];
        ++nibbleIndex;
    }
    return text;
}

std::u16string NewClientSignText() {
    std::u16string sign = u"{";
    sign += Widen(NewUuidText());
    sign += u"G}";
    return sign;
}

std::u16string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If localtime_r fails, the result is an empty string instead of a stamp.
    if (localtime_r(&now, &local) == nullptr) {
        return {};
    }
    char text[32];
    // With a four-digit year this is 14 characters; strftime returns 0 when the text does not fit,
    // which gives an empty string.
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return Widen(std::string(text, length));
}
