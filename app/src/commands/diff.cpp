// The one-call comparison commands, the comparison options and the marked
// document parser's command.

#include "command_table.hpp"

#include "concurrency.hpp"
#include "quarn_diff_output/parser.hpp"
#include "diff.hpp"
#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_build/scan.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <exception>
#include <filesystem>
#include <future>
#include <limits>

namespace quarn::app {
namespace {

std::expected<std::string, std::string> read_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type_message(v, "a string"));
    return v.get<std::string>();
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type_message(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) return std::unexpected(invalid_type_message(e, "a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::expected<std::uint8_t, std::string> read_u8(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > 255) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8", n));
        return static_cast<std::uint8_t>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0 || n > 255) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8", n));
        return static_cast<std::uint8_t>(n);
    }
    return std::unexpected(invalid_type_message(v, "u8"));
}

// The engine run of one comparison on the blocking pool: the document, or the
// text of the failure.
std::expected<std::string, std::string> run_diff_blocking(const DiffEngine& engine, std::string old_text,
                                                          std::string new_text) {
    // The plain comparison reports its progress to nobody and cannot be cancelled.
    DiffEngineCallbacks callbacks;
    callbacks.stage_started = [](std::string_view) {};
    callbacks.progress = [](std::string_view, std::uint8_t) {};
    callbacks.is_cancelled = [] { return false; };
    try {
        auto result = engine(std::move(old_text), std::move(new_text), callbacks);
        if (!result) return std::unexpected(std::move(result.error().text));
        return std::move(*result);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("diff task panicked: {}", e.what()));
    } catch (...) {
        return std::unexpected(std::string("diff task panicked: unknown failure"));
    }
}

// A file the comparison reads: its text, or the system's description of the
// failure. Only a regular file of at most the size of any other source read
// here is read (a pipe would block, a device might never end); a link is
// followed to what it names.
std::expected<std::string, std::string> read_text_file(const std::string& path) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(ec.message());
    std::string bytes = QUARN_TRY(quarn::read_regular_file(resolved, quarn::build::kMaxSourceBytes));
    if (!quarn::is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return bytes;
}

// A compared document and the texts of the class and package files it loads
// from its own folder, whose declarations count like its preamble's.
struct ComparedFile {
    std::string text;
    std::vector<std::string> local;
};

std::expected<ComparedFile, std::string> read_compared_file(const std::string& path) {
    ComparedFile f{QUARN_TRY(read_text_file(path)), {}};
    f.local = local_definitions_beside(path, f.text);
    return f;
}

}  // namespace

// ---- options ---------------------------------------------------------------

DiffOptions DiffOptions::absent_defaults() {
    DiffOptions o;
    o.additions_only = true;
    return o;
}

Json to_json(const DiffOptions& o) {
    Json j = Json::object();
    j["markupType"] = o.markup_type;
    j["subtype"] = o.subtype;
    j["mathMarkup"] = o.math_markup;
    j["additionsOnly"] = o.additions_only;
    j["appendSafecmd"] = o.append_safecmd;
    j["excludeSafecmd"] = o.exclude_safecmd;
    return j;
}

std::expected<DiffOptions, std::string> read_diff_options(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type_message(value, "struct DiffOptions"));
    DiffOptions o;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (key == "markupType") {
            o.markup_type = QUARN_TRY(read_string(v));
        } else if (key == "subtype") {
            o.subtype = QUARN_TRY(read_string(v));
        } else if (key == "mathMarkup") {
            o.math_markup = QUARN_TRY(read_u8(v));
        } else if (key == "additionsOnly") {
            if (!v.is_boolean()) return std::unexpected(invalid_type_message(v, "a boolean"));
            o.additions_only = v.get<bool>();
        } else if (key == "appendSafecmd" || key == "excludeSafecmd") {
            (key == "appendSafecmd" ? o.append_safecmd : o.exclude_safecmd) = QUARN_TRY(read_string_list(v));
        }
    }
    return o;
}

