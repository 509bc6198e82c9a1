#pragma once

// What a program part wrote to a temporary file standing in for its output.

#include <cstdio>
#include <string>

namespace orvex::testing {

inline std::string textOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
}

}  // namespace orvex::testing
