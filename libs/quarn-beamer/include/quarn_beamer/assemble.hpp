#pragma once

// Deck assembly: a parsed deck and a resolved template written out as an
// ordinary LaTeX project: one Beamer frame file per slide (src/pages), a main
// file that inputs them (src/main.tex), the template's theme and assets
// folders, the pictures the slides name, and a quarn.toml of its own.

#include "quarn_bslide/deck.hpp"
#include "quarn_bslide/error.hpp"
#include "quarn_common/error.hpp"
#include "quarn_templates/template.hpp"

#include <expected>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::beamer {

enum class AssembleErrorKind {
    Bslide,         // "bslide error: {}"
    ManifestWrite,  // "manifest write error: {}"
    Io,             // "io error: {}"
};

std::string_view error_pattern(AssembleErrorKind kind) noexcept;

struct AssembleError : quarn::Error<AssembleErrorKind> {
    using quarn::Error<AssembleErrorKind>::Error;

    // For Bslide: the deck's error itself and the 1-based slide it is about
    // (0: none), for a caller that words it for the user.
    std::optional<bslide::BslideError> cause;
    std::size_t slide = 0;

    static AssembleError bslide(const bslide::BslideError& e, std::size_t slide = 0) {
        AssembleError r{Kind::Bslide, e.text()};
        r.cause = e;
        r.slide = slide;
        return r;
    }
    static AssembleError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static AssembleError manifest_write(std::string m) { return {Kind::ManifestWrite, std::move(m)}; }
};

// The main text used when the template has none.
extern const std::string_view kBuiltinMainText;

// Writes the project into `out` (which the caller has emptied) and answers the
// path of out/src/main.tex. Pictures are looked up in `deck_dir`; a missing
// one only writes a warning line to standard error. Writes nothing outside `out`.
std::expected<std::filesystem::path, AssembleError> assemble_deck(const bslide::Deck& deck,
                                                                  const templates::Template& t,
                                                                  const std::filesystem::path& deck_dir,
                                                                  const std::filesystem::path& out);

// Writes out/quarn.toml for the assembled project (xelatex, the deck packages).
std::expected<void, AssembleError> write_deck_manifest(const std::filesystem::path& out);

// The arguments of every occurrence of `macro` (such as "\\includegraphics") in
// the text, in order and untrimmed; an optional [..] argument is skipped.
std::vector<std::string> macro_arguments(std::string_view text, std::string_view macro);

}  // namespace quarn::beamer
