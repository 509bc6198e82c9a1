#pragma once

// zlib's own gzip-aware inflate, for reading back what the kit's gzip writer produced (the tests'
// checks, the example host's copies of the sets a backend received).

#include <cstdint>
#include <string>

#include "Platform/Foundation/Bytes.hpp"

namespace orvex::testing {

struct Gunzipped {
    bool ok = false;         // one whole member, nothing after it
    std::string data;
    bool hasName = false;    // the header's file name field
    uint64_t modificationTime = 0;
    int os = -1;
};

Gunzipped gunzip(const Bytes& member);

}  // namespace orvex::testing
