/*
 * Computes an MD5 digest through OpenSSL's EVP interface and wraps it in Base64 for text use.
 */
#include "Platform/Foundation/MD5.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string_view>

#include "Platform/Foundation/Base64.hpp"

namespace orvex {

std::array<std::uint8_t, 16> md5Digest(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 16> digest{};
    // The deleter frees the context on the throwing path as well.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int length = 0;
    // The steps must run in this order, and the first failure stops the chain.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        // Only an allocation failure or a crypto library without MD5 gets here.
        throw std::runtime_error("MD5 digest is unavailable");
    }
    return digest;
}

std::string md5Base64(std::span<const std::uint8_t> data) {
    const auto digest = md5Digest(data);
    // The digest may contain zero bytes, so its length is passed explicitly.
    return base64Encoded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace orvex