std::expected<std::optional<DiffOptions>, std::string> read_options_arg(const Args& args) {
    const Json& v = args.object("options");
    if (v.is_null()) return std::optional<DiffOptions>();
    auto o = read_diff_options(v);
    if (!o) return std::unexpected(args.invalid("options", o.error()));
    return std::optional<DiffOptions>(std::move(*o));
}

const std::vector<std::string>& builtin_safe_commands() {
    static const std::vector<std::string> list = {
        "arabic", "emph", "fbox", "item", R"(hspace\*?)", "math.*", "mbox", "pageref", "ref", "eqref",
        "symbol", "rule", "text.*", "usebox", "dag", "ddag", "copyright", "pounds", "i", "S", "P", "oe", "OE",
        "ae", "AE", "aa", "AA", "o", "O", "l", "L", "frac", "ss", "ldots", "cdots", "vdots", "ddots", "alpha",
        "beta", "gamma", "delta", "epsilon", "varepsilon", "zeta", "eta", "theta", "vartheta", "iota", "kappa",
        "lambda", "mu", "nu", "xi", "pi", "varpi", "rho", "varrho", "sigma", "varsigma", "tau", "upsilon", "phi",
        "varphi", "chi", "psi", "omega", "Gamma", "Delta", "Theta", "Lambda", "Xi", "Pi", "Sigma", "Upsilon",
        "Phi", "Psi", "Omega", "ps", "mp", "times", "div", "ast", "star", "circ", "bullet", "cdot", "cap",
        "cup", "uplus", "sqcap", "vee", "wedge", "setminus", "wr", "diamond", "(?:big)?triangle.*", "lhd",
        "rhd", "unlhd", "unrhd", "oplus", "ominus", "otimes", "oslash", "odot", "bigcirc", "d?dagger", "amalg",
        "leq", "prec", "preceq", "ll", "(?:sq)?su[bp]set(?:eq)?", "in", "vdash", "geq", "succ(?:eq)?", "gg",
        "ni", "dashv", "equiv", "sim(?:eq)?", "asymp", "approx", "cong", "neq", "doteq", "propto", "models",
        "perp", "mid", "parallel", "bowtie", "Join", "smile", "frown", ".*arrow", "(?:long)?mapsto",
        ".*harpoon.*", "leadsto", "aleph", "hbar", "imath", "jmath", "ell", "wp", "Re", "Im", "mho", "prime",
        "emptyset", "nabla", "surd", "top", "bot", "angle", "forall", "exists", "neg", "flat", "natural",
        "sharp", "backslash", "partial", "infty", "Box", "Diamond", "triangle", "clubsuit", "diamondsuit",
        "heartsuit", "spadesuit", "sum", "prod", "coprod", "int", "oint", "big(?:sq)?c[au]p", "bigvee",
        "bigwedge", "bigodot", "bigotimes", "bigoplus", "biguplus", "(?:arc)?(?:cos|sin|tan|cot)h?", "csc",
        "arg", "deg", "det", "dim", "exp", "gcd", "hom", "inf", "ker", "lg", "lim", "liminf", "limsup", "ln",
        "log", "max", "min", "Pr", "sec", "sup", "quad", "qquad", "bibfield", "bibinfo", "[Hclbkdruvt]",
        R"([`'^"~=.])", "_", "AMPERSAND", "(SUPER|SUB)SCRIPTNB", "(SUPER|SUB)SCRIPT", "SQRT", "SQRTNB",
        "PERCENTAGE", "DOLLAR",
    };
    return list;
}

