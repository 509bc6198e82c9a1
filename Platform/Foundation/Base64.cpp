/*
 * Encodes bytes as base64 text through OpenSSL.
 */
#include "Platform/Foundation/Base64.hpp"

#include <openssl/evp.h>

#include <vector>

namespace orvex {

std::string base64Encoded(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends
    // but does not count: 4 bytes need 8 + 1 = 9.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

}  // namespace orvex
