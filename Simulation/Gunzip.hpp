#pragma once

// zlib's own gzip-aware inflate, for checking what the kit's gzip writer produced.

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
