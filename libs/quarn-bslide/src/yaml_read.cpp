/*
 * Reads the headmatter and the slide frontmatter from YAML text into records of optional strings.
 * Both readers take the same path: load_mapping checks that the text is one document holding a
 * mapping, Record::of collects its entries and refuses repeated keys, and then the named keys are
 * fetched one by one. The first failure is returned as a message, with its position where yaml-cpp
 * gives one. yaml-cpp exceptions are caught in load_mapping, so callers see bad syntax as an error
 * value.
 */
#include "yaml_read.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <exception>
#include <set>
#include <sstream>
#include <vector>

namespace quarn::bslide::detail {

namespace {

using Fail = std::unexpected<std::string>;

std::string where(const YAML::Mark& m) {
    if (m.is_null() || m.line < 0) return {};
    return fmt::format(" at line {} column {}", m.line + 1, m.column + 1);
}

const char* kind_name(const YAML::Node& n) {
    switch (n.Type()) {
        case YAML::NodeType::Sequence: return "a sequence";
        case YAML::NodeType::Map: return "a mapping";
        case YAML::NodeType::Scalar: return "a string";
        case YAML::NodeType::Null: return "null";
        default: return "nothing";
    }
}

// A value tagged !!null may still be a scalar node, so the tag is tested beside the node type.
bool is_null(const YAML::Node& n) {
    return !n.IsDefined() || n.IsNull() ||
           (n.IsScalar() && n.Tag() == "tag:yaml.org,2002:null");
}

// Events of a document that is only being counted.
class Discard final : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// Exactly one document holding a mapping.
//
// Documents are counted with a bounded number of parser steps rather than with
// YAML::LoadAll: on some malformed input (a stray "," at the top level, which
// slide text can easily start with) the parser stops consuming tokens and
// reports an empty document on every call, so LoadAll never returns and
// allocates without end.
std::expected<YAML::Node, std::string> load_mapping(std::string_view text,
                                                    std::size_t lines_before) {
    // Blank lines in front move the reader's marks to the deck's lines.
    std::string input(lines_before, '\n');
    input += text;
    YAML::Node doc;
    try {
        std::istringstream stream(input);
        YAML::Parser parser(stream);
        Discard events;
        // Stopping at two is enough to tell none, one and several apart.
        int docs = 0;
        while (docs < 2 && parser.HandleNextDocument(events)) ++docs;
        if (docs == 0) return Fail("no YAML document");
        if (docs > 1) return Fail("more than one YAML document");
        // Counting has used up the stream and kept no nodes, so the text is parsed a second time
        // from the string.
        doc = YAML::Load(input);
    } catch (const YAML::Exception& e) {
        // e.msg is the bare message; where() adds the position in the form the other messages use.
        return Fail(e.msg + where(e.mark));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    if (!doc.IsMap())
        return Fail(fmt::format("invalid type: {}, expected a mapping{}", kind_name(doc),
                                where(doc.Mark())));
    return doc;
}

// The entries of one record mapping, refusing a key given twice.
class Record {
public:
    static std::expected<Record, std::string> of(const YAML::Node& map) {
        Record r;
        std::set<std::string> seen;
        // Entries are taken by value: yaml-cpp's iterators hand out a
        // temporary pair, so a reference into it would dangle.
        for (const auto entry : map) {
            const YAML::Node key = entry.first;
            if (!key.IsScalar()) continue;  // never one of the named keys
            // Keys are compared by their text, so a and "a" are the same key. A repeated key is
            // refused even when nobody asks for it by name.
            if (!seen.insert(key.Scalar()).second)
                return Fail(fmt::format("duplicate key '{}'{}", key.Scalar(), where(key.Mark())));
            // A YAML::Node is a handle that shares the document's memory, so the entries stay
            // usable after the root node is gone.
            r.entries_.emplace_back(key.Scalar(), entry.second);
        }
        return r;
    }

    // Keys are unique by now, so the first match is the only one. A null value gives the same
    // answer as a missing key.
    std::optional<YAML::Node> get(std::string_view name) const {
        for (const auto& [k, v] : entries_)
            if (k == name && !is_null(v)) return v;
        return std::nullopt;
    }

    std::expected<std::optional<std::string>, std::string> text(std::string_view name) const {
        auto v = get(name);
        // This is a success holding an empty optional, not an error: the key is absent.
        if (!v) return std::nullopt;
        if (!v->IsScalar())
            return Fail(fmt::format("{}: invalid type: {}, expected a string{}", name,
                                    kind_name(*v), where(v->Mark())));
        // Scalars are not converted: `title: 42` gives "42" and `title: true` gives "true".
        return v->Scalar();
    }

private:
    std::vector<std::pair<std::string, YAML::Node>> entries_;
};

// Returns from the function that uses it when the value is not a scalar, so that function must
// return an expected with a string error. The do/while makes the macro one statement.
#define QUARN_TRY_TEXT(dest, rec, name)        \
    do {                                       \
        auto r_ = (rec).text(name);            \
        if (!r_) return Fail(std::move(r_.error())); \
        (dest) = std::move(*r_);               \
    } while (0)

// Gives an empty optional for no align, a text for a scalar and a map for a mapping; a sequence or
// a malformed entry is an error.
std::expected<std::optional<AlignSpec>, std::string> read_align(const Record& rec) {
    std::optional<AlignSpec> out;
    auto v = rec.get("align");
    if (!v) return out;
    // Built up front because two checks below share it; the position is that of the whole align
    // value, not of the bad entry.
    const std::string mismatch =
        "data did not match any variant of untagged enum AlignSpec" + where(v->Mark());
    if (v->IsScalar()) {
        // An empty text is kept here, as is an empty map below; read_slide drops both.
        out.emplace().value = v->Scalar();
        return out;
    }
    if (!v->IsMap()) return Fail(mismatch);
    std::map<std::string, std::string> modes;
    for (const auto entry : *v) {
        const YAML::Node key = entry.first;
        const YAML::Node mode = entry.second;
        // A null mode fails the whole align, unlike a null value of a named key, which counts as
        // absent.
        if (!key.IsScalar() || !mode.IsScalar() || is_null(mode)) return Fail(mismatch);
        if (!modes.emplace(key.Scalar(), mode.Scalar()).second)
            return Fail(fmt::format("duplicate key '{}'{}", key.Scalar(), where(key.Mark())));
    }
    out.emplace().value = std::move(modes);
    return out;
}

}  // namespace

std::expected<HeadmatterYaml, std::string> read_headmatter(std::string_view text,
                                                           std::size_t lines_before) {
    auto doc = load_mapping(text, lines_before);
    if (!doc) return Fail(std::move(doc.error()));
    auto rec = Record::of(*doc);
    if (!rec) return Fail(std::move(rec.error()));
    HeadmatterYaml h;
    QUARN_TRY_TEXT(h.template_, *rec, "template");
    QUARN_TRY_TEXT(h.title, *rec, "title");
    QUARN_TRY_TEXT(h.subtitle, *rec, "subtitle");
    QUARN_TRY_TEXT(h.author, *rec, "author");
    QUARN_TRY_TEXT(h.institute, *rec, "institute");
    QUARN_TRY_TEXT(h.date, *rec, "date");
    QUARN_TRY_TEXT(h.aspect_ratio, *rec, "aspectRatio");
    // A missing or null theme leaves h.theme empty, whereas `theme: {}` sets it with no colors or
    // font.
    if (auto theme = rec->get("theme")) {
        if (!theme->IsMap())
            return Fail(fmt::format("theme: invalid type: {}, expected a mapping{}",
                                    kind_name(*theme), where(theme->Mark())));
        // The theme gets a Record of its own, so duplicates are judged within it and not against
        // the outer keys.
        auto trec = Record::of(*theme);
        if (!trec) return Fail(std::move(trec.error()));
        ThemeConfigYaml t;
        QUARN_TRY_TEXT(t.primary_color, *trec, "primaryColor");
        QUARN_TRY_TEXT(t.accent_color, *trec, "accentColor");
        QUARN_TRY_TEXT(t.font_family, *trec, "fontFamily");
        h.theme = std::move(t);
    }
    return h;
}

std::expected<SlideFrontmatterYaml, std::string> read_frontmatter(std::string_view text,
                                                                  std::size_t lines_before) {
    auto doc = load_mapping(text, lines_before);
    if (!doc) return Fail(std::move(doc.error()));
    auto rec = Record::of(*doc);
    if (!rec) return Fail(std::move(rec.error()));
    SlideFrontmatterYaml f;
    QUARN_TRY_TEXT(f.layout, *rec, "layout");
    QUARN_TRY_TEXT(f.title, *rec, "title");
    QUARN_TRY_TEXT(f.class_, *rec, "class");
    QUARN_TRY_TEXT(f.background, *rec, "background");
    QUARN_TRY_TEXT(f.image_width, *rec, "imageWidth");
    // read_align has a result type of its own, so the text macro does not fit and its error is
    // passed on by hand.
    auto align = read_align(*rec);
    if (!align) return Fail(std::move(align.error()));
    f.align = std::move(*align);
    return f;
}

}  // namespace quarn::bslide::detail
