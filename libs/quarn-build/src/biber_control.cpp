/*
 * Reads a biber control file as XML and decides whether it may be passed on, answering with a
 * message that refuses it or with nothing. A hand-written loop over the text keeps a stack of open
 * elements; attributes are checked as soon as they are read, an element only when its end tag
 * arrives. On closing, an element hands its keys and values to its parent, so a check that needs
 * several children can run on the parent alone. The first refusal ends the reading.
 */
#include "quarn_build/biber_control.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quarn::build {
namespace {

using Refusal = std::optional<std::string>;

// The value as the message shows it: valid text, at most 80 characters.
std::string shown(std::string_view value) {
    // Converting first means the cut below works on valid UTF-8, where stepping back over
    // continuation bytes is certain to reach the start of a character.
    std::string text = quarn::lossy_utf8(value);
    if (text.size() > 80) {
        // The limit counts bytes. With a three-byte character at bytes 79 to 81, byte 80 is a
        // continuation byte, so the cut moves back to 79 and the whole character is dropped rather
        // than split.
        std::size_t cut = 80;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "…";
    }
    return text;
}

// True when the value is 1 to 64 bytes of ASCII letters, digits and the characters in `extra`. An
// empty value fails, and so does any byte outside ASCII.
bool only_of(std::string_view value, std::string_view extra) {
    return !value.empty() && value.size() <= 64 && std::all_of(value.begin(), value.end(), [&](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      extra.find(c) != std::string_view::npos;
           });
}

// A locale's name ("english", "en-US", "de_DE@phonebook"): nothing that could
// end the Perl string biber puts it in.
bool is_locale(std::string_view v) { return only_of(v, "-_.@="); }
bool is_encoding(std::string_view v) { return only_of(v, "-_.:"); }

// A replacement that Perl's double-quoted string, evaluated, turns into text
// without running anything: no quote that ends the string, no array, and
// "$" only for a group ($1) that no subscript or arrow follows.
bool is_plain_replacement(std::string_view v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\\') {
            // Together with the loop's own step this passes over both characters, so an escaped
            // quote, "@" or "$" never reaches the tests below.
            ++i;  // the escaped character stands for itself
        } else if (c == '"' || c == '@') {
            return false;
        } else if (c == '$') {
            std::size_t j = i + 1;
            while (j < v.size() && v[j] >= '0' && v[j] <= '9') ++j;
            // No digit followed the "$", so it would name a variable rather than a group: "$1"
            // goes on, "$x" and "${1}" are refused.
            if (j == i + 1) return false;
            if (j < v.size() && (v[j] == '[' || v[j] == '{' || (v[j] == '-' && j + 1 < v.size() && v[j + 1] == '>')))
                return false;
            // Leaves `i` on the last digit, since the loop adds one. In "a$12b" the "$" is at 1,
            // `j` stops at 4, `i` becomes 3 and the next character looked at is "b".
            i = j - 1;
        }
    }
    return true;
}

// A pattern with Perl code in it.
bool has_code(std::string_view pattern) {
    // A plain substring search: the opening of a code block refuses the pattern wherever it
    // stands, even where the pattern escapes it.
    for (std::string_view block : {"(?{", "(??{", "(*{"})
        if (pattern.find(block) != std::string_view::npos) return true;
    return false;
}

// The option keys accepted under <options component="biber">, compared exactly and with case. A
// key missing here refuses the whole control file.
constexpr std::array<std::string_view, 7> kBiberOptions{"output_encoding", "input_encoding", "debug",   "mincrossrefs",
                                                        "minxrefs",        "sortcase",       "sortupper"};

