// The package database: reading the tlnet format and our cache format, the
// file index, and the disk cache.

#include "quarn_test/temp_dir.hpp"
#include "quarn_common/text.hpp"
#include "quarn_tlpdb/tlpdb.hpp"
#include "tlnet_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

using namespace quarn::tlpdb;
namespace fs = std::filesystem;

namespace {

using TempDir = quarn::test_support::TempDir;

// The one package of a database. Any other count ends the test (GoogleTest
// reports the exception as its failure) rather than reading past the list.
const TlpdbPackage& only(const Tlpdb& db) {
    if (db.size() != 1) throw std::runtime_error("expected one package, read " + std::to_string(db.size()));
    // The reference points into the database's own list. A temporary database may be passed only
    // when the field is read in the same expression, as in only(parse_tlpdb(text)).revision; a
    // reference kept longer would dangle.
    return db.packages().front();
}

// Encodes one code point as UTF-8: the lead byte carries the top bits and each following byte six
// more. U+3000 gives E3 80 80. Nothing is validated, so the caller has to leave out the surrogates
// D800 to DFFF itself.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00A0, for example: A0 >> 6 is 2, giving C2, and the low six bits are 20, giving A0.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// The first `n` records of the generated database of real shape.
std::string sample_records(std::size_t n) {
    const std::string all = quarn::fixture::generate_large_tlpdb(7, static_cast<int>(n));
    std::size_t pos = 0;
    // Each step lands just behind the next blank line, so after n steps `pos` is the end of the
    // n-th block. The text must hold at least n blank lines: a miss returns npos, and npos + 2
    // wraps round to 1.
    for (std::size_t i = 0; i < n; ++i) pos = all.find("\n\n", pos) + 2;
    return all.substr(0, pos);
}

}  // namespace

TEST(TlpdbYear, FoundInTheFirstTenLinesInItsFewForms) {
    struct Case {
        std::string text;
        std::uint16_t year;
    };
    // Zero stands for "no year". The word is matched in lower case, with at most one blank after
    // "#", and nothing but white space may follow the number. 65536 is one more than the 16-bit
    // field holds and is refused, not wrapped. The two numbered rows put the line tenth and
    // eleventh, on either side of the limit. A line that fails does not end the search: "texlive
    // x" is passed over and 2021 is found below it.
    const Case cases[] = {
        {"texlive 2024\n", 2024},
        {"# texlive 2024\n", 2024},
        {"#texlive2024\n", 2024},
        {"texlive +2024\n", 2024},
        {"  \t# texlive 2023 \r\nname x\n", 2023},
        {"#  texlive 2024\n", 0},
        {"TeX Live 2024\n", 0},
        {"texlive 2024 final\n", 0},
        {"texlive 65536\n", 0},
        {"texlive\n", 0},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\ntexlive 2024\n", 2024},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\ntexlive 2024\n", 0},
        {"texlive x\n# texlive 2021", 2021},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_tlpdb(c.text).year, c.year) << c.text;
}

TEST(TlpdbParse, RecordsKeysAndContinuationLines) {
    // A record as tlnet writes it: attribute words on the key line, one path
    // per continuation line, keys we do not keep in between.
    const Tlpdb db = parse_tlpdb(
        "name amsmath\ncategory Package\nrevision 72779\nshortdesc AMS mathematical\n facilities for LaTeX\n"
        "relocated 1\nlongdesc The package provides\nlongdesc more text\n continued longdesc\n"
        "depend amsfonts\ndepend l3kernel\n tail\ncontainerchecksum abc\n"
        "docfiles size=12\n RELOC/doc/latex/amsmath/amsldoc.pdf details=\"User manual\" language=\"en\"\n"
        "runfiles size=1\n RELOC/tex/latex/amsmath/amsmath.sty\n RELOC/tex/latex/amsmath/amsbsy.sty\n"
        "srcfiles size=3\n RELOC/source/latex/amsmath/amsmath.dtx\n"
        "catalogue amsmath\ncatalogue-license lppl1.3c\nchecksum 0123\n");
    const auto& p = only(db);
    EXPECT_EQ(p.name, "amsmath");
    EXPECT_EQ(p.category, "Package");
    EXPECT_EQ(p.revision, 72779u);
    // A continuation line is joined to the value before it with a single blank.
    EXPECT_EQ(p.shortdesc, "AMS mathematical facilities for LaTeX");
    // Each depend line adds one element, and a continuation extends the last one without splitting
    // it: "l3kernel" and " tail" become one entry. The file lists below are split into words
    // instead.
    EXPECT_EQ(p.depend, (std::vector<std::string>{"amsfonts", "l3kernel tail"}));
    // The "size=" word on the key line is kept as an ordinary element, so code that walks a file
    // list meets it before the paths.
    EXPECT_EQ(p.runfiles, (std::vector<std::string>{"size=1", "RELOC/tex/latex/amsmath/amsmath.sty",
                                                    "RELOC/tex/latex/amsmath/amsbsy.sty"}));
    // Splitting knows nothing of quotes, so details="User manual" falls into two words.
    EXPECT_EQ(p.docfiles, (std::vector<std::string>{"size=12", "RELOC/doc/latex/amsmath/amsldoc.pdf",
                                                    "details=\"User", "manual\"", "language=\"en\""}));
    EXPECT_EQ(p.srcfiles, (std::vector<std::string>{"size=3", "RELOC/source/latex/amsmath/amsmath.dtx"}));
    EXPECT_EQ(p.catalogue, "amsmath");
    // Keys match as a whole: "containerchecksum abc" comes earlier in the record and must not be
    // taken for the checksum.
    EXPECT_EQ(p.checksum, "0123");
}

