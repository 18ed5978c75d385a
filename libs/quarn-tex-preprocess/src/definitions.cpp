#include "quarn_tex_preprocess/definitions.hpp"

#include "quarn_tex_model/text.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace quarn::tex_preprocess {

using namespace quarn::tex_model;

namespace {

// The text of several pieces read one after the other, without its comments
// (a "%" not escaped by a backslash runs to the line end), built in one pass.
class CommentFreeText {
public:
    explicit CommentFreeText(std::size_t capacity) { out_.reserve(capacity); }

    void add(std::string_view text) {
        std::size_t i = 0;
        while (i < text.size()) {
            if (comment_) {
                const auto nl = text.find('\n', i);
                if (nl == std::string_view::npos) return;  // a comment that never ends takes the rest
                comment_ = false;
                i = nl;
            } else if (escape_) {
                out_.push_back(text[i++]);
                escape_ = false;
            } else {
                auto j = i;
                while (j < text.size() && text[j] != '\\' && text[j] != '%') ++j;
                out_.append(text.substr(i, j - i));
                if (j == text.size()) return;
                if (text[j] == '\\') {
                    out_.push_back('\\');
                    escape_ = true;
                } else {
                    comment_ = true;
                }
                i = j + 1;
            }
        }
    }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
    bool escape_ = false;   // a backslash was copied: the next byte is copied as it is
    bool comment_ = false;  // inside a comment: skipped up to its line feed
};

std::string without_comments(std::string_view text) {
    CommentFreeText out(text.size());
    out.add(text);
    return out.take();
}

std::size_t skip_white(std::string_view t, std::size_t k) {
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\n' || t[k] == '\r')) ++k;
    return k;
}

// The group opened by `open` at k and its end: (content, index behind), or none.
std::optional<std::pair<std::string_view, std::size_t>> group_at(std::string_view t, std::size_t k, char open, char close) {
    if (k >= t.size() || t[k] != open) return std::nullopt;
    std::size_t depth = 0;
    for (std::size_t q = k; q < t.size(); ++q) {
        if (t[q] == '\\') {
            ++q;
        } else if (t[q] == open) {
            ++depth;
        } else if (t[q] == close && --depth == 0) {
            return std::pair{t.substr(k + 1, q - k - 1), q + 1};
        }
    }
    return std::nullopt;
}

// A control word at k ("\name"): the name and the index behind it.
std::optional<std::pair<std::string_view, std::size_t>> control_word_at(std::string_view t, std::size_t k) {
    if (k >= t.size() || t[k] != '\\') return std::nullopt;
    auto e = k + 1;
    while (e < t.size() && (is_ascii_letter(t[e]) || t[e] == '@')) ++e;
    if (e == k + 1) return std::nullopt;
    return std::pair{t.substr(k + 1, e - k - 1), e};
}

// The name being defined at k: "{\name}" or "\name".
std::optional<std::pair<std::string_view, std::size_t>> defined_name_at(std::string_view t, std::size_t k) {
    k = skip_white(t, k);
    if (const auto g = group_at(t, k, '{', '}'); g) {
        const auto inner = trim_white_space(g->first);
        const auto w = control_word_at(inner, 0);
        if (!w || w->second != inner.size()) return std::nullopt;
        return std::pair{w->first, g->second};
    }
    return control_word_at(t, k);
}

std::size_t skip_brackets(std::string_view t, std::size_t k) {
    for (;;) {
        const auto s = skip_white(t, k);
        const auto g = group_at(t, s, '[', ']');
        if (!g) return k;
        k = g->second;
    }
}

// The next brace group from k (white space before it allowed).
std::optional<std::pair<std::string_view, std::size_t>> next_group(std::string_view t, std::size_t k) {
    return group_at(t, skip_white(t, k), '{', '}');
}

// The first code group of a definition whose name ends at k: behind the
// bracket groups (number of arguments, default), or for the document-command
// forms behind the argument specification.
std::optional<std::string_view> definition_body(std::string_view v, std::size_t k, std::string_view command) {
    auto p = skip_brackets(v, k);
    if (command.find("Document") != std::string_view::npos) {
        const auto spec = next_group(v, p);
        if (!spec) return std::nullopt;
        p = spec->second;
    }
    const auto body = next_group(v, p);
    if (!body) return std::nullopt;
    return body->first;
}

enum class DefKind { command, environment, verbatim_environment };

struct Definition {
    DefKind kind;
    std::string name;
    std::string body;  // commands: the replacement text; environments: the begin code
    std::string spec = {};  // the document-command forms: the argument specification
};

// Whether an argument specification of the document-command forms takes a
// verbatim argument ("v", not inside a default's braces).
bool takes_verbatim_argument(std::string_view spec) {
    for (std::size_t k = 0; k < spec.size(); ++k) {
        if (spec[k] == '{') {
            const auto g = group_at(spec, k, '{', '}');
            if (!g) return false;
            k = g->second - 1;
        } else if (spec[k] == 'v') {
            return true;
        }
    }
    return false;
}

// A command whose code defines an environment named by its argument `arg`
// ("\\lstnewenvironment{#1}", "\\newenvironment{#2}{...}{...}"), by name.
struct Definer {
    std::size_t arg;  // 1-based
    Definition inner;
};
using Definers = std::map<std::string, std::vector<Definer>, std::less<>>;

std::vector<Definition> collect(std::string_view v, Definers* definers = nullptr);

// Records `d` in `definers` when its code defines an environment named by one
// of its arguments.
void add_definer(const Definition& d, Definers& definers) {
    if (d.body.find('#') == std::string::npos) return;
    for (auto& inner : collect(d.body)) {
        if (inner.kind == DefKind::command || inner.name.size() != 2 || inner.name[0] != '#' ||
            !is_ascii_digit(inner.name[1]) || inner.name[1] == '0') {
            continue;
        }
        definers[d.name].push_back({static_cast<std::size_t>(inner.name[1] - '0'), std::move(inner)});
    }
}

// The environments a use of a definer whose name ends at k defines, named by
// the use's brace arguments (bracket groups between them skipped).
void add_defined_by_use(std::string_view v, std::size_t k, const std::vector<Definer>& definers,
                        std::vector<Definition>& out) {
    std::vector<std::string_view> args;
    for (auto p = k; args.size() < 9;) {
        const auto g = next_group(v, skip_brackets(v, p));
        if (!g) break;
        args.push_back(g->first);
        p = g->second;
    }
    for (const auto& definer : definers) {
        if (definer.arg > args.size()) continue;
        const auto name = trim_white_space(args[definer.arg - 1]);
        if (name.empty() || name.find_first_of("#\\{}") != std::string_view::npos) continue;
        out.push_back({definer.inner.kind, std::string(name), definer.inner.body});
    }
}

// The definitions in a text without comments. With `definers`, also the
// environments defined through one more macro: a command whose code defines
// an environment named by one of its arguments defines one at each later use.
std::vector<Definition> collect(std::string_view v, Definers* definers) {
    static constexpr std::array<std::string_view, 8> kCommandDefs = {
        "\\newcommand", "\\renewcommand", "\\providecommand", "\\DeclareRobustCommand",
        "\\NewDocumentCommand", "\\RenewDocumentCommand", "\\ProvideDocumentCommand", "\\DeclareDocumentCommand"};
    static constexpr std::array<std::string_view, 4> kPlainDefs = {"\\def", "\\gdef", "\\edef", "\\xdef"};
    static constexpr std::array<std::string_view, 4> kEnvironmentDefs = {
        "\\newenvironment", "\\renewenvironment", "\\NewDocumentEnvironment", "\\RenewDocumentEnvironment"};
    static constexpr std::array<std::string_view, 8> kVerbatimDefs = {
        "\\lstnewenvironment", "\\DefineVerbatimEnvironment", "\\CustomVerbatimEnvironment", "\\newtcblisting",
        "\\renewtcblisting", "\\NewTCBListing", "\\DeclareTCBListing", "\\RecustomVerbatimEnvironment"};
    std::vector<Definition> out;
    for (auto k = v.find('\\'); k != std::string_view::npos; k = v.find('\\', k + 1)) {
        const auto w = control_word_at(v, k);
        if (!w) {
            ++k;  // an escaped character
            continue;
        }
        const auto word = v.substr(k, w->second - k);
        auto after = w->second;
        if (after < v.size() && v[after] == '*') ++after;
        if (std::find(kCommandDefs.begin(), kCommandDefs.end(), word) != kCommandDefs.end()) {
            const auto name = defined_name_at(v, after);
            if (!name) continue;
            if (const auto body = definition_body(v, name->second, word); body) {
                out.push_back({DefKind::command, std::string(name->first), std::string(*body)});
                if (word.find("Document") != std::string_view::npos) {
                    if (const auto spec = next_group(v, skip_brackets(v, name->second))) out.back().spec = spec->first;
                }
                if (definers) add_definer(out.back(), *definers);
            }
        } else if (std::find(kPlainDefs.begin(), kPlainDefs.end(), word) != kPlainDefs.end()) {
            const auto name = control_word_at(v, skip_white(v, after));
            if (!name) continue;
            const auto brace = v.find('{', name->second);
            if (brace == std::string_view::npos) continue;
            if (const auto body = group_at(v, brace, '{', '}'); body) {
                out.push_back({DefKind::command, std::string(name->first), std::string(body->first)});
                if (definers) add_definer(out.back(), *definers);
            }
        } else if (word == "\\let") {
            const auto name = control_word_at(v, skip_white(v, after));
            if (!name) continue;
            auto p = skip_white(v, name->second);
            if (p < v.size() && v[p] == '=') p = skip_white(v, p + 1);
            if (const auto target = control_word_at(v, p); target) {
                out.push_back({DefKind::command, std::string(name->first), "\\" + std::string(target->first) + " "});
            }
        } else if (std::find(kEnvironmentDefs.begin(), kEnvironmentDefs.end(), word) != kEnvironmentDefs.end()) {
            const auto name = next_group(v, after);
            if (!name) continue;
            if (const auto body = definition_body(v, name->second, word); body) {
                out.push_back({DefKind::environment, std::string(trim_white_space(name->first)), std::string(*body)});
            }
        } else if (std::find(kVerbatimDefs.begin(), kVerbatimDefs.end(), word) != kVerbatimDefs.end()) {
            const auto p = skip_brackets(v, after);  // tcolorbox's init options
            if (const auto name = next_group(v, p); name) {
                out.push_back({DefKind::verbatim_environment, std::string(trim_white_space(name->first)), {}});
            }
        } else if (word == "\\newminted" || word == "\\newmintedfile") {
            const auto s = skip_white(v, after);
            const auto own = group_at(v, s, '[', ']');
            const auto lang = next_group(v, own ? own->second : s);
            if (!lang) continue;
            const auto name = own ? std::string(own->first) : std::string(trim_white_space(lang->first)) + "code";
            out.push_back({DefKind::verbatim_environment, name, {}});
            if (!own) out.push_back({DefKind::verbatim_environment, name + "*", {}});
        } else if (definers) {
            if (const auto it = definers->find(w->first); it != definers->end()) {
                add_defined_by_use(v, w->second, it->second, out);
            }
        }
    }
    return out;
}

// Whether `body` uses one of the environments or commands named.
bool uses(std::string_view body, const std::set<std::string, std::less<>>& environments,
          const std::set<std::string, std::less<>>& commands) {
    for (auto k = body.find('\\'); k != std::string_view::npos; k = body.find('\\', k + 1)) {
        const auto w = control_word_at(body, k);
        if (!w) {
            ++k;
            continue;
        }
        if ((w->first == "begin" || w->first == "end") && !environments.empty()) {
            if (const auto g = group_at(body, w->second, '{', '}'); g && environments.contains(trim_white_space(g->first))) {
                return w->first == "begin";
            }
        }
        if (commands.contains(w->first)) return true;
    }
    return false;
}

}  // namespace

