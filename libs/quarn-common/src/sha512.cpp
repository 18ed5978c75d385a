/*
 * Computes SHA-512 digests with OpenSSL functions that are looked up at run time instead of
 * linked. Each Sha512 object takes the shared function table from crypto() and creates its own
 * digest context; update feeds that context and hex_digest reads it out as lowercase hex. Without
 * the library or a context, update has no effect and the digest is an empty string.
 */
#include "quarn_common/sha512.hpp"

#include "quarn_common/shared_library.hpp"

#include <openssl/evp.h>

namespace quarn {
namespace {

// decltype takes the pointer types from the OpenSSL header without referring to the functions
// themselves, so these fields need no libcrypto at link time.
struct CryptoApi {
    decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
    decltype(&::EVP_MD_CTX_copy_ex) ctx_copy = nullptr;
    decltype(&::EVP_sha512) sha512 = nullptr;
    decltype(&::EVP_DigestInit_ex) init = nullptr;
    decltype(&::EVP_DigestUpdate) update = nullptr;
    decltype(&::EVP_DigestFinal_ex) final = nullptr;
};

// The loaded library, or null when it cannot be loaded.
const CryptoApi* crypto() {
    static CryptoApi a;
    // A static initialiser runs once, even when several threads arrive together. A failed load may
    // leave the table partly filled, so callers then get null instead of it.
    static const bool loaded = SharedLibrary::load(QUARN_LIBCRYPTO_SONAME, [](SharedLibrary& lib) {
                                   lib.bind(a.ctx_new, "EVP_MD_CTX_new");
                                   lib.bind(a.ctx_free, "EVP_MD_CTX_free");
                                   lib.bind(a.ctx_copy, "EVP_MD_CTX_copy_ex");
                                   lib.bind(a.sha512, "EVP_sha512");
                                   lib.bind(a.init, "EVP_DigestInit_ex");
                                   lib.bind(a.update, "EVP_DigestUpdate");
                                   lib.bind(a.final, "EVP_DigestFinal_ex");
                               }).has_value();
    return loaded ? &a : nullptr;
}

}  // namespace

struct Sha512::State {
    const CryptoApi* api = nullptr;
    EVP_MD_CTX* ctx = nullptr;
};

Sha512::Sha512() : state_(std::make_unique<State>()) {
    state_->api = crypto();
    if (state_->api) state_->ctx = state_->api->ctx_new();
    reset();
}

Sha512::~Sha512() {
    if (state_->ctx) state_->api->ctx_free(state_->ctx);
}

void Sha512::reset() {
    if (state_->ctx) state_->api->init(state_->ctx, state_->api->sha512(), nullptr);
}

void Sha512::update(std::string_view data) {
    if (state_->ctx) state_->api->update(state_->ctx, data.data(), data.size());
}

std::string Sha512::hex_digest() const {
    if (!state_->ctx) return {};
    const CryptoApi& api = *state_->api;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_MD_CTX* copy = api.ctx_new();
    if (!copy) return {};
    // Finalising ends a context, so it is done on a copy and the running digest can take more data
    // afterwards.
    const bool done = api.ctx_copy(copy, state_->ctx) == 1 && api.final(copy, md, &len) == 1;
    api.ctx_free(copy);
    if (!done) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        // The high half comes first: 0xAF gives 10 and 15, hence "af".
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

std::string sha512_hex(std::string_view data) {
    Sha512 digest;
    digest.update(data);
    return digest.hex_digest();
}

}  // namespace quarn
