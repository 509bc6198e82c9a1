/*
 * Keeps each value in a file of its own, as a one-line text header followed by the raw bytes. A
 * write passes through setData, sealed and an atomic file write; a read passes through data and
 * unsealed, which yields nothing unless length and checksum both match. The string methods only
 * convert and leave locking to the data methods, because the mutex is not recursive. That mutex
 * belongs to one object, so two stores opened on the same directory do not exclude each other.
 */
#include "Platform/Foundation/UserDefaults.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// The closing space belongs to the prefix, so a longer version number such as 10 does not match.
// The literal's terminating NUL is what lets sealed print it with %s.
constexpr std::string_view kMagic = "orvex-defaults-1 ";

uint32_t checksum(const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most uInt bytes per call.
    while (size > 0) {
        // Pieces of at most 1 GiB fit zlib's 32-bit count; 2.5 GiB takes three passes, each
        // continuing from the previous CRC.
        const uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// "orvex-defaults-1 <length> <crc32 hex>\n" followed by the value's bytes.
Bytes sealed(const uint8_t* data, size_t size) {
    char header[64];
    // The nine bytes "123456789" get the header "orvex-defaults-1 9 cbf43926". The longest header
    // is 47 characters with a 20-digit length, so the buffer cannot overflow.
    const int n = std::snprintf(header, sizeof header, "%s%zu %08x\n", kMagic.data(), size, checksum(data, size));
    Bytes out(header, header + n);
    out.insert(out.end(), data, data + size);
    return out;
}

std::optional<Bytes> unsealed(const Bytes& file) {
    // The header holds no newline of its own, so the first one ends it, and later ones belong to
    // the value.
    const auto newline = std::find(file.begin(), file.end(), static_cast<uint8_t>('\n'));
    if (newline == file.end()) return std::nullopt;
    const std::string header(file.begin(), newline);
    if (header.rfind(kMagic, 0) != 0) return std::nullopt;
    size_t length = 0;
    unsigned crc = 0;
    char extra = 0;
    // The %c matches only if something follows the checksum, which makes the count 3; exactly 2
    // means the header ended where it should.
    if (std::sscanf(header.c_str() + kMagic.size(), "%zu %8x%c", &length, &crc, &extra) != 2) return std::nullopt;
    Bytes value(newline + 1, file.end());
    if (value.size() != length || checksum(value.data(), value.size()) != crc) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    static SharedInstance<UserDefaults> instance(
        "UserDefaults", [] { return std::make_shared<UserDefaults>(Files::documentsDirectory() / "UserDefaults"); });
    return instance.get();
}

std::shared_ptr<UserDefaults> UserDefaults::watchStandard() {
    static SharedInstance<UserDefaults> instance("WatchUserDefaults", [] {
        return std::make_shared<UserDefaults>(Files::documentsDirectory() / "Watch" / "UserDefaults");
    });
    return instance.get();
}

UserDefaults::UserDefaults(std::filesystem::path directory) : directory_(std::move(directory)) {}

// For example, "a/b" becomes "a%2Fb.value" and ".x" becomes "%2Ex.value".
std::filesystem::path UserDefaults::pathFor(std::string_view key) const {
    // Letters, digits, '-', '_' and inner dots stay; every other byte is escaped, so no key can
    // name a path outside the directory or a hidden file. The empty key is a lone '%', which no
    // escape makes (it is always followed by two hex digits).
    static const char* hex = "0123456789ABCDEF";
    std::string name = key.empty() ? "%" : "";
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        const bool plain = std::isalnum(c) || c == '-' || c == '_' || (c == '.' && i > 0);
        if (plain) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += hex[c >> 4];
            name += hex[c & 0xF];
        }
    }
    return directory_ / (name + ".value");
}

std::optional<Bytes> UserDefaults::data(std::string_view key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto file = Files::readFile(pathFor(key));
    if (!file) return std::nullopt;
    return unsealed(file.value());
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto bytes = data(key);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

FileStatus UserDefaults::setData(std::string_view key, const Bytes& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The directory is made on the first write, not in the constructor; until then reads find no
    // file and return nothing.
    if (auto failed = Files::createDirectories(directory_)) return failed;
    return Files::writeAtomically(pathFor(key), sealed(value.data(), value.size()));
}

FileStatus UserDefaults::setString(std::string_view key, std::string_view value) {
    return setData(key, Bytes(value.begin(), value.end()));
}

void UserDefaults::removeObject(std::string_view key) {
    std::lock_guard<std::mutex> guard(mutex_);
    Files::removeFile(pathFor(key));
}

}  // namespace orvex
