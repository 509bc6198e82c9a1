#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace orvex {

// The 16-byte MD5 digest (RFC 1321) of `data`.
std::array<std::uint8_t, 16> md5Digest(std::span<const std::uint8_t> data);

// The digest in Base64 with padding, as HTTP's Content-MD5 carries it (24 characters).
std::string md5Base64(std::span<const std::uint8_t> data);

}  // namespace orvex
