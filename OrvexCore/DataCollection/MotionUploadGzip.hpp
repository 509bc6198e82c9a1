#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string_view>

#include "Platform/Foundation/Bytes.hpp"

namespace orvex {

// Wraps a set CSV into a single-member gzip file: our own 10-byte header (no name, modification
// time 0, OS 255), the raw DEFLATE stream, then the CRC-32 and the length of the input, both
// little-endian. Pure functions, safe on any thread at once.
class MotionUploadGzip {
public:
    MotionUploadGzip() = delete;

    class GzipError : public std::exception {
    public:
        enum class Case { compressionFailed };
        explicit GzipError(Case value) : value_(value) {}
        Case value() const { return value_; }
        bool operator==(const GzipError&) const = default;
        // The generic description of an error that has no message of its own.
        const char* what() const noexcept override;

    private:
        Case value_;
    };

    // The gzip member of `data`. Throws GzipError (compressionFailed) when the compression step
    // fails; nothing is returned then. An empty input gives the gzip of an empty stream.
    static Bytes gzip(std::span<const std::uint8_t> data);
    static Bytes gzip(std::string_view text);
    // The raw DEFLATE stream of `data`, compressed in one call into at most data.size() + 64
    // bytes. Throws GzipError (compressionFailed) when it doesn't fit or compression fails.
    static Bytes deflateRaw(std::span<const std::uint8_t> data);
    // CRC-32 (the gzip and zlib one); 0 for an empty input.
    static std::uint32_t crc32(std::span<const std::uint8_t> data);
};

}  // namespace orvex