TEST(TlpdbParse, EdgeCases) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;  // in iteration order
    };
    // A record whose name is missing or empty is dropped. Only truly empty lines separate records;
    // in the CR LF row and the row with a line of blanks both names fall into one record, where
    // the first name wins and b is lost. A plain blank at the start of a line marks a
    // continuation, which is dropped when no key precedes it; a no-break space is no such mark.
    const Case cases[] = {
        {"empty", "", {}},
        {"blank lines only", "\n\n \n\n", {}},
        {"no name line", "category Package\nrevision 1\n", {}},
        {"name key alone", "name\nrevision 1\n", {}},
        {"name key with a blank, not last", "name \nrevision 1\n", {}},
        {"name key with a blank, last", "revision 1\nname \n", {}},
        {"three empty lines separate", "name a\n\n\n\nname b\n", {"a", "b"}},
        {"CR LF CR LF does not", "name a\r\n\r\nname b\r\n", {"a"}},
        {"a line of blanks does not", "name a\n \nname b\n", {"a"}},
        {"later record wins, first place kept", "name a\nrevision 1\n\nname b\n\nname a\nrevision 2\n", {"a", "b"}},
        {"continuation before a key line", " name x\nname y\n", {"y"}},
        {"no-break space starts a key line", "\u00A0name z\n", {"z"}},
    };
    for (const auto& c : cases) {
        const Tlpdb db = parse_tlpdb(c.text);
        std::vector<std::string> names;
        for (const auto& p : db.packages()) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
    // The names alone cannot show which of two equal records survived. The revision can: it is 2,
    // from the later one.
    EXPECT_EQ(parse_tlpdb("name a\nrevision 1\n\nname a\nrevision 2\n").find("a")->revision, 2u);
}