// Cuts after the last colon, so "bcf:key" gives "key", and a name without a colon comes back
// whole. The result is a view into the argument.
std::string_view local_name(std::string_view qname) {
    const auto colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Character data with XML's own entities and character references replaced;
// none when it names another entity (only a declaration could define one).
std::optional<std::string> decoded(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out.push_back(raw[i]);
            continue;
        }
        const auto semi = raw.find(';', i);
        // An "&" with no ";" after it in the same run of text is no reference, and the whole run
        // is refused.
        if (semi == std::string_view::npos) return std::nullopt;
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        static constexpr std::pair<std::string_view, char> kOwn[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        const auto own = std::find_if(std::begin(kOwn), std::end(kOwn), [&](const auto& e) { return e.first == name; });
        if (own != std::end(kOwn)) {
            out.push_back(own->second);
        } else if (name.size() >= 2 && name.size() <= 10 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty()) return std::nullopt;
            std::uint32_t cp = 0;
            for (char c : digits) {
                const int d = c >= '0' && c <= '9'                ? c - '0'
                              : hex && c >= 'a' && c <= 'f'       ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                                                  : -1;
                if (d < 0) return std::nullopt;
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                // Tested after each digit, not once at the end: `cp` is at most 0x10FFFF before
                // the next multiplication, so 32 bits cannot overflow however many digits follow.
                if (cp > 0x10FFFF) return std::nullopt;
            }
            // Zero and the surrogate range are no characters in XML, and surrogates have no valid
            // UTF-8 form.
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
            quarn::append_utf8(out, static_cast<char32_t>(cp));
        } else {
            return std::nullopt;
        }
        // Continues after the ";". The replaced character is not read again, so "&amp;lt;" becomes
        // the text "&lt;" and not "<".
        i = semi;
    }
    return out;
}

// Besides real attributes, check_element builds these from an element's name and text, so one rule
// serves both ways of writing a value.
struct Attribute {
    std::string name;  // without its prefix
    std::string value;
};

// Lives on the stack from its start tag to its end tag. Its text and the three lists at the end
// grow while its content is read, so they are complete only when it closes.
struct Element {
    std::string qname;
    std::string name;  // without its prefix
    std::vector<Attribute> attributes;
    std::string text;
    bool has_children = false;
    std::vector<std::string> keys;         // the texts of its <key> children
    std::vector<std::string> values;       // the texts of its <value> children
    std::vector<std::string> option_keys;  // the keys of its <option> children

    // Null when there is no such attribute. The pointer leads into `attributes` and is good only
    // while that vector is left unchanged.
    const std::string* attribute(std::string_view n) const {
        for (const auto& a : attributes)
            if (a.name == n) return &a.value;
        return nullptr;
    }
};

// Builds the refusal for text this reader does not accept as XML. A Refusal that holds a message
// means no; an empty one means the check passed.
Refusal malformed(std::string_view what) {
    return fmt::format("控制文件不是 biblatex 写出的 XML（{}）", what);
}

// The checks of one attribute, wherever it stands.
Refusal check_attribute(const Attribute& a) {
    if ((a.name == "locale" || a.name == "sortlocale") && !is_locale(a.value))
        return fmt::format("排序的语言 locale=\"{}\" 不是语言名", shown(a.value));
    if (a.name == "map_replace" && !is_plain_replacement(a.value))
        return fmt::format("\\DeclareSourcemap 的 replace=\"{}\" 中有 biber 会当作 Perl 代码执行的内容（\"、@、$ 后不是组号，"
                           "或组号后有 [、{{、->）",
                           shown(a.value));
    // The prefix test also covers longer names that begin this way, such as "map_matchi".
    if (a.name.starts_with("map_match") || a.name.starts_with("map_notmatch")) {
        if (has_code(a.value))
            return fmt::format("\\DeclareSourcemap 的 match=\"{}\" 中有 Perl 代码", shown(a.value));
    }
    return std::nullopt;
}

// Works from a list of what is allowed: `type` must be present and be "file", and an attribute not
// named here refuses the source. `glob` is accepted with any value.
Refusal check_datasource(const Element& e) {
    if (e.has_children) return std::string("数据源中有其他元素");
    if (!e.attribute("type")) return std::string("数据源没有 type");
    for (const auto& a : e.attributes) {
        if (a.name == "type") {
            if (a.value != "file")
                return fmt::format("数据源的类型 type=\"{}\" 不是 biber 自己的（只能是 file）", shown(a.value));
        } else if (a.name == "datatype") {
            if (a.value != "bibtex" && a.value != "biblatexml")
                return fmt::format("数据源的格式 datatype=\"{}\" 不是 biber 自己的（只能是 bibtex 或 biblatexml）",
                                   shown(a.value));
        } else if (a.name == "encoding") {
            if (!is_encoding(a.value)) return fmt::format("数据源的编码 encoding=\"{}\" 不是编码名", shown(a.value));
        } else if (a.name != "glob") {
            return fmt::format("数据源带有 biblatex 不写的属性 {}", shown(a.name));
        }
    }
    // The location is the element's own text, trimmed; "://" anywhere in it counts as a network
    // address.
    const std::string name(quarn::trim_white_space(e.text));
    if (name.find("://") != std::string::npos)
        return fmt::format("数据源 \"{}\" 是网络地址（remote），biber 会下载它；编译只使用项目中的文件。请下载后放进项目，"
                           "用 \\addbibresource 引用本地文件",
                           shown(name));
    return std::nullopt;
}

