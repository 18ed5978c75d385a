#pragma once

// SHA-512 digests (checksums of downloads) with OpenSSL's libcrypto, which is
// opened on first use rather than linked, like the other libraries only some
// commands need (see shared_library.hpp).

#include <memory>
#include <string>
#include <string_view>

namespace quarn {

// A digest fed piece by piece. Without libcrypto every digest is empty,
// which matches no checksum.
class Sha512 {
public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;

    // Starts over, as if nothing had been added.
    void reset();
    void update(std::string_view data);
    // The digest of what was added so far, in lowercase hexadecimal; more can
    // be added after it.
    std::string hex_digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of `data` in lowercase hexadecimal.
std::string sha512_hex(std::string_view data);

}  // namespace quarn
