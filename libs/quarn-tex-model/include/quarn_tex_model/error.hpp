#pragma once

// The error of the document-comparison libraries. Its display text is what the
// comparison commands show the user.

#include <string>
#include <system_error>

namespace quarn::diff {

enum class DiffErrorKind { Io, Parse, Engine, Config, Encoding, Cancelled };

struct DiffError {
    DiffErrorKind kind = DiffErrorKind::Engine;
    // The inner text: the message, or the operating system's text for Io;
    // empty for Cancelled.
    std::string message;

    static DiffError io(const std::error_code& ec) { return {DiffErrorKind::Io, ec.message()}; }
    static DiffError io(std::string text) { return {DiffErrorKind::Io, std::move(text)}; }
    static DiffError parse(std::string m) { return {DiffErrorKind::Parse, std::move(m)}; }
    static DiffError engine(std::string m) { return {DiffErrorKind::Engine, std::move(m)}; }
    static DiffError config(std::string m) { return {DiffErrorKind::Config, std::move(m)}; }
    static DiffError encoding(std::string m) { return {DiffErrorKind::Encoding, std::move(m)}; }
    static DiffError cancelled() { return {DiffErrorKind::Cancelled, {}}; }

    // "IO error: …", "LaTeX parse error: …", "Diff engine error: …",
    // "Configuration error: …", "Encoding error: …", "Diff was cancelled by user".
    std::string display() const;

    bool operator==(const DiffError&) const = default;
};

}  // namespace quarn::diff