DocumentDefinitions document_definitions(const std::vector<std::string_view>& texts, std::string_view body) {
    DocumentDefinitions out;
    std::string joined;
    for (const auto t : texts) {
        joined += t;
        joined += '\n';
    }
    // The body's own declarations are followed where they stand (protect_verbatim).
    out.short_verbs = declared_short_verbs(joined);
    // The definitions of the texts and the body read as one text.
    CommentFreeText plain(joined.size() + body.size());
    plain.add(joined);
    plain.add(body);
    Definers definers;
    const auto defs = collect(plain.take(), &definers);

    std::set<std::string, std::less<>> verbatim_envs = {"verbatim", "verbatim*", "Verbatim", "Verbatim*", "BVerbatim",
                                                        "BVerbatim*", "LVerbatim", "LVerbatim*", "VerbatimOut",
                                                        "SaveVerbatim", "lstlisting", "minted", "alltt", "comment"};
    // The commands that start reading an environment's content verbatim: the
    // kernel's and the verbatim package's, fancyvrb's and listings', and
    // (added below) the document's own commands that reach one of them.
    std::set<std::string, std::less<>> verbatim_commands = {
        "verbatim",    "@verbatim",  "verbatim@start", "Verbatim",   "BVerbatim", "LVerbatim", "VerbatimEnvironment",
        "VerbatimOut", "SaveVerbatim", "lstlisting",   "minted",     "alltt"};
    std::set<std::string, std::less<>> defined_commands;
    for (const auto& d : defs) {
        if (d.kind == DefKind::command) defined_commands.insert(d.name);
    }
    std::set<std::string, std::less<>> list_envs = {"itemize", "enumerate", "description", "list", "trivlist"};
    std::set<std::string, std::less<>> list_commands = {"list", "trivlist", "itemize", "enumerate", "description"};
    std::set<std::string, std::less<>> item_commands = {"item"};
    std::set<std::string, std::less<>> own_verbatim, own_items, own_lists;
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& d : defs) {
            if (d.name.find('#') != std::string::npos) continue;  // a definition inside a definer's code
            auto add = [&](std::set<std::string, std::less<>>& set, std::set<std::string, std::less<>>& own) {
                if (set.insert(d.name).second) changed = true;
                own.insert(d.name);
            };
            switch (d.kind) {
                case DefKind::verbatim_environment:
                    if (!verbatim_envs.contains(d.name)) add(verbatim_envs, own_verbatim);
                    break;
                case DefKind::environment:
                    if (!verbatim_envs.contains(d.name) && uses(d.body, verbatim_envs, verbatim_commands)) {
                        add(verbatim_envs, own_verbatim);
                    }
                    if (!list_envs.contains(d.name) && uses(d.body, list_envs, list_commands)) {
                        list_envs.insert(d.name);
                        changed = true;
                    }
                    break;
                case DefKind::command:
                    if (!verbatim_commands.contains(d.name) && uses(d.body, verbatim_envs, verbatim_commands)) {
                        verbatim_commands.insert(d.name);
                        changed = true;
                    }
                    // "\def\name{...}" with "\def\endname{...}" defines an environment.
                    if (verbatim_commands.contains(d.name) && !verbatim_envs.contains(d.name) &&
                        defined_commands.contains("end" + d.name)) {
                        add(verbatim_envs, own_verbatim);
                    }
                    if (!item_commands.contains(d.name) && uses(d.body, {}, item_commands)) add(item_commands, own_items);
                    if (!list_commands.contains(d.name) && uses(d.body, list_envs, list_commands)) {
                        add(list_commands, own_lists);
                    }
                    break;
            }
        }
    }
    // The commands with a verbatim argument, each as its last definition has it.
    std::map<std::string, std::string, std::less<>> verbatim_arguments;
    for (const auto& d : defs) {
        if (d.kind != DefKind::command || d.name.find('#') != std::string::npos) continue;
        if (takes_verbatim_argument(d.spec)) {
            verbatim_arguments[d.name] = d.spec;
        } else {
            verbatim_arguments.erase(d.name);
        }
    }
    for (auto& [name, spec] : verbatim_arguments) out.verbatim_commands.push_back({name, spec});
    out.verbatim_environments.assign(own_verbatim.begin(), own_verbatim.end());
    out.item_commands.assign(own_items.begin(), own_items.end());
    out.list_commands.assign(own_lists.begin(), own_lists.end());
    return out;
}

