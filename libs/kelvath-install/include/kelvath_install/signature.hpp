#pragma once

// The signature of a repository's package database: texlive.tlpdb.sha512 is
// signed by TeX Live's key (texlive.tlpdb.sha512.asc, a detached OpenPGP
// signature), and the database is trusted only through that checksum once
// gpgv has found the signature good.

#include "kelvath_install/types.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvath::install {

// TeX Live's public key (the distribution key, primary C78B82D8C79512F7 and
// its subkeys) as a binary OpenPGP keyring, built into the program.
std::string_view texlive_public_keyring() noexcept;

// What a good signature may still be worth telling the user.
struct SignatureCheck {
    // The signing key has expired since (the signature is good, the key
    // built into the program is older than the repository's signature).
    bool key_expired = false;
};

// The gpgv of the system's own folders (/usr/bin, else /bin), never one
// found first on PATH: a program planted there would judge the signature
// itself. /usr/bin/gpgv when neither folder has one (it then cannot run).
std::filesystem::path system_gpgv();

// Checks `signature` (armored, detached) over `signed_text` with
// `gpgv --keyring KEYRING`, working in `work_dir` (a private folder of the
// caller, where the two texts are written); `gpgv` empty: system_gpgv(). A
// signature that is bad, made by a key not in the keyring, revoked, or
// unreadable gives Signature; gpgv that cannot be started gives Signature
// naming it.
std::expected<SignatureCheck, InstallError> verify_detached_signature(std::string_view signed_text,
                                                                      std::string_view signature,
                                                                      const std::filesystem::path& keyring,
                                                                      const std::filesystem::path& work_dir,
                                                                      const std::filesystem::path& gpgv = {});

}  // namespace kelvath::install
