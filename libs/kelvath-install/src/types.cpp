#include "kelvath_install/output.hpp"
#include "kelvath_install/types.hpp"

#include <cstdio>
#include <string>

namespace kelvath::install {

std::string InstallError::text() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + message;
        case Kind::UnsupportedPlatform: return "unsupported platform: " + message;
        case Kind::Download: return "download failed: " + message;
        case Kind::Extraction: return "extraction failed: " + message;
        case Kind::TlmgrNotFound: return "tlmgr not found: " + message;
        case Kind::TlmgrFailed: return "tlmgr command failed: " + message;
        case Kind::NotFound: return "TinyTeX not found at: " + message;
        case Kind::ChecksumMismatch: return "checksum mismatch: expected " + message + ", got " + got;
        case Kind::Http: return "http error: " + message;
        case Kind::MirrorSelection: return "mirror selection failed: no reachable tlnet repository";
        case Kind::Config: return "config error: " + message;
    }
    return message;
}

namespace {
void to_stderr(std::string_view line) {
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
