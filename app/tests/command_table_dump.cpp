// Prints the command table as JSON: every command's name, the keys and kinds
// of the arguments the page sends (in declaration order) and the shape of its
// answer, with a record's keys; every event the application sends, with its
// payload's keys; and the answers the page falls back to when a call fails
// (`get_diff_config`'s). The page's typed contract is checked against this
// output.

#include "event_payloads.hpp"
#include "quarn_app/dispatch.hpp"

#include <clocale>
#include <cstdio>

namespace {

using quarn::app::ArgKind;

// The kind's name as the page writes it; null for managed state, which the
// page never sends.
const char* kind_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::String: return "String";
        case ArgKind::OptString: return "OptString";
        case ArgKind::Bool: return "Bool";
        case ArgKind::Whole64: return "Whole64";
        case ArgKind::OptWhole32: return "OptWhole32";
        case ArgKind::StringList: return "StringList";
        case ArgKind::Object: return "Object";
        case ArgKind::OptObject: return "OptObject";
        case ArgKind::ChannelRef: return "ChannelRef";
        case ArgKind::State: return nullptr;
    }
    return "unknown";
}

const char* shape_name(quarn::app::AnswerShape shape) {
    using quarn::app::AnswerShape;
    switch (shape) {
        case AnswerShape::Unchecked: return "Unchecked";
        case AnswerShape::Null: return "Null";
        case AnswerShape::Boolean: return "Boolean";
        case AnswerShape::Text: return "Text";
        case AnswerShape::Texts: return "Texts";
        case AnswerShape::Bytes: return "Bytes";
        case AnswerShape::Object: return "Object";
        case AnswerShape::Record: return "Record";
        case AnswerShape::Records: return "Records";
    }
    return "unknown";
}

// The keys of an example record, in the order its `to_json` writes them.
quarn::app::Json keys_of(quarn::app::Json (*example)()) {
    if (!example) return nullptr;
    quarn::app::Json keys = quarn::app::Json::array();
    const quarn::app::Json record = example();
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

int main() {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    quarn::app::Json table = quarn::app::Json::array();
    for (const auto& spec : quarn::app::command_table()) {
        quarn::app::Json args = quarn::app::Json::array();
        for (const auto& arg : spec.args) {
            const char* kind = kind_name(arg.kind);
            if (!kind) continue;
            args.push_back({{"key", std::string(arg.key)}, {"kind", kind}});
        }
        quarn::app::Json answer{{"shape", shape_name(spec.answer.shape)}, {"keys", keys_of(spec.answer.example)}};
        table.push_back({{"name", std::string(spec.name)}, {"args", std::move(args)}, {"answer", std::move(answer)}});
    }
    quarn::app::Json events = quarn::app::Json::array();
    for (const auto& event : quarn::app::event_table())
        events.push_back({{"name", std::string(event.name)}, {"keys", keys_of(event.example)}});
    quarn::app::App app;
    const auto* diff_config = quarn::app::find_command("get_diff_config");
    if (!diff_config || !diff_config->sync) return 1;
    auto defaults = diff_config->sync(app, quarn::app::Args("get_diff_config", diff_config->args,
                                                             quarn::app::Json::object(), app));
    if (!defaults) return 1;
    quarn::app::Json out{{"commands", std::move(table)},
                         {"events", std::move(events)},
                         {"defaults", {{"get_diff_config", *defaults}}}};
    std::puts(out.dump(2).c_str());
    return 0;
}
