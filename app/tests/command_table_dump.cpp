// Prints the command table as JSON: every command's name and the keys and
// kinds of the arguments the page sends, in declaration order. The page's
// typed command map is checked against this output.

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
        table.push_back({{"name", std::string(spec.name)}, {"args", std::move(args)}});
    }
    std::puts(table.dump(2).c_str());
    return 0;
}
