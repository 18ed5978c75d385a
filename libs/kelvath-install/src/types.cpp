/*
 * Supplies the message pattern for each kind of install error and the fallback output, which
 * writes lines to stderr. log_line() uses the caller's log function if there is one and otherwise
 * the same stderr writer as default_output().
 */
#include "kelvath_install/output.hpp"
#include "kelvath_install/types.hpp"

#include <cstdio>
#include <string>

namespace kelvath::install {

std::string_view error_pattern(InstallErrorKind kind) noexcept {
    // Only the checksum pattern takes two arguments, and mirror selection takes none. The return
    // below the switch covers values outside the enumeration.
    switch (kind) {
        case InstallErrorKind::Io: return "IO error: {}";
        case InstallErrorKind::Download: return "download failed: {}";
        case InstallErrorKind::Extraction: return "extraction failed: {}";
        case InstallErrorKind::TlmgrNotFound: return "tlmgr not found: {}";
        case InstallErrorKind::TlmgrFailed: return "tlmgr command failed: {}";
        case InstallErrorKind::NotFound: return "TinyTeX not found at: {}";
        case InstallErrorKind::ChecksumMismatch: return "checksum mismatch: expected {0}, got {1}";
        case InstallErrorKind::Http: return "http error: {}";
        case InstallErrorKind::MirrorSelection: return "mirror selection failed: no reachable tlnet repository";
        case InstallErrorKind::Config: return "config error: {}";
        case InstallErrorKind::Signature: return "signature check failed: {}";
    }
    return "{}";
}

namespace {
void to_stderr(std::string_view line) {
    // Joined with its newline and written in one call, so lines from several threads do not mix.
    std::string s(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

const Output& default_output() {
    static const Output out{&to_stderr, [](quarn::proc::Stream, std::string_view line) { to_stderr(line); }};
    return out;
}

void log_line(const Output& out, std::string_view line) {
    if (out.log) out.log(line);
    else to_stderr(line);
}

}  // namespace kelvath::install