void split_pattern_list(std::string_view text, std::vector<std::string>& list) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        std::string piece(quarn::trim_white_space(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
        if (!piece.empty()) list.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

namespace {

// "^(?:a|b)$" for the patterns a and b; "$^" (nothing) for none.
std::string joined_expression(const std::vector<std::string>& patterns) {
    if (patterns.empty()) return "$^";
    std::string expression = "^(?:";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (i > 0) expression += '|';
        expression += patterns[i];
    }
    return expression + ")$";
}

}  // namespace

std::expected<std::string, std::string> compile_pattern_list(const std::vector<std::string>& patterns) {
    const std::string expression = joined_expression(patterns);
    RE2::Options options;
    options.set_log_errors(false);
    RE2 re(expression, options);
    if (!re.ok()) return std::unexpected(re.error());
    return expression;
}

std::expected<void, std::string> build_diff_settings(const DiffOptions& options) {
    // markupType, subtype, mathMarkup and additionsOnly are accepted whatever they hold.
    std::vector<std::string> safe = builtin_safe_commands();
    std::vector<std::string> excluded;
    auto join_into = [](const std::vector<std::string>& entries, std::vector<std::string>& list) {
        if (entries.empty()) return;
        std::string joined;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) joined += ',';
            joined += entries[i];
        }
        split_pattern_list(joined, list);
    };
    join_into(options.append_safecmd, safe);
    join_into(options.exclude_safecmd, excluded);
    // The field of the comparison settings where the user wrote each list.
    const std::pair<const std::vector<std::string>*, std::string_view> lists[] = {{&safe, "追加安全命令"},
                                                                                  {&excluded, "排除安全命令"}};
    for (const auto& [list, field] : lists) {
        if (compile_pattern_list(*list)) continue;
        // Name the user's pattern that failed, not the whole expression built
        // from the 220 built-in ones; a list that fails only as a whole (too
        // large) gets the engine's description alone.
        RE2::Options re_options;
        re_options.set_log_errors(false);
        for (const auto& pattern : *list) {
            const RE2 re(pattern, re_options);
            if (!re.ok())
                return std::unexpected(fmt::format(
                    "「{}」中的 `{}` 不是有效的正则表达式。请改正或删去这一项后重新对比。详情: Invalid regex pattern: `{}`: {}",
                    field, pattern, pattern, re.error()));
        }
        const RE2 whole(joined_expression(*list), re_options);
        std::string failure = whole.error();
        const std::string quoted = ": " + whole.error_arg();
        if (!whole.error_arg().empty() && failure.ends_with(quoted)) failure.resize(failure.size() - quoted.size());
        return std::unexpected(fmt::format(
            "「{}」中的命令合起来无法组成一个正则表达式（太多或太复杂）。请减少这一项中的命令后重新对比。详情: Invalid regex "
            "pattern: {}",
            field, failure));
    }
    return {};
}

// ---- one-call comparison ----------------------------------------------------

Json to_json(const DiffCompareResult& r) {
    Json j = Json::object();
    j["success"] = r.success;
    j["output"] = r.output ? Json(*r.output) : Json();
    j["error"] = r.error ? Json(*r.error) : Json();
    return j;
}

asio::awaitable<DiffCompareResult> diff_compare_core(App& app, std::string old_text, std::string new_text,
                                                     std::optional<DiffOptions> options, DiffEngine engine) {
    const DiffOptions checked_options = options ? std::move(*options) : DiffOptions::absent_defaults();
    // A bad pattern fails at once, without waiting for a permit.
    if (auto checked = build_diff_settings(checked_options); !checked)
        co_return DiffCompareResult{false, std::nullopt, checked.error()};

    auto permit = co_await acquire_job_permit(diff_job_semaphore(app));
    // The job owns the two texts. (Lambdas that own values are named before
    // they are awaited: g++ 12 destroys such a temporary twice when it stands
    // inside a co_await expression.)
    auto job = [engine = std::move(engine), old_text = std::move(old_text), new_text = std::move(new_text)]() mutable {
        return run_diff_blocking(engine, std::move(old_text), std::move(new_text));
    };
    auto outcome = co_await app.runtime().run_blocking(std::move(job));
    permit.reset();
    if (!outcome) co_return DiffCompareResult{false, std::nullopt, std::move(outcome.error())};
    co_return DiffCompareResult{true, std::move(*outcome), std::nullopt};
}

