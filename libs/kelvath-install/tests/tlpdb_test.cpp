// The installer's database reader and the scheme resolution.

#include "kelvath_install/tlpdb_install.hpp"

#include <gtest/gtest.h>

using namespace kelvath::install;

TEST(TlpdbReader, RecordsAsRead) {
    // Records are parted both by empty lines and by a new name line, and the text holds each form
    // once with its own oddity: doubled keys, a tab, carriage returns, a key without a value, a
    // last record without an empty line after it.
    const std::string text =
        "name 00texlive.config\ncategory Config\ndepend release/2024\n\n"
        "name beta\ncategory Package\ncategory Collection\ndepend pdftex.ARCH\ndepend  spaced.x.y  \n"
        "containersize 1234\ncontainerchecksum ABCDEF\nrunfiles size=1\n texmf-dist/tex/b.sty\n"
        "name gamma\r\ncategory\tPackage\r\n\n\n\n"  // a name line inside a record starts the next
        "category Orphan\nrevision 3\n\n"             // no name: dropped
        "name Alpha\nlonely\n\n"
        "name beta\ncategory Package\n";  // the later record of a name wins, no final empty line
    const TlpdbRecords records = read_tlpdb_records(text);
    std::vector<std::string> names;
    for (const auto& [name, r] : records) names.push_back(name);
    // Byte order: upper case first.
    EXPECT_EQ(names, (std::vector<std::string>{"00texlive.config", "Alpha", "beta", "gamma"}));

    // The earlier "beta" had dependencies and a checksum. They must be gone here, because a later
    // record replaces the whole earlier one instead of being merged into it.
    const auto& beta = records.at("beta");
    EXPECT_EQ(beta.category, "Package");
    EXPECT_TRUE(beta.depends.empty());
    EXPECT_EQ(beta.raw, "name beta\ncategory Package\n");

    // The record's own name keeps its dot. Cutting at a dot concerns dependency names, and
    // "release/2024" has none to cut.
    const auto& config = records.at("00texlive.config");
    EXPECT_EQ(config.depends, std::vector<std::string>{"release/2024"});

    const auto& gamma = records.at("gamma");
    EXPECT_EQ(gamma.category, "Package");
    EXPECT_EQ(gamma.raw, "name gamma\r\ncategory\tPackage\r\n");  // carriage returns kept in the text

    // A key without a value fills no field, yet its line must stay in the raw text.
    EXPECT_EQ(records.at("Alpha").raw, "name Alpha\nlonely\n");

    // The first "beta" record, read alone: every field.
    const auto first = read_tlpdb_records(text.substr(text.find("name beta"), text.find("name gamma") - text.find("name beta")));
    const auto& b = first.at("beta");
    // Within one record the last category line counts, just as the last record of a name does.
    EXPECT_EQ(b.category, "Collection");
    // A dependency ends at its first dot after trimming, so "pdftex.ARCH" gives "pdftex" and
    // "spaced.x.y" gives "spaced", not "spaced.x".
    EXPECT_EQ(b.depends, (std::vector<std::string>{"pdftex", "spaced"}));
    EXPECT_EQ(b.container_size, 1234u);
    EXPECT_EQ(b.container_checksum, "ABCDEF");
    EXPECT_EQ(b.raw,
              "name beta\ncategory Package\ncategory Collection\ndepend pdftex.ARCH\ndepend  spaced.x.y  \n"
              "containersize 1234\ncontainerchecksum ABCDEF\nrunfiles size=1\n texmf-dist/tex/b.sty\n");
    EXPECT_TRUE(read_tlpdb_records("").empty());
    // Unicode white space separates a key from its value.
    EXPECT_EQ(read_tlpdb_records("name\xc2\xa0nbsp\n").count("nbsp"), 1u);
}

TEST(SchemeResolution, WalkCompanionsAndInfrastructure) {
    // The data sets traps for the walk: collection-a depends on itself, so visited names must be
    // remembered; not-in-db has no record and is passed over; latex.x86_64-linux is cut to
    // "latex", which also leads back to itself.
    const std::string text =
        "name scheme-x\ncategory Scheme\ndepend collection-a\ndepend not-in-db\n\n"
        "name collection-a\ncategory Collection\ndepend pdftex.ARCH\ndepend latex\ndepend texlive.infra\n"
        "depend collection-a\n\n"
        "name pdftex\ncategory Package\n\n"
        "name pdftex.x86_64-linux\ncategory Package\ndepend never-followed\n\n"
        "name pdftex.windows\ncategory Package\n\n"
        "name latex\ncategory Package\ndepend latex.x86_64-linux\n\n"
        "name latex.x86_64-linux\ncategory Package\n\n"
        "name never-followed\ncategory Package\n\n"
        "name texlive.infra\ncategory TLCore\n\n"
        "name texlive.infra.x86_64-linux\ncategory TLCore\n\n"
        "name tlperl.x86_64-linux\ncategory TLCore\n\n"
        "name tlperl.windows\ncategory TLCore\n\n"
        "name unrelated\ncategory Package\n\n";
    const auto records = read_tlpdb_records(text);
    // No platform is passed in, yet the expected list has the x86_64-linux companions and leaves
    // out the windows ones. The companion of pdftex is added without following its own dependency,
    // never-followed. Nothing depends on tlperl, but its platform package is still expected.
    auto list = resolve_scheme(records, "scheme-x");
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(*list, (std::vector<std::string>{"collection-a", "latex", "latex.x86_64-linux", "pdftex",
                                               "pdftex.x86_64-linux", "scheme-x", "texlive.infra",
                                               "texlive.infra.x86_64-linux", "tlperl.x86_64-linux"}));

    // An unknown starting scheme is an error, unlike an unknown dependency further down.
    auto missing = resolve_scheme(records, "scheme-y");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "TinyTeX not found at: package/scheme 'scheme-y' not in tlpdb");
}

TEST(InstallError, Texts) {
    EXPECT_EQ(InstallError::mirror_selection().text(), "mirror selection failed: no reachable tlnet repository");
    // The expected sum comes first and the computed one second; swapping the arguments would turn
    // the message round.
    EXPECT_EQ(InstallError::checksum_mismatch("aa", "bb").text(), "checksum mismatch: expected aa, got bb");
    EXPECT_EQ(InstallError::http("x").text(), "http error: x");
    EXPECT_EQ(InstallError::config("x").text(), "config error: x");
    EXPECT_EQ(InstallError::tlmgr_failed("x").text(), "tlmgr command failed: x");
    EXPECT_EQ(InstallError::tlmgr_not_found("x").text(), "tlmgr not found: x");
    EXPECT_EQ(InstallError::download("x").text(), "download failed: x");
    EXPECT_EQ(InstallError::extraction("x").text(), "extraction failed: x");
    EXPECT_EQ(InstallError::io("x").text(), "IO error: x");
}
