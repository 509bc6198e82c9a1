/*
 * Compresses a set's CSV in memory and frames it as gzip, with both trailer values taken from the
 * uncompressed input. The text overload only views its bytes and passes them on, and a compression
 * failure throws out of gzip before any result is returned.
 */
#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"

#include <array>
#include <cstddef>

#include "Platform/Foundation/Deflate.hpp"

namespace orvex {
namespace {

// The reflected CRC-32 table, built once (thread-safe static initialisation).
const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Eight shifts, one per bit. For i = 128, seven plain shifts leave 1 and the eighth
            // gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void appendLittleEndian(Bytes& out, std::uint32_t value) {
    // 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

const char* MotionUploadGzip::GzipError::what() const noexcept {
    return "The operation couldn\xE2\x80\x99t be completed. (OrvexCore.MotionUploadGzip.GzipError error 0.)";
}

Bytes MotionUploadGzip::gzip(std::span<const std::uint8_t> data) {
    Bytes out{0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
    const Bytes stream = deflateRaw(data);
    out.reserve(out.size() + stream.size() + 8);
    out.insert(out.end(), stream.begin(), stream.end());
    appendLittleEndian(out, crc32(data));
    // The cast keeps the length modulo 2^32, as the gzip trailer defines it.
    appendLittleEndian(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

Bytes MotionUploadGzip::gzip(std::string_view text) {
    return gzip(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes MotionUploadGzip::deflateRaw(std::span<const std::uint8_t> data) {
    if (data.data() == nullptr && !data.empty()) throw GzipError(GzipError::Case::compressionFailed);
    // The 64 spare bytes leave room for block overhead when the input is empty or doesn't shrink.
    Bytes destination(data.size() + 64);
    const std::size_t written = deflateRawEncodeBuffer(destination.data(), destination.size(), data.data(), data.size());
    // Zero can't mean success, since even an empty input has a DEFLATE stream of at least a byte.
    if (written == 0) throw GzipError(GzipError::Case::compressionFailed);
    destination.resize(written);
    return destination;
}

std::uint32_t MotionUploadGzip::crc32(std::span<const std::uint8_t> data) {
    const auto& table = crcTable();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) crc = table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
    // Without input the two inversions cancel out, giving 0.
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace orvex
