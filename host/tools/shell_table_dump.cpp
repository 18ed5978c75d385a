// Prints the table of shell operations as JSON: every operation's name,
// whether it is a test hook, and the keys and kinds of its arguments in
// declaration order (an options object with its fields). The page's platform
// wrappers are checked against this output.

#include "desktop.hpp"

#include <clocale>
#include <cstdio>

namespace {

using quarn::app::Json;
using quarn::host::ShellArgSpec;

Json args_json(std::span<const ShellArgSpec> declared) {
    Json out = Json::array();
    for (const auto& a : declared) {
        Json arg = {{"key", std::string(a.key)}, {"kind", std::string(quarn::host::kind_name(a.kind))}};
        if (!a.fields.empty()) arg["fields"] = args_json(a.fields);
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace

int main() {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Json table = Json::array();
    for (const auto& op : quarn::host::DesktopShell::shell_operations())
        table.push_back({{"name", std::string(op.name)}, {"testHook", op.test_hook}, {"args", args_json(op.args)}});
    std::puts(table.dump(2).c_str());
    return 0;
}
