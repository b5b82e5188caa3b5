/*
 * Hands the bytes of a span or string to OPENSSL_cleanse, and does nothing when there are none.
 */
#include "crypto/src/wipe.hpp"

#include <openssl/crypto.h>

namespace quarn::crypto {

void secure_wipe(std::span<uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void secure_wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace quarn::crypto
