#include "quarn_manifest/error.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <optional>

namespace quarn::manifest {

std::string_view error_pattern(ManifestErrorKind kind) noexcept {
    switch (kind) {
        case ManifestErrorKind::Io: return "IO error: {}";
        case ManifestErrorKind::TomlSerialize: return "TOML serialize error: {}";
        case ManifestErrorKind::NotFound: return "manifest not found: searched from {}";
        case ManifestErrorKind::InvalidManifest: return "invalid manifest: {}";
    }
    return "{}";
}

ManifestError ManifestError::not_found(const std::filesystem::path& p) { return {Kind::NotFound, path_text(p)}; }

}  // namespace quarn::manifest

namespace quarn::manifest {

namespace {

// The text between the first `open` in `text` and the `close` after it, or nothing.
std::optional<std::string_view> between(std::string_view text, std::string_view open, std::string_view close) {
    const auto at = text.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + open.size();
    const auto end = text.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(start, end - start);
}

// At most `limit` bytes of a line, cut at a character's start.
std::string shortened(std::string_view line, std::size_t limit) {
    if (line.size() <= limit) return std::string(line);
    return std::string(line.substr(0, previous_char_start(line, limit + 1))) + "…";
}

// The reader's "expected" of a type error in the user's words (a Latin word
// with the space that sets it off from the Chinese before it). `line` is the
// faulty line as written ("name = 3"): a text is shown as that line with its
// value quoted.
std::string expected_in_words(std::string_view expected, std::string_view line) {
    if (expected == "a string") {
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) return "文本（用英文双引号括起）";
        const std::string_view key = trim_white_space(line.substr(0, eq));
        std::string_view value = trim_white_space(line.substr(eq + 1));
        if (const auto comment = value.find('#'); comment != std::string_view::npos)
            value = trim_white_space(value.substr(0, comment));
        if (key.empty() || value.empty() || value.find('"') != std::string_view::npos) return "文本（用英文双引号括起）";
        return fmt::format("文本（用英文双引号括起，例如 {} = \"{}\"）", lossy_utf8(shortened(key, 40)),
                           lossy_utf8(shortened(value, 40)));
    }
    if (expected == "a boolean") return " true 或 false";
    if (expected == "a sequence") return "数组（例如 [\"a\", \"b\"]）";
    if (expected == "u16" || expected == "u32") return "整数";
    if (expected == "a map" || expected.starts_with("struct ")) return "一节（表）";
    if (expected == "enum TargetSource") return " \"tex\" 或 \"bslide\"";
    return " " + std::string(expected);
}

}  // namespace

std::string fault_in_words(std::string_view reader_text) {
    // The place: "TOML parse error at line L, column C", then the line as "L | text".
    std::string place = "quarn.toml ";
    std::string column;
    std::string_view reason = trim_white_space(reader_text);
    std::string_view text;
    if (auto head = between(reader_text, "TOML parse error at line ", "\n")) {
        const std::string_view numbers = *head;  // "L, column C"
        const std::string_view line_no = numbers.substr(0, numbers.find(','));
        if (const auto c = numbers.find("column "); c != std::string_view::npos) column = numbers.substr(c + 7);
        if (auto quoted = between(reader_text, fmt::format("\n{} | ", line_no), "\n")) text = trim_white_space(*quoted);
        place = text.empty() ? fmt::format("quarn.toml 第 {} 行", line_no)
                             : fmt::format("quarn.toml 第 {} 行（{}）", line_no, lossy_utf8(shortened(text, 80)));
        // The reason is the last line.
        const std::string_view rest = trim_white_space_end(reader_text);
        reason = trim_white_space(rest.substr(rest.rfind('\n') + 1));
    }
    const bool located = place.size() > std::string_view("quarn.toml ").size();

    // The reader's words begin the reason, or follow what it read ("failed to
    // parse {path}: ").
    auto word = [&](std::string_view head) -> std::optional<std::string_view> {
        const auto at = reason.find(head);
        if (at == std::string_view::npos) return std::nullopt;
        return reason.substr(at + head.size());
    };
    // The name in backticks at the start of `rest`.
    auto quoted = [](std::string_view rest) { return std::string(rest.substr(0, rest.find('`'))); };

    if (auto rest = word("missing field `")) {
        const std::string key = quoted(*rest);
        return located ? fmt::format("{}开始的一节缺少必填项 {}。请在这一节中补上 {} 后重试。", place, key, key)
                       : fmt::format("quarn.toml 缺少必填项 {}。请补上 {} 后重试。", key, key);
    }
    if (auto rest = word("duplicate field `"))
        return fmt::format("{}重复写了 {}。请只保留一处后重试。", place, quoted(*rest));
    if (auto rest = word("invalid type: ")) {
        const auto at = rest->find(", expected ");
        const std::string_view expected = at == std::string_view::npos ? "" : rest->substr(at + 11);
        return fmt::format("{}的值类型不对，这里应为{}。请改正后重试。", place, expected_in_words(expected, text));
    }
    if (auto rest = word("unknown variant `")) {
        const std::string value = quoted(*rest);
        const auto at = rest->find(", expected ");
        std::string choices = at == std::string_view::npos ? std::string() : std::string(rest->substr(at + 11));
        for (std::size_t p; (p = choices.find(" or ")) != std::string::npos;) choices.replace(p, 4, " 或 ");
        return fmt::format("{}的值 \"{}\" 不是可选的取值{}。请改正后重试。", place, lossy_utf8(value),
                           choices.empty() ? "" : fmt::format("（可选: {}）", choices));
    }
    if (word("invalid value: integer `")) return fmt::format("{}的整数超出允许的范围。请改正后重试。", place);
    if (located)
        return fmt::format("{}{}不是有效的 TOML 写法。请改正这一处后重试。", place,
                           column.empty() ? "" : fmt::format("第 {} 列", column));
    return "quarn.toml 的内容不合要求。请按详情改正后重试。";
}

std::string unreadable_in_words(std::string_view reason) {
    if (reason == kNotUtf8) return "quarn.toml 不是 UTF-8 编码的文本。请用 UTF-8 编码另存后重试。";
    return fmt::format("无法读取 quarn.toml。请确认它是项目中可读的普通文件后重试。原因: {}", reason);
}

}  // namespace quarn::manifest
