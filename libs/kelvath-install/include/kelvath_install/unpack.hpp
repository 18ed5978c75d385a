#pragma once

// Unpacking package archives into a folder, safely: every entry is checked by
// us before anything is written. Refused (the unpacking fails, naming the
// entry): absolute names, ".." components, writing through a link (no
// existing link is ever followed below the target folder), links whose target
// is absolute or leads out of the target folder (a target may only climb with
// leading ".." within the link's own depth, then descend), hard links to
// names outside the target folder, devices, FIFOs and sockets, and replacing a
// folder by anything else. Set-id and sticky bits are cleared; existing files
// are replaced; modification times are kept. Relative links inside the tree
// are kept.

#include "kelvath_install/types.hpp"

#include <expected>
#include <filesystem>

namespace kelvath::install {

// An xz-compressed tar archive; failures: Io (cannot open the archive or the
// target folder), Extraction "tar.xz unpack: {}".
std::expected<void, InstallError> unpack_tar_xz(const std::filesystem::path& archive, const std::filesystem::path& dest);
// A gzip-compressed tar archive; Extraction "tar.gz unpack: {}".
std::expected<void, InstallError> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);
// A zip archive; Extraction "open zip: {}" or "extract zip: {}".
std::expected<void, InstallError> unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);
// By extension: "xz", "gz" or "tgz", "zip"; any other gives Extraction
// "unknown archive extension: {archive}".
std::expected<void, InstallError> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace kelvath::install