TEST(TlpdbParse, RevisionValues) {
    struct Case {
        std::string text;
        std::uint32_t revision;
    };
    // A value that is no number gives 0, the same as a missing key, so a caller cannot tell them
    // apart. 4294967295 is the largest 32-bit value; one more gives 0 as a refusal. "7" continued
    // by "8" reads as "7 8", which is no number either.
    const Case cases[] = {
        {"name a\nrevision abc\n", 0},
        {"name a\nrevision +5\n", 5},
        {"name a\nrevision 4294967295\n", 4294967295u},
        {"name a\nrevision 4294967296\n", 0},
        {"name a\nrevision 7 \ncategory x\n", 0},  // a blank stays on a line that is not the last
        {"name a\nrevision 7 \n", 7},              // the record's end is trimmed
        {"name a\nrevision 7\n 8\n", 0},           // a continuation joins the value
        {"name a\nrevision -1\n", 0},
        {"name a\nrevision 3\nrevision 4\n", 3},
        {"name a\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(only(parse_tlpdb(c.text)).revision, c.revision) << c.text;
}

TEST(TlpdbParse, ContinuationsStayWithTheirKeyAndFirstValuesWin) {
    const Tlpdb db = parse_tlpdb(
        "name a\nshortdesc one\nshortdesc two\n joined to two\ncategory Package\n"
        "longdesc x\n dropped with longdesc\nnospaceline\n still longdesc\n"
        "runfiles  a.sty\r\n\tb.sty  c.sty\u3000d.sty\nweird\n e.sty\n");
    const auto& p = only(db);
    // The continuation follows the second shortdesc, whose value is dropped, and must go with it.
    // Attached to the first it would give "one joined to two".
    EXPECT_EQ(p.shortdesc, "one");
    EXPECT_EQ(p.category, "Package");
    // A line without a space sets nothing: the continuation after "weird"
    // still belongs to runfiles.
    EXPECT_EQ(p.runfiles, (std::vector<std::string>{"a.sty", "b.sty", "c.sty", "d.sty", "e.sty"}));
    EXPECT_TRUE(p.depend.empty());
    // A key that does not occur leaves its optional field unset, which is not the same as an empty
    // value.
    EXPECT_FALSE(p.catalogue);
    EXPECT_FALSE(p.checksum);
    // Values keep their blanks, but the carriage return before a line feed goes.
    EXPECT_EQ(only(parse_tlpdb("name a\nshortdesc  two  blanks \r\ncategory c\n")).shortdesc, " two  blanks ");
}

TEST(TlpdbParse, FileListsSplitAtExactlyTheUnicodeWhiteSpace) {
    int spaces = 0;
    // The White_Space characters all lie below U+10000, so the sweep meets each of them without
    // going further.
    for (char32_t c = 1; c < 0x10000; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c == '\n' || c == '\r') continue;  // line structure, tested elsewhere
        const Tlpdb db = parse_tlpdb("name a\nrunfiles x" + utf8(c) + "y\n");
        const bool split = only(db).runfiles.size() == 2;
        // Checked in both directions: U+3000 has to split "x" from "y", while U+200B, which is not
        // White_Space, has to leave one word.
        EXPECT_EQ(split, quarn::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
        spaces += split;
    }
    // The comparison above would still pass if the parser and is_white_space were wrong in the
    // same way; the fixed count rules that out.
    EXPECT_EQ(spaces, 23);  // White_Space has 25 characters; LF and CR are left out above
}

TEST(TlpdbCacheText, HasTheFixedLayout) {
    Tlpdb db;
    db.year = 2024;
    TlpdbPackage foo;
    foo.name = "foo";
    foo.revision = 12;
    foo.catalogue = "foo-cat";
    foo.shortdesc = "Foo things";
    foo.depend = {"bar", "baz"};
    foo.runfiles = {"size=2", "RELOC/tex/latex/foo/foo.sty"};
    foo.docfiles = {"RELOC/doc/foo.pdf"};
    foo.checksum = "abc";
    db.insert(foo);
    TlpdbPackage bar;
    bar.name = "bar";
    bar.category = "Package";
    db.insert(bar);
    // Records come in insertion order. Category and revision are written even when empty or 0,
    // while unset optional fields and empty lists get no line, as "bar" shows. Each list element
    // has a line of its own with the key repeated, and reading the text back relies on repeated
    // keys adding up.
    EXPECT_EQ(write_tlpdb_cache_text(db),
              "# Saved by quarn \u2014 TeX Live 2024\n\n"
              "name foo\ncategory \nrevision 12\ncatalogue foo-cat\nshortdesc Foo things\ndepend bar\ndepend baz\n"
              "runfiles size=2\nrunfiles RELOC/tex/latex/foo/foo.sty\ndocfiles RELOC/doc/foo.pdf\nchecksum abc\n\n"
              "name bar\ncategory Package\nrevision 0\n\n");
}

TEST(TlpdbCacheText, RoundTripsARealFormatDatabase) {
    const std::string text = sample_records(300);
    const Tlpdb db = parse_tlpdb(text);
    // Guards against a sample that shrank to almost nothing, on which the comparison below would
    // prove little.
    ASSERT_GE(db.size(), 290u);
    const Tlpdb back = parse_tlpdb(write_tlpdb_cache_text(db));
    EXPECT_EQ(back.year, 0);  // the cache header names no year in the tlnet form
    // Has to stop the test on a difference, because the loop indexes both lists with the same i.
    ASSERT_EQ(back.size(), db.size());
    for (std::size_t i = 0; i < db.size(); ++i) EXPECT_EQ(back.packages()[i], db.packages()[i]) << db.packages()[i].name;
    std::size_t words = 0;
    for (const auto& p : back.packages()) words += p.runfiles.size() + p.docfiles.size();
    // Two databases whose file lists were all empty would also compare equal, so this makes sure
    // that real lists made the trip.
    EXPECT_GT(words, 5000u);
}

// A carriage return ending a value is kept: the reader takes one before a
// line feed as the line's end, so the writer adds one.
TEST(TlpdbCacheText, KeepsACarriageReturnEndingAValue) {
    // Of the two carriage returns the reader takes one as part of the line's end and leaves "a\r",
    // a different name from the second record's "a".
    const Tlpdb db = parse_tlpdb("name a\r\r\ncategory Package\n\nname a\ncategory Package\n\n");
    ASSERT_EQ(db.size(), 2u);
    EXPECT_EQ(db.packages()[0].name, "a\r");
    const Tlpdb back = parse_tlpdb(write_tlpdb_cache_text(db));
    // Without the extra carriage return from the writer, both names would read back as "a" and the
    // later record would replace the first, leaving one.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.packages()[0], db.packages()[0]);
    EXPECT_EQ(back.packages()[1], db.packages()[1]);
}

TEST(TlpdbIndex, ListsPackagesPerFileNameInOrder) {
    Tlpdb db = parse_tlpdb(
        "name foo-extra\nrunfiles size=1\n RELOC/tex/latex/foo-extra/foo.sty\n RELOC/tex/latex/foo-extra/x/foo.sty\n\n"
        "name foo\nrunfiles size=1\n RELOC/tex/latex/foo/foo.sty\n RELOC/tex/latex/foo/foo.cfg\n\n"
        "name odd\nrunfiles size=1\n trailing/slash/\n noslash\n");
    // Parsing does not build the index. Until build_file_index runs, a lookup finds nothing, even
    // for a file that is listed.
    EXPECT_TRUE(db.file_index_empty());
    EXPECT_TRUE(db.candidates("foo.sty").empty());
    db.build_file_index();
    EXPECT_FALSE(db.file_index_empty());
    // The key is the last component of a runfiles word, and a package appears once for each
    // matching word, so foo-extra is listed twice. Callers that want distinct packages have to
    // remove duplicates.
    EXPECT_EQ(db.candidates("foo.sty"), (std::vector<std::string_view>{"foo-extra", "foo-extra", "foo"}));
    EXPECT_EQ(db.candidates("foo.cfg"), (std::vector<std::string_view>{"foo"}));
    // The "size=" words are indexed like paths.
    EXPECT_EQ(db.candidates("size=1"), (std::vector<std::string_view>{"foo-extra", "foo", "odd"}));
    // A slash at the end is ignored: "trailing/slash/" is filed under "slash".
    EXPECT_EQ(db.candidates("slash"), (std::vector<std::string_view>{"odd"}));
    EXPECT_EQ(db.candidates("noslash"), (std::vector<std::string_view>{"odd"}));
    // Lookup is case-sensitive, and folders in the middle of a path, such as "latex", are not
    // indexed.
    EXPECT_TRUE(db.candidates("FOO.sty").empty());
    EXPECT_TRUE(db.candidates("latex").empty());

    const Tlpdb copy = db;  // a copy never shares the index's views
    EXPECT_TRUE(copy.file_index_empty());
    // Unlike a copy, a move carries the built index along.
    Tlpdb moved = std::move(db);
    EXPECT_EQ(moved.candidates("foo.cfg"), (std::vector<std::string_view>{"foo"}));
    TlpdbPackage added;
    added.name = "new";
    // Inserting drops the index, so it has to be built again before the next lookup.
    moved.insert(added);
    EXPECT_TRUE(moved.file_index_empty());
}

TEST(TlpdbDiskCache, SavesLoadsAndStoresArchivesUnderItsRoot) {
    TempDir tmp;
    const fs::path root = tmp.path() / "cache";
    TlpdbDiskCache cache(root);
    EXPECT_EQ(tlpdb_cache_path(root, 2024), root / "tlpdb" / "texlive-2024.tlpdb");
    EXPECT_EQ(package_cache_path(root, 2023, "ctex"), root / "packages" / "2023" / "ctex.tar.xz");

    // The answer has two layers: the outer one tells whether reading failed, the inner one whether
    // there was a file. A missing file is a success that holds nothing.
    auto none = cache.load_cached_tlpdb(2024);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(root));  // looking creates nothing

    Tlpdb db = parse_tlpdb("texlive 2024\n\nname foo\ncategory Package\nrunfiles RELOC/foo.sty\n");
    // The year of the path and the year of the database differ on purpose, so the checks below can
    // tell which one ends up where.
    ASSERT_TRUE(cache.save_cached_tlpdb(2023, db));
    auto loaded = cache.load_cached_tlpdb(2023);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->packages(), db.packages());
    // The saved header says "TeX Live 2024", a form the year search does not accept, so the year
    // is not restored and a caller has to know it from elsewhere.
    EXPECT_EQ((*loaded)->year, 0);
    std::ifstream in(tlpdb_cache_path(root, 2023));
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "# Saved by quarn \u2014 TeX Live 2024");  // the database's year, not the file's
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "tlpdb"), fs::directory_iterator{}), 1);

    EXPECT_FALSE(cache.cached_package_path("foo", 2024));
    auto stored = cache.store_package_archive("foo", 2024, "xz bytes");
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(*stored, package_cache_path(root, 2024, "foo"));
    EXPECT_EQ(cache.cached_package_path("foo", 2024), *stored);
    // An empty name, a leading dot or a slash is refused, since the name becomes part of a path.
    for (const char* bad : {"../evil", "a/b", ".hidden", ""}) {
        auto r = cache.store_package_archive(bad, 2024, "x");
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().text().starts_with("IO error: invalid package name")) << r.error().text();
    }
    // "../evil" taken from packages/2024 would land exactly here.
    EXPECT_FALSE(fs::exists(root / "packages" / "evil.tar.xz"));
}

