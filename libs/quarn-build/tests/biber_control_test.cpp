// The check of biber's control file before biber starts: what biblatex writes
// passes; what would make biber run code, download, or take other options is
// refused, in any of the spellings XML allows.

#include "quarn_build/biber_control.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quarn::build {
namespace {

using ::testing::HasSubstr;

// A control file as biblatex writes it, in short: the marked places take the
// case's own parts.
std::string control_file(const std::string& prolog, const std::string& biber_option, const std::string& map_step,
                         const std::string& sort_locale, const std::string& datasource) {
    // The parts go in as raw XML, with no escaping, so a case can bring entities, CDATA or tags of
    // its own. The prolog stands between the XML declaration and the root element, where a
    // document type belongs. The map step stands inside an open bcf:map, and the locale and the
    // data source inside their parents, so a part with unbalanced tags breaks the whole document.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog +
           "<bcf:controlfile version=\"3.8\" bltxversion=\"3.18b\" xmlns:bcf=\"https://sourceforge.net/projects/biblatex\">\n"
           "  <!-- BIBER OPTIONS -->\n"
           "  <bcf:options component=\"biber\" type=\"global\">\n"
           "    <bcf:option type=\"singlevalued\">\n      <bcf:key>output_encoding</bcf:key>\n"
           "      <bcf:value>utf8</bcf:value>\n    </bcf:option>\n" +
           biber_option +
           "  </bcf:options>\n"
           "  <bcf:options component=\"biblatex\" type=\"global\">\n"
           "    <bcf:option type=\"singlevalued\">\n      <bcf:key>sortlocale</bcf:key>\n      <bcf:value>" +
           sort_locale +
           "</bcf:value>\n    </bcf:option>\n"
           "    <bcf:option type=\"multivalued\">\n      <bcf:key>labelnamespec</bcf:key>\n"
           "      <bcf:value order=\"1\">shortauthor</bcf:value>\n      <bcf:value order=\"2\">author</bcf:value>\n"
           "    </bcf:option>\n  </bcf:options>\n"
           "  <bcf:sourcemap>\n    <bcf:maps datatype=\"bibtex\" level=\"user\">\n      <bcf:map>\n" +
           map_step +
           "      </bcf:map>\n    </bcf:maps>\n  </bcf:sourcemap>\n"
           "  <bcf:sortingtemplate name=\"nty\">\n    <bcf:sort order=\"1\">\n"
           "      <bcf:sortitem order=\"1\">presort</bcf:sortitem>\n    </bcf:sort>\n  </bcf:sortingtemplate>\n"
           "  <bcf:bibdata section=\"0\">\n    " +
           datasource +
           "\n  </bcf:bibdata>\n"
           "  <bcf:section number=\"0\">\n    <bcf:citekey order=\"1\" intorder=\"1\">knuth84</bcf:citekey>\n"
           "  </bcf:section>\n</bcf:controlfile>\n";
}

// The defaults together make a control file that passes. A test changes one part and keeps the
// rest, so a refusal can only come from that part. A new default must pass too, or the refusal
// cases would no longer show what they are named for.
struct Parts {
    std::string prolog;
    std::string biber_option;
    // Once C++ and XML are undone, the replacement reads \\textit{$1} $2 \$ \@ \". It holds the
    // forms that must pass: plain group references, and a dollar, an at sign and a quote behind a
    // backslash. The refused replacements below use the same characters unescaped or put a
    // subscript or an arrow after the group.
    std::string map_step =
        "        <bcf:map_step map_field_source=\"title\" map_match=\"(\\w+)\\s+(\\w+)\" "
        "map_replace=\"\\\\textit{$1} $2 \\$ \\@ \\&quot;\"/>\n";
    std::string sort_locale = "en-US";
    std::string datasource = "<bcf:datasource type=\"file\" datatype=\"bibtex\" glob=\"false\">refs.bib</bcf:datasource>";
    std::string text() const { return control_file(prolog, biber_option, map_step, sort_locale, datasource); }
};

// Guards against a check that is too strict: ordinary documents must still reach biber.
TEST(BiberControl, WhatBiblatexWritesPasses) {
    // std::nullopt means that nothing is refused; otherwise the result holds the message.
    EXPECT_EQ(biber_control_refusal(Parts{}.text()), std::nullopt);
    // Covers both datatypes, an encoding name, a path with a folder, a space and Chinese letters,
    // a glob pattern, and escaped characters: a&amp;b&#x2D;c.bib stands for a&b-c.bib. The
    // attributes encoding and glob may be missing.
    const std::string sources[] = {
        "<bcf:datasource type=\"file\" datatype=\"biblatexml\">refs.bltxml</bcf:datasource>",
        "<bcf:datasource type=\"file\" datatype=\"bibtex\" encoding=\"latin1\">文献/参考 文献.bib</bcf:datasource>",
        "<bcf:datasource type=\"file\" datatype=\"bibtex\" glob=\"true\">*.bib</bcf:datasource>",
        "<bcf:datasource type=\"file\" datatype=\"bibtex\">a&amp;b&#x2D;c.bib</bcf:datasource>",
    };
    for (const auto& ds : sources) {
        // A fresh Parts each time, so no source carries over into the next check.
        Parts p;
        p.datasource = ds;
        EXPECT_EQ(biber_control_refusal(p.text()), std::nullopt) << ds;
    }
    // Locale names come as language names, as tags and with a collation after @, so underscore,
    // hyphen and @ must pass. The quote that ends a Perl string is refused in the test below.
    for (const char* locale : {"english", "ngerman", "de_DE@phonebook", "zh-Hans-CN", "auto"}) {
        Parts p;
        p.sort_locale = locale;
        EXPECT_EQ(biber_control_refusal(p.text()), std::nullopt) << locale;
    }
}

// Each case must be refused for its own reason, which is why the message is compared and not just
// the fact of a refusal.
TEST(BiberControl, WhatWouldRunCodeDownloadOrTakeOtherOptionsIsRefused) {
    struct Case {
        // Names the case in the test output, since the cases share one loop.
        const char* what;
        Parts parts;
        // A piece of the expected message. Where the message quotes a value, it is the value after
        // XML decoding, which shows that the check looks at what biber would get and not at the
        // spelling in the file.
        const char* refusal;
    };
    // `field` is a pointer to a member of Parts: with(&Parts::sort_locale, "&e;") replaces the
    // locale and leaves the other four parts at their defaults.
    auto with = [](auto field, std::string value) {
        Parts p;
        p.*field = std::move(value);
        return p;
    };
    // Some cases hide the value from a plain text search: fil&#101;;1 decodes to file;1, x:type
    // stands beside a proper type, an address sits in CDATA after a space, and a key has spaces
    // around it. The template's locale closes bcf:map and opens another, so the document stays
    // well formed and the locale is what gets refused. In the last case the data source is left
    // open, so the next end tag, </bcf:bibdata>, does not match it.
    const Case cases[] = {
        // The datatype and type become the name of a Perl package biber loads with eval.
        {"a datatype with code", with(&Parts::datasource,
                                      "<bcf:datasource type=\"file\" datatype=\"bibtex;system(q(id > ../victim/PWNED));1\">"
                                      "refs.bib</bcf:datasource>"),
         "数据源的格式 datatype=\"bibtex;system(q(id > ../victim/PWNED));1\" 不是 biber 自己的"},
        {"a type of its own", with(&Parts::datasource, "<bcf:datasource type=\"x;1\" datatype=\"bibtex\">r.bib</bcf:datasource>"),
         "数据源的类型 type=\"x;1\" 不是 biber 自己的（只能是 file）"},
        {"a type behind an entity",
         with(&Parts::datasource, "<bcf:datasource type=\"fil&#101;;1\" datatype=\"bibtex\">r.bib</bcf:datasource>"),
         "type=\"file;1\""},
        {"a type with another prefix",
         with(&Parts::datasource,
              "<bcf:datasource type=\"file\" x:type=\"evil\" xmlns:x=\"urn:x\" datatype=\"bibtex\">r.bib</bcf:datasource>"),
         "type=\"evil\""},
        {"no type", with(&Parts::datasource, "<bcf:datasource datatype=\"bibtex\">r.bib</bcf:datasource>"), "数据源没有 type"},
        {"the name as an attribute",
         with(&Parts::datasource, "<bcf:datasource type=\"file\" content=\"https://x.org/a.bib\">r.bib</bcf:datasource>"),
         "数据源带有 biblatex 不写的属性 content"},
        {"the datatype as an element",
         with(&Parts::datasource,
              "<bcf:datasource type=\"file\"><bcf:datatype>x</bcf:datatype>r.bib</bcf:datasource>"),
         "数据源中有其他元素"},
        {"an encoding with code",
         with(&Parts::datasource, "<bcf:datasource type=\"file\" encoding=\"utf8);die(\">r.bib</bcf:datasource>"),
         "数据源的编码 encoding=\"utf8);die(\" 不是编码名"},
        // biber downloads a data source named by an address.
        {"a remote source",
         with(&Parts::datasource, "<bcf:datasource type=\"file\" datatype=\"bibtex\">https://example.org/x.bib</bcf:datasource>"),
         "数据源 \"https://example.org/x.bib\" 是网络地址（remote）"},
        {"a remote source in CDATA",
         with(&Parts::datasource,
              "<bcf:datasource type=\"file\" datatype=\"bibtex\"> <![CDATA[ftp://example.org/x.bib]]></bcf:datasource>"),
         "是网络地址（remote）"},
        // Options biber takes from the control file unless given otherwise.
        {"a biber option biblatex never sets",
         with(&Parts::biber_option,
              "<bcf:option type=\"singlevalued\"><bcf:key>output_file</bcf:key><bcf:value>../v.txt</bcf:value></bcf:option>"),
         "控制文件要设置 biber 的选项 output_file"},
        {"collation options",
         with(&Parts::biber_option,
              "<bcf:option type=\"singlevalued\"><bcf:key> collate_options </bcf:key><bcf:value>x</bcf:value></bcf:option>"),
         "biber 的选项 collate_options"},
        // A sorting locale stands in Perl code biber evaluates.
        {"a locale that ends the string", with(&Parts::sort_locale, "en'.system('id').'"),
         "排序的语言 locale=\"en'.system('id').'\" 不是语言名"},
        {"a template's locale",
         with(&Parts::map_step, "</bcf:map><bcf:sort order=\"2\" locale=\"en&apos;.die.&apos;\"/><bcf:map>"),
         "locale=\"en'.die.'\""},
        // A replacement is evaluated twice, as a double-quoted string.
        {"a replacement with code", with(&Parts::map_step, "<bcf:map_step map_replace=\"@{[system('id')]}\"/>"),
         "\\DeclareSourcemap 的 replace=\"@{[system('id')]}\" 中有 biber 会当作 Perl 代码执行的内容"},
        {"a replacement that ends the string",
         with(&Parts::map_step, "<bcf:map_step map_replace=\"&quot;.system(&quot;id&quot;).&quot;\"/>"),
         "replace=\"\".system(\"id\").\"\""},
        {"a subscript after a group", with(&Parts::map_step, "<bcf:map_step map_replace=\"$1[system(1)]\"/>"),
         "replace=\"$1[system(1)]\""},
        {"a dereference", with(&Parts::map_step, "<bcf:map_step map_replace=\"${\\ system(1)}\"/>"), "replace="},
        {"an arrow after a group", with(&Parts::map_step, "<bcf:map_step map_replace=\"$1->[0]\"/>"), "replace="},
        {"a replacement as an element",
         with(&Parts::map_step, "<bcf:map_step><bcf:map_replace>@{[1]}</bcf:map_replace></bcf:map_step>"), "replace="},
        {"code in a match", with(&Parts::map_step, "<bcf:map_step map_match=\"(?{ system(1) })\"/>"),
         "\\DeclareSourcemap 的 match=\"(?{ system(1) })\" 中有 Perl 代码"},
        // A declaration can make the parser read or fetch other files.
        {"a document type", with(&Parts::prolog, "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"),
         "有文档类型声明 <!DOCTYPE>"},
        {"an entity of its own", with(&Parts::sort_locale, "&e;"), "有 XML 自己以外的实体"},
        {"not closed", with(&Parts::datasource, "<bcf:datasource type=\"file\">r.bib"), "结束标记与开始标记不符"},
    };
    // The cases are independent: each builds a whole control file from its own parts.
    for (const auto& c : cases) {
        const auto refusal = biber_control_refusal(c.parts.text());
        // ASSERT and not EXPECT, because the next line dereferences the result. A case that passes
        // the check ends the test here, and the cases after it do not run.
        ASSERT_TRUE(refusal) << c.what;
        // A substring is enough, so wording around the reason can change without touching the
        // table. A mismatch is reported and the loop goes on.
        EXPECT_THAT(*refusal, HasSubstr(c.refusal)) << c.what;
    }
    // Nothing to read is no control file.
    for (const char* bad : {"", "  \n", "<a>", "text<a/>", "<a/><b/>"})
        EXPECT_TRUE(biber_control_refusal(bad)) << bad;
}

}  // namespace
}  // namespace quarn::build
