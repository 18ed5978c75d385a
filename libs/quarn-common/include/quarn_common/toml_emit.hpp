#pragma once

// A small TOML writer with a fixed layout, shared by every file this program
// writes in TOML (quarn.toml from either model, font-registry.toml).
//
// Layout of the text:
// - the top level first, without a header, and only when it holds a key line;
// - then every table in insertion order, depth first: its header (`[a.b]`, or
//   `[[a.b]]` for an entry of an array of tables), then its key lines in
//   insertion order, then the tables below it;
// - a table with no key lines of its own is written as its header alone, unless
//   tables below it are written (their headers imply it); an entry of an array of
//   tables always keeps its header;
// - exactly one empty line between tables, every line ends with a line feed;
// - lines are `key = value`; arrays are inline: `[]`, `[x]`, or for two or more
//   elements spread over lines, each indented by four spaces and followed by a
//   comma, the closing bracket on its own line.
// Keys are bare when they consist only of ASCII letters, digits, `-` and `_`;
// any other key is quoted by the string rule (never in a multi-line form).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarn::toml_emit {

// How a text becomes a TOML string. Control characters are U+0000..U+001F and U+007F.
enum class StringRule {
    // A basic string ("...") when the text holds no double quote, backslash or
    // control character; else a literal string ('...') when it holds no single
    // quote and no control character; else, for a text with line feeds, a
    // multi-line literal string when one can hold it; else a basic string with
    // escapes.
    BasicThenLiteral,
    // A basic string with escapes (\b \t \n \f \r \" \\, \uXXXX in upper-case
    // hex for other control characters); but a text holding a backslash is
    // written literally when it holds no control character other than tab and
    // line feed, no run of three single quotes and does not end with a single
    // quote ('...', or '''...''' when it holds a single quote); a text holding
    // a line feed uses the multi-line form of its kind.
    LiteralForBackslash,
};

class Value;
using Array = std::vector<Value>;

// One value: a text, a boolean, an integer or an inline array.
class Value {
public:
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(bool b) : v_(b) {}
    Value(std::int64_t i) : v_(i) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(Array a) : v_(std::move(a)) {}

    // An array of texts.
    static Value strings(const std::vector<std::string>& items);

    const std::variant<std::string, bool, std::int64_t, Array>& get() const { return v_; }

private:
    std::variant<std::string, bool, std::int64_t, Array> v_;
};

// One table and everything below it, in insertion order.
class Table {
public:
    Table() = default;
    Table(Table&&) noexcept = default;
    Table& operator=(Table&&) noexcept = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Appends the line `key = value`.
    Table& set(std::string key, Value value);
    // Appends a table `[...key]` below this one and answers it.
    Table& table(std::string key);
    // Appends one entry `[[...key]]` of the array of tables `key` and answers it.
    Table& array_entry(std::string key);

    struct Child {
        std::string key;
        bool array_entry;
        std::unique_ptr<Table> table;
    };
    const std::vector<std::pair<std::string, Value>>& values() const { return values_; }
    const std::vector<Child>& children() const { return children_; }

private:
    std::vector<std::pair<std::string, Value>> values_;
    std::vector<Child> children_;
};

// The text of a document. Fails, with a message, when a text or key is not
// valid UTF-8 or when one table would define a key twice (for instance a key
// line and a sub-table of the same name): such a text would not read back.
std::expected<std::string, std::string> emit(const Table& root, StringRule rule);

// One text as a TOML string by `rule` (for values; keys never take a
// multi-line form). The text must be valid UTF-8.
std::string quote_string(std::string_view text, StringRule rule);

// A key: bare when it can be, else quoted by `rule`.
std::string format_key(std::string_view key, StringRule rule);

}  // namespace quarn::toml_emit