TEST(TlpdbDiskCache, FailuresAreIoErrors) {
    TempDir tmp;
    // Not UTF-8.
    TlpdbDiskCache cache(tmp.path());
    fs::create_directories(tmp.path() / "tlpdb");
    // The bytes FF and FE occur in no UTF-8 text. The unnamed stream closes at the end of the
    // statement, so the content is on disk before the load.
    std::ofstream(tmp.path() / "tlpdb" / "texlive-2024.tlpdb") << "name \xff\xfe\n";
    auto bad = cache.load_cached_tlpdb(2024);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, TlpdbError::Kind::Io);
    EXPECT_TRUE(bad.error().text().starts_with("IO error: ")) << bad.error().text();
    // A folder in place of the file is no database.
    fs::create_directories(tmp.path() / "tlpdb" / "texlive-2022.tlpdb");
    // Handled like a missing file: a success without a database, not an error.
    auto dir = cache.load_cached_tlpdb(2022);
    ASSERT_TRUE(dir);
    EXPECT_FALSE(*dir);
    // The root is a file: nothing can be created below it.
    std::ofstream(tmp.path() / "plain") << "x";
    TlpdbDiskCache blocked(tmp.path() / "plain");
    auto saved = blocked.save_cached_tlpdb(2024, parse_tlpdb("name a\n"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, TlpdbError::Kind::Io);
    EXPECT_FALSE(blocked.store_package_archive("a", 2024, "x"));
}