namespace commands {
namespace {

// The answer of a comparison. A marked document (megabytes for a book) is
// escaped straight into JSON text sized for it, the way the answer's value
// would print, instead of being copied into a value and printed from there.
Json answer_of(DiffCompareResult result) {
    if (!result.success || !result.output || result.error) return to_json(result);
    const Json output(std::move(*result.output));
    const auto& marked = output.get_ref<const std::string&>();
    std::string text;
    text.reserve(marked.size() + marked.size() / 8 + 64);
    text += R"({"success":true,"output":)";
    nlohmann::detail::serializer<Json> printer(nlohmann::detail::output_adapter<char>(text), ' ');
    printer.dump(output, false, false, 0);
    text += R"(,"error":null})";
    return json_text(std::move(text));
}

CommandResult get_diff_config(App&, const Args&) { return to_json(DiffOptions::absent_defaults()); }

// The answer's example with every key, for the command table dump.
Json dif_block_example() { return diff_output::dif_blocks_to_json({diff_output::DifBlock{"", {{}}, {}}}).at(0); }

CommandResult parse_dif_output_command(App&, const Args& args) {
    // Written as text: a value of tens of thousands of blocks costs many times more.
    return json_text(diff_output::dif_blocks_json_text(args.string("difOutput")));
}

asio::awaitable<CommandResult> diff_compare_text(App& app, Args args) {
    auto options = read_options_arg(args);
    if (!options) co_return std::unexpected(options.error());
    DiffEngine engine = word_diff_engine();
    std::string old_text = args.string("oldText");
    std::string new_text = args.string("newText");
    auto result = co_await diff_compare_core(app, std::move(old_text), std::move(new_text), std::move(*options),
                                             std::move(engine));
    co_return answer_of(std::move(result));
}

asio::awaitable<CommandResult> diff_compare_files(App& app, Args args) {
    auto options = read_options_arg(args);
    if (!options) co_return std::unexpected(options.error());
    const std::string old_path = args.string("oldPath");
    const std::string new_path = args.string("newPath");
    // The two files are read at the same time; a failure of the old one is
    // reported first.
    auto read_both = [&old_path, &new_path] {
        auto old_file = std::async(std::launch::async | std::launch::deferred, [&old_path] { return read_compared_file(old_path); });
        auto new_file = read_compared_file(new_path);
        return std::pair{old_file.get(), std::move(new_file)};
    };
    auto [old_text, new_text] = co_await app.runtime().run_blocking(read_both);
    if (!old_text) co_return std::unexpected(fmt::format("failed to read old file {}: {}", old_path, old_text.error()));
    if (!new_text) co_return std::unexpected(fmt::format("failed to read new file {}: {}", new_path, new_text.error()));
    DiffEngine engine = word_diff_engine(std::move(old_text->local), std::move(new_text->local));
    auto result = co_await diff_compare_core(app, std::move(old_text->text), std::move(new_text->text),
                                             std::move(*options), std::move(engine));
    co_return answer_of(std::move(result));
}

constexpr ArgSpec kCompareTextArgs[] = {
    {"oldText", ArgKind::String}, {"newText", ArgKind::String}, {"options", ArgKind::OptObject, "DiffOptions"}};
constexpr ArgSpec kCompareFilesArgs[] = {
    {"oldPath", ArgKind::String}, {"newPath", ArgKind::String}, {"options", ArgKind::OptObject, "DiffOptions"}};
constexpr ArgSpec kParseArgs[] = {{"difOutput", ArgKind::String}};

const CommandSpec kCommands[] = {
    {.name = "diff_compare_text", .args = kCompareTextArgs, .async = &diff_compare_text,
     .answer = answers_record<DiffCompareResult>()},
    {.name = "diff_compare_files", .args = kCompareFilesArgs, .async = &diff_compare_files,
     .answer = answers_record<DiffCompareResult>()},
    {.name = "get_diff_config", .args = {}, .sync = &get_diff_config, .answer = answers_record<DiffOptions>()},
    {.name = "parse_dif_output", .args = kParseArgs, .sync = &parse_dif_output_command,
     .answer = {AnswerShape::Records, &dif_block_example}},
};

}  // namespace

std::span<const CommandSpec> diff_commands() { return kCommands; }

}  // namespace commands
}  // namespace quarn::app