// The checks of an element once all of it has been read.
Refusal check_element(const Element& e) {
    if (e.name == "datasource") return check_datasource(e);
    if ((e.name == "locale" || e.name == "sortlocale") && !is_locale(std::string(quarn::trim_white_space(e.text))))
        return check_attribute({e.name, std::string(quarn::trim_white_space(e.text))});
    // The text goes in untrimmed, unlike a locale's, because white space is part of a pattern or a
    // replacement.
    if (e.name == "map_replace" || e.name.starts_with("map_match") || e.name.starts_with("map_notmatch"))
        return check_attribute({e.name, e.text});
    // Here the option's name is itself text, as in <key>sortlocale</key><value>en-US</value>, so
    // the locale rule can run only once both children have closed.
    if (e.name == "option") {
        for (const auto& key : e.keys)
            if (quarn::trim_white_space(key) == "sortlocale")
                for (const auto& value : e.values)
                    if (auto r = check_attribute({"sortlocale", std::string(quarn::trim_white_space(value))})) return r;
    }
    if (e.name == "options") {
        const std::string* component = e.attribute("component");
        if (component && *component == "biber")
            for (const auto& key : e.option_keys)
                if (std::find(kBiberOptions.begin(), kBiberOptions.end(), key) == kBiberOptions.end())
                    return fmt::format("控制文件要设置 biber 的选项 {}，biblatex 不设置它", shown(key));
    }
    return std::nullopt;
}

