#pragma once

// What a program part wrote to a temporary file standing in for its output.

#include <cstdio>
#include <string>
#include <vector>

namespace orvex::testing {

inline std::string textOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
}

// The first of `lines` that `text` does not hold after the ones before it; empty when all are
// there in order.
inline std::string firstMissingInOrder(const std::string& text, const std::vector<const char*>& lines) {
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) return line;
        at = found;
    }
    return {};
}

}  // namespace orvex::testing
