// Detached signatures checked with gpgv, in a private folder of the caller.

#include "kelvath_install/signature.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <chrono>

#include <unistd.h>

namespace kelvath::install {
namespace fs = std::filesystem;

namespace detail {
// Constants at namespace scope are internal to their source file unless declared extern; the bytes
// are defined in a different one.
extern const unsigned char kTexliveKeyring[];
extern const std::size_t kTexliveKeyringSize;
}  // namespace detail

std::string_view texlive_public_keyring() noexcept {
    // The size is passed along because the data is binary and may hold zero bytes. The view refers
    // to static storage and stays valid for the whole run.
    return {reinterpret_cast<const char*>(detail::kTexliveKeyring), detail::kTexliveKeyringSize};
}

namespace {

// The status words of gpgv's machine-readable lines ("[GNUPG:] WORD ...").
bool has_status(std::string_view status, std::string_view word) {
    // Two spellings, since a status word is followed either by a blank and arguments or directly
    // by the line end. Including that character makes the word match whole: "GOODSIG" does not
    // match a longer word that merely starts with it.
    const std::string line = fmt::format("[GNUPG:] {} ", word);
    const std::string bare = fmt::format("[GNUPG:] {}\n", word);
    return status.find(line) != std::string_view::npos || status.find(bare) != std::string_view::npos;
}

// The last non-empty line of gpgv's own messages, for the error text.
std::string last_message(std::string_view err) {
    std::string_view last;
    // Each non-blank line replaces the one before, so the last remains. Without a final newline
    // the rest of the text counts as a line; empty input gives an empty result, which the caller
    // replaces by the exit status.
    while (!err.empty()) {
        const auto nl = err.find('\n');
        const std::string_view line = quarn::trim_white_space(err.substr(0, nl));
        if (!line.empty()) last = line;
        if (nl == std::string_view::npos) break;
        err.remove_prefix(nl + 1);
    }
    return quarn::lossy_utf8(last);
}

}  // namespace

// Fixed places only, PATH is not searched. If neither is executable the first path is returned all
// the same, so that the failed start can name it in its message.
fs::path system_gpgv() {
    for (const char* candidate : {"/usr/bin/gpgv", "/bin/gpgv"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return "/usr/bin/gpgv";
}

std::expected<SignatureCheck, InstallError> verify_detached_signature(std::string_view signed_text,
                                                                      std::string_view signature,
                                                                      const fs::path& keyring,
                                                                      const fs::path& work_dir, const fs::path& given) {
    const fs::path gpgv = given.empty() ? system_gpgv() : given;
    if (signature.empty()) return std::unexpected(InstallError::signature("the signature is empty"));
    const fs::path data = work_dir / "signed.txt";
    const fs::path sig = work_dir / "signed.txt.asc";
    if (auto ok = quarn::write_file_atomic(data, signed_text); !ok) return std::unexpected(InstallError::io(ok.error()));
    if (auto ok = quarn::write_file_atomic(sig, signature); !ok) return std::unexpected(InstallError::io(ok.error()));

    // The keyring is passed as an absolute path because gpgv looks for a name without a slash in
    // its home folder, which here is the work folder.
    quarn::proc::Command command;
    command.program = gpgv;
    // Only the given keyring, never the user's trustedkeys; gpgv's home is the
    // private folder, so nothing of the user's GnuPG is read or written.
    command.args = {"--homedir", work_dir.native(), "--status-fd", "1", "--keyring", fs::absolute(keyring).native(),
                    "--", sig.native(), data.native()};
    // gpgv's own messages can end up in the error text, so their language must not depend on the
    // user's locale.
    command.env = {{"LC_ALL", "C"}, {"LANGUAGE", std::nullopt}};
    command.time_limit = std::chrono::seconds(60);
    auto run = quarn::proc::run_captured(command);
    // The two files go before the result is looked at, so no return below leaves them behind. A
    // failed removal does not change the verdict.
    std::error_code ignored;
    fs::remove(data, ignored);
    fs::remove(sig, ignored);
    if (!run)
        return std::unexpected(InstallError::signature(
            fmt::format("cannot run {} (install the gpgv package): {}", quarn::path_text(gpgv), run.error().text())));
    // Status lines were sent to descriptor 1, so they are in the captured output, while the
    // messages for people are in err.
    const std::string& status = run->out;
    const bool valid = has_status(status, "VALIDSIG");
    const bool good = has_status(status, "GOODSIG");
    // gpgv reports EXPKEYSIG instead of GOODSIG when the signature is good but its key has
    // expired, so either one is accepted together with VALIDSIG.
    const bool expired = has_status(status, "EXPKEYSIG");
    // A single bad, revoked or uncheckable signature refuses the whole text, even if another
    // signature in the same file is good.
    if (has_status(status, "BADSIG") || has_status(status, "REVKEYSIG") || has_status(status, "ERRSIG") ||
        !valid || !(good || expired)) {
        std::string why = last_message(run->err);
        // These fixed texts replace gpgv's message where the cause is known; otherwise its last
        // message stands, and the exit status is used only when there is none.
        if (has_status(status, "BADSIG")) why = "bad signature";
        else if (has_status(status, "NO_PUBKEY")) why = "not signed by a trusted key";
        else if (has_status(status, "REVKEYSIG")) why = "the signing key has been revoked";
        else if (why.empty()) why = fmt::format("gpgv {}", run->status.describe());
        return std::unexpected(InstallError::signature(why));
    }
    // gpgv answers 0 only for a signature it accepts.
    if (!run->status.success() && !expired)
        return std::unexpected(InstallError::signature(fmt::format("gpgv {}", run->status.describe())));
    // An expired key is not an error here; the flag leaves that decision to the caller.
    return SignatureCheck{.key_expired = expired};
}

}  // namespace kelvath::install