std::vector<std::string> loaded_file_names(std::string_view text) {
    std::vector<std::string> out;
    const std::string t = without_comments(text);
    const std::string_view v = t;
    for (auto k = v.find('\\'); k != std::string_view::npos; k = v.find('\\', k + 1)) {
        const auto w = control_word_at(v, k);
        if (!w) {
            ++k;
            continue;
        }
        std::string_view ext;
        if (w->first == "documentclass" || w->first == "LoadClass" || w->first == "LoadClassWithOptions") {
            ext = ".cls";
        } else if (w->first == "usepackage" || w->first == "RequirePackage" ||
                   w->first == "RequirePackageWithOptions") {
            ext = ".sty";
        } else if (w->first == "input" || w->first == "include") {
            ext = ".tex";
        } else {
            continue;
        }
        const auto names = next_group(v, skip_brackets(v, w->second));
        if (!names) continue;
        std::size_t s = 0;
        const auto list = names->first;
        while (s <= list.size()) {
            auto e = list.find(',', s);
            if (e == std::string_view::npos) e = list.size();
            const auto name = trim_white_space(list.substr(s, e - s));
            const bool plain = !name.empty() && name.find_first_of("/\\{}$#") == std::string_view::npos &&
                               name != "." && name != "..";
            if (plain) {
                std::string file(name);
                const auto dot = file.rfind('.');
                if (ext != ".tex" || dot == std::string::npos) file += ext;
                out.push_back(std::move(file));
            }
            s = e + 1;
        }
    }
    return out;
}

std::vector<std::string> local_definition_texts(std::string_view preamble, const LocalFileReader& read) {
    constexpr std::size_t kMaxFiles = 64;
    std::vector<std::string> texts;
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> queue = loaded_file_names(preamble);
    for (std::size_t q = 0; q < queue.size() && texts.size() < kMaxFiles; ++q) {
        if (!seen.insert(queue[q]).second) continue;
        auto text = read(queue[q]);
        if (!text) continue;
        for (auto& name : loaded_file_names(*text)) queue.push_back(std::move(name));
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace quarn::tex_preprocess