// Hands what a closed element says to the element around it.
void pass_up(const Element& e, Element& parent) {
    // Set for a child of any name; check_datasource relies on it to refuse a source with elements
    // inside.
    parent.has_children = true;
    if (e.name == "key") parent.keys.push_back(e.text);
    if (e.name == "value") parent.values.push_back(e.text);
    if (e.name == "option") {
        // Trimmed here because check_element compares these keys exactly with kBiberOptions.
        for (const auto& key : e.keys) parent.option_keys.emplace_back(quarn::trim_white_space(key));
        if (const std::string* key = e.attribute("key")) parent.option_keys.push_back(*key);
    }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The return value is empty when the file is accepted, otherwise the message for the user. Nesting
// grows the `open` vector, not the program's stack.
std::optional<std::string> biber_control_refusal(std::string_view xml) {
    std::vector<Element> open;
    bool had_root = false;
    std::size_t pos = 0;
    // Takes the innermost element off the stack, checks it, then passes its content up. Needs a
    // non-empty stack; both callers see to that.
    auto close = [&]() -> Refusal {
        Element e = std::move(open.back());
        open.pop_back();
        if (auto r = check_element(e)) return r;
        if (!open.empty()) pass_up(e, open.back());
        return std::nullopt;
    };
    while (pos < xml.size()) {
        if (xml[pos] != '<') {
            const auto next = std::min(xml.find('<', pos), xml.size());
            const std::string_view raw = xml.substr(pos, next - pos);
            pos = next;
            if (open.empty()) {
                if (!std::all_of(raw.begin(), raw.end(), is_space)) return malformed("元素之外有文字");
                continue;
            }
            auto text = decoded(raw);
            if (!text) return malformed("有 XML 自己以外的实体");
            // Appended, not assigned: comments and child elements split an element's text into
            // several runs, so "a<!-- x -->b" has to end up as "ab".
            open.back().text += *text;
            continue;
        }
        const std::string_view rest = xml.substr(pos);
        if (rest.starts_with("<!--")) {
            const auto end = xml.find("-->", pos + 4);
            if (end == std::string_view::npos) return malformed("注释没有结束");
            pos = end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            const auto end = xml.find("]]>", pos + 9);
            if (end == std::string_view::npos || open.empty()) return malformed("CDATA 段有误");
            // CDATA is literal, so it bypasses `decoded`: "&amp;" in it stays five characters.
            open.back().text += xml.substr(pos + 9, end - pos - 9);
            pos = end + 3;
        } else if (rest.starts_with("<!")) {
            return malformed("有文档类型声明 <!DOCTYPE>，它能让解析器读取或下载别的文件");
        } else if (rest.starts_with("<?")) {
            const auto end = xml.find("?>", pos + 2);
            if (end == std::string_view::npos) return malformed("处理指令没有结束");
            pos = end + 2;
        } else if (rest.starts_with("</")) {
            const auto end = xml.find('>', pos);
            if (end == std::string_view::npos || open.empty()) return malformed("结束标记有误");
            std::string_view name = xml.substr(pos + 2, end - pos - 2);
            while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
            // Compares the full names, prefix included, although the checks look only at the part
            // after the prefix.
            if (name != open.back().qname) return malformed("结束标记与开始标记不符");
            pos = end + 1;
            if (auto r = close()) return r;
        } else {
            // A start tag: its name, its attributes, then ">" or "/>".
            if (open.empty() && had_root) return malformed("有多个根元素");
            std::size_t i = pos + 1;
            auto name_end = [&](std::size_t from) {
                while (from < xml.size() && !is_space(xml[from]) && std::string_view("/>=<\"'").find(xml[from]) ==
                                                                        std::string_view::npos)
                    ++from;
                return from;
            };
            const std::size_t qend = name_end(i);
            if (qend == i) return malformed("标记没有名字");
            Element e;
            e.qname = std::string(xml.substr(i, qend - i));
            e.name = std::string(local_name(e.qname));
            i = qend;
            bool empty_element = false;
            for (;;) {
                while (i < xml.size() && is_space(xml[i])) ++i;
                if (i >= xml.size()) return malformed("标记没有结束");
                if (xml[i] == '>') {
                    ++i;
                    break;
                }
                if (xml.substr(i).starts_with("/>")) {
                    i += 2;
                    empty_element = true;
                    break;
                }
                const std::size_t aend = name_end(i);
                // Also catches a "/" that no ">" follows: no name can start there, so `name_end`
                // does not move.
                if (aend == i) return malformed("属性有误");
                const std::string_view aname = xml.substr(i, aend - i);
                i = aend;
                while (i < xml.size() && is_space(xml[i])) ++i;
                if (i >= xml.size() || xml[i] != '=') return malformed("属性没有值");
                ++i;
                while (i < xml.size() && is_space(xml[i])) ++i;
                if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return malformed("属性值没有引号");
                const char quote = xml[i];
                const auto vend = xml.find(quote, i + 1);
                if (vend == std::string_view::npos) return malformed("属性值没有结束");
                const std::string_view raw = xml.substr(i + 1, vend - i - 1);
                if (raw.find('<') != std::string_view::npos) return malformed("属性值中有 <");
                // Decoded before any check, so the rules see what an XML reader would hand on:
                // "&quot;" in a replacement is judged as a quote.
                auto value = decoded(raw);
                if (!value) return malformed("有 XML 自己以外的实体");
                i = vend + 1;
                // Namespace declarations are no attributes to the reader.
                if (aname == "xmlns" || aname.starts_with("xmlns:")) continue;
                Attribute a{std::string(local_name(aname)), std::move(*value)};
                if (auto r = check_attribute(a)) return r;
                e.attributes.push_back(std::move(a));
            }
            pos = i;
            had_root = true;
            // An element written as "<x/>" is pushed as well and closed at once, so it gets the
            // same checks and reports to its parent like any other.
            open.push_back(std::move(e));
            if (empty_element)
                if (auto r = close()) return r;
        }
    }
    if (!open.empty()) return malformed("元素没有结束");
    // Reached with empty input, or with nothing but white space, comments and processing
    // instructions.
    if (!had_root) return malformed("没有内容");
    return std::nullopt;
}

}  // namespace quarn::build
