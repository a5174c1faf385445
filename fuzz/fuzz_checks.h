// Checks shared by the fuzz targets: a failed one aborts, which libFuzzer reports with the input.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

inline void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The head of a POST has its eight lines and the blank line, each ended by CR LF, and no other break.
inline void CheckRequestHead(const std::u16string& request) {
    const auto headEnd = request.find(u"\r\n\r\n");
    Check(headEnd != std::u16string::npos);
    std::size_t lines = 0;
    for (std::size_t at = 0; at < headEnd + 2; ++at) {
        if (request[at] == u'\r') {
            Check(request[at + 1] == u'\n');
            ++lines;
            ++at;
        } else {
            Check(request[at] != u'\n');
        }
    }
    Check(lines == 8);
}
