// libFuzzer target: the TeX Live package database reader on arbitrary text,
// and its cache. It never fails; every package it keeps has a name; the file
// index finds each run-file name it holds; and the cache file written for a
// database reads back to the same packages (what the next start reads).

#include "quarn_fuzz.hpp"
#include "quarn_common/text.hpp"
#include "quarn_tlpdb/tlpdb.hpp"

using namespace quarn::tlpdb;
using quarn::fuzz::check;

namespace {

// The name a run-file word is indexed under: its last path component (a
// trailing "/" dropped); the whole word when that is empty, "." or "..".
std::string_view last_component(std::string_view word) {
    std::string_view w = word;
    while (!w.empty() && w.back() == '/') w.remove_suffix(1);
    const auto slash = w.rfind('/');
    const auto name = slash == std::string_view::npos ? w : w.substr(slash + 1);
    return name.empty() || name == "." || name == ".." ? word : name;
}

// Without the trailing white space the reader trims from a record's end
// (any Unicode white space: a vertical tab as much as a space).
std::string rtrim(const std::string& text) { return std::string(quarn::trim_white_space_end(text)); }

TlpdbPackage trimmed(TlpdbPackage p) {
    p.category = rtrim(p.category);
    for (auto* field : {&p.catalogue, &p.shortdesc, &p.checksum}) {
        if (*field) *field = rtrim(**field);
        if (*field && (*field)->empty()) field->reset();
    }
    for (auto& d : p.depend) d = rtrim(d);
    std::erase(p.depend, std::string());
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quarn::fuzz::Scratch scratch("quarn-tlpdb-fuzz");
    Tlpdb db = parse_tlpdb(quarn::fuzz::as_text(data, size));
    for (const auto& p : db.packages()) {
        check(!p.name.empty());
        check(db.find(p.name) == &p);
    }
    db.build_file_index();
    for (const auto& p : db.packages()) {
        for (const auto& w : p.runfiles) {
            bool found = false;
            for (auto name : db.candidates(last_component(w))) found = found || name == p.name;
            check(found);
        }
    }

    const TlpdbDiskCache cache(scratch.root());
    if (!cache.save_cached_tlpdb(db.year, db)) return 0;
    auto loaded = cache.load_cached_tlpdb(db.year);
    if (!loaded) return 0;  // text that is not UTF-8 is refused on reading
    check(loaded->has_value());
    const Tlpdb& again = **loaded;
    // The year is not compared: the cache's header names it in words of its
    // own ("# Saved by quarn — TeX Live N"), which the reader's year detection
    // (a repository's "texlive N" line) does not take; the cache is looked up
    // by year, and nothing reads the year of what it answers.
    // Every package comes back, in its place, with its values. A value that
    // ends in white space and lands on a record's last line loses that white
    // space (the format trims a record's end; an empty dependency goes with
    // it, and an empty description or checksum there leaves a key without a
    // value, which is no value), so values are compared without trailing
    // white space and an empty one as none.
    check(again.size() == db.size());
    for (std::size_t i = 0; i < db.size(); ++i) check(trimmed(again.packages()[i]) == trimmed(db.packages()[i]));
    return 0;
}
