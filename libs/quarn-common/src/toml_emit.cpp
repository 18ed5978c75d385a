/*
 * Turns a tree of tables and values into TOML text. Callers build the tree with set, table and
 * array_entry; emit hands the root to a Writer, which walks it recursively and writes a table's
 * own values before its child tables. Strings, and keys that cannot stand bare, are quoted as the
 * StringRule asks. A key clash or invalid UTF-8 stops the walk: false is passed up to emit, which
 * returns the Writer's error in place of the text.
 */
#include "quarn_common/toml_emit.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <set>

namespace quarn::toml_emit {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (unsigned char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

// What a text holds, as far as the choice of string form is concerned.
struct Scan {
    bool double_quote = false;
    bool single_quote = false;
    bool backslash = false;
    bool line_feed = false;
    bool tab = false;
    bool other_control = false;  // a control character other than tab and line feed
    bool triple_single = false;  // a run of three or more single quotes
    bool ends_single = false;
};

// The quote branch skips the reset of run, so only adjacent quotes add up: a''b' has runs of 2 and
// 1, which sets ends_single and leaves triple_single false.
Scan scan(std::string_view s) {
    Scan r;
    int run = 0;
    for (unsigned char c : s) {
        if (c == '\'') {
            r.single_quote = true;
            if (++run >= 3) r.triple_single = true;
            continue;
        }
        run = 0;
        if (c == '"') r.double_quote = true;
        else if (c == '\\') r.backslash = true;
        else if (c == '\n') r.line_feed = true;
        else if (c == '\t') r.tab = true;
        else if (is_control(c)) r.other_control = true;
    }
    r.ends_single = !s.empty() && s.back() == '\'';
    return r;
}

// A basic string's body with escapes; in the multi-line form line feeds stay
// real line breaks.
std::string escaped(std::string_view s, bool keep_line_feeds) {
    std::string out;
    out.reserve(s.size() + 8);
    for (unsigned char c : s) {
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += keep_line_feeds ? "\n" : "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            // Escaping each double quote also keeps a run of three from closing the multi-line
            // form.
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (is_control(c)) out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                else out += static_cast<char>(c);
        }
    }
    return out;
}

std::string basic(std::string_view s) { return "\"" + escaped(s, false) + "\""; }

// Literal forms have no escapes, so they are chosen only when the text holds nothing they cannot
// show; basic() can show any text and is the fallback.
std::string quote(std::string_view s, StringRule rule, bool is_key) {
    const Scan sc = scan(s);
    const bool any_control = sc.line_feed || sc.tab || sc.other_control;
    switch (rule) {
        case StringRule::BasicThenLiteral: {
            if (!sc.double_quote && !sc.backslash && !any_control) return "\"" + std::string(s) + "\"";
            if (!sc.single_quote && !any_control) return "'" + std::string(s) + "'";
            // Keys must stay on one line, and control characters such as a carriage return need an
            // escape. A final single quote would run into the closing three.
            if (!is_key && sc.line_feed && !sc.other_control && !sc.triple_single && !sc.ends_single)
                return "'''\n" + std::string(s) + "'''";
            return basic(s);
        }
        case StringRule::LiteralForBackslash: {
            // With this rule a\b becomes 'a\b', and it's a\b goes between triple quotes, or as a
            // key falls through to basic().
            if (sc.backslash && !sc.other_control && !sc.triple_single && !sc.ends_single) {
                if (sc.line_feed) {
                    // TOML drops a line break right after the opening quotes, so the one added
                    // here is not part of the value, and a text that starts with a line feed keeps
                    // it.
                    if (!is_key) return "'''\n" + std::string(s) + "'''";
                } else if (sc.single_quote) {
                    if (!is_key) return "'''" + std::string(s) + "'''";
                } else {
                    return "'" + std::string(s) + "'";
                }
            }
            if (sc.line_feed && !is_key) return "\"\"\"\n" + escaped(s, true) + "\"\"\"";
            return basic(s);
        }
    }
    return basic(s);
}

// Holds the output and the error of one emit call. Once a method returns false its caller must
// stop too, as out is then unfinished.
struct Writer {
    StringRule rule;
    std::string out;
    std::string error;

    bool check_text(std::string_view s, const char* what) {
        if (is_valid_utf8(s)) return true;
        error = fmt::format("{} contains invalid UTF-8 characters", what);
        return false;
    }