TEST(TlpdbDiskCache, AFailedSaveLeavesNothingBehind) {
    TempDir tmp;
    TlpdbDiskCache cache(tmp.path());
    // Shows that saving works here and creates the folder, so the later failure can only come from
    // what is put in the file's place.
    ASSERT_TRUE(cache.save_cached_tlpdb(2024, parse_tlpdb("name old\n")));
    // The new text cannot be renamed over a folder: the save fails and leaves no temporary file.
    const fs::path file = tlpdb_cache_path(tmp.path(), 2024);
    fs::remove(file);
    // The child makes the folder non-empty and serves as a witness that the failed save left the
    // target untouched.
    fs::create_directories(file / "child");
    EXPECT_FALSE(cache.save_cached_tlpdb(2024, parse_tlpdb("name new\n")));
    EXPECT_TRUE(fs::is_directory(file / "child"));
    // The one entry is the blocking folder itself; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "tlpdb"), fs::directory_iterator{}), 1);
}

TEST(TlpdbErrorText, DisplaysEachVariant) {
    EXPECT_EQ(TlpdbError::io("x").text(), "IO error: x");
    EXPECT_EQ(TlpdbError::http("x").text(), "HTTP request error: x");
    EXPECT_EQ(TlpdbError::cache("x").text(), "cache error: x");
    EXPECT_EQ(TlpdbError::download("x").text(), "download failed: x");
    // The arguments are file, expected, actual; the two sums differ so that a swap would show.
    EXPECT_EQ(TlpdbError::checksum_mismatch("f", "aa", "bb").text(), "checksum mismatch for f: expected aa, got bb");
}