    // Appends to text, which may be left half written on failure, so write_table builds each line
    // apart and adds it to out after success. top is true for the value right after a key; arrays
    // nested in it stay on one line.
    bool value_text(const Value& v, bool top, std::string& text) {
        const auto& var = v.get();
        if (auto* s = std::get_if<std::string>(&var)) {
            if (!check_text(*s, "a string")) return false;
            text += quote(*s, rule, false);
        } else if (auto* b = std::get_if<bool>(&var)) {
            text += *b ? "true" : "false";
        } else if (auto* i = std::get_if<std::int64_t>(&var)) {
            text += fmt::format("{}", *i);
        } else {
            const Array& a = std::get<Array>(var);
            if (a.empty()) {
                text += "[]";
            } else if (a.size() == 1 || !top) {
                text += "[";
                for (std::size_t k = 0; k < a.size(); ++k) {
                    if (k) text += ", ";
                    if (!value_text(a[k], false, text)) return false;
                }
                text += "]";
            } else {
                text += "[\n";
                for (const Value& e : a) {
                    text += "    ";
                    if (!value_text(e, false, text)) return false;
                    text += ",\n";
                }
                text += "]";
            }
        }
        return true;
    }

    bool key_text(std::string_view key, std::string& text) {
        if (!check_text(key, "a key")) return false;
        text += format_key(key, rule);
        return true;
    }

    std::string where(const std::string& path) const {
        return path.empty() ? std::string("at the top level") : fmt::format("in table `{}`", path);
    }

    // Every key of one table names one thing: a value, a table, or an array of tables.
    bool check_keys(const Table& t, const std::string& path) {
        std::set<std::string_view> values_and_tables;
        std::set<std::string_view> arrays;
        auto clash = [&](std::string_view k) {
            // check_keys runs before the keys are checked for UTF-8, so the message needs a
            // repaired copy.
            error = fmt::format("key `{}` is defined twice {}", lossy_utf8(k), where(path));
            return false;
        };
        for (const auto& [k, v] : t.values())
            if (!values_and_tables.insert(k).second) return clash(k);
        for (const auto& c : t.children()) {
            if (c.array_entry) {
                if (values_and_tables.contains(c.key)) return clash(c.key);
                // A repeated insert is fine here, as the entries of one array share its key.
                arrays.insert(c.key);
            } else {
                if (arrays.contains(c.key) || !values_and_tables.insert(c.key).second) return clash(c.key);
            }
        }
        return true;
    }

    void begin_block() {
        if (!out.empty()) out += "\n";
    }

    bool write_table(const Table& t, const std::string& path, bool is_root, bool is_array_entry) {
        if (!check_keys(t, path)) return false;
        // A table that holds just child tables needs no header, as [a.b] implies a. An empty table
        // gets one or it would vanish, and an array entry gets one because each [[a]] starts a new
        // element.
        const bool header = !is_root && (is_array_entry || !t.values().empty() || t.children().empty());
        if (header || (is_root && !t.values().empty())) begin_block();
        if (header) out += is_array_entry ? "[[" + path + "]]\n" : "[" + path + "]\n";
        // Values go before child tables because a key line belongs to the latest header above it.
        for (const auto& [k, v] : t.values()) {
            std::string line;
            if (!key_text(k, line)) return false;
            line += " = ";
            if (!value_text(v, true, line)) return false;
            out += line;
            out += "\n";
        }
        for (const auto& c : t.children()) {
            std::string key;
            if (!key_text(c.key, key)) return false;
            // The key is already formatted, so a dot inside it sits in quotes and is not read as a
            // separator. An empty key becomes a pair of quotes, which leaves the empty path to the
            // root alone.
            std::string child_path = path.empty() ? key : path + "." + key;
            if (!write_table(*c.table, child_path, false, c.array_entry)) return false;
        }
        return true;
    }
};

}  // namespace

Value Value::strings(const std::vector<std::string>& items) {
    Array a;
    a.reserve(items.size());
    for (const auto& s : items) a.emplace_back(s);
    return Value(std::move(a));
}

Table& Table::set(std::string key, Value value) {
    // A duplicate key is accepted here and reported by check_keys when the tree is emitted.
    values_.emplace_back(std::move(key), std::move(value));
    return *this;
}

Table& Table::table(std::string key) {
    // The child lives on the heap, so the returned reference stays valid when children_ grows.
    children_.push_back(Child{std::move(key), false, std::make_unique<Table>()});
    return *children_.back().table;
}

Table& Table::array_entry(std::string key) {
    // Each call adds one element; calls with the same key extend the same array.
    children_.push_back(Child{std::move(key), true, std::make_unique<Table>()});
    return *children_.back().table;
}

std::string quote_string(std::string_view text, StringRule rule) { return quote(text, rule, false); }

std::string format_key(std::string_view key, StringRule rule) {
    return is_bare_key(key) ? std::string(key) : quote(key, rule, true);
}

std::expected<std::string, std::string> emit(const Table& root, StringRule rule) {
    Writer w{rule, {}, {}};
    if (!w.write_table(root, "", true, false)) return std::unexpected(std::move(w.error));
    return std::move(w.out);
}

}  // namespace quarn::toml_emit
