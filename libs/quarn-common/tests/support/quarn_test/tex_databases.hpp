#pragma once

// The machine's TeX file databases, for tests that run the system's TeX Live
// programs: they must leave the machine's installation as it was. A tlmgr run
// as root ends with mktexlsr over every tree it can write, and mktexlsr
// removes a tree's ls-R before it moves the new one in: an engine of another
// test that starts in that moment finds nothing of the tree (xelatex then
// fails on "[lmroman10-regular] ... not loadable", Latin Modern's OpenType
// files being listed only there).

#include "quarn_common/process.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace quarn::test_support {

// The ls-R files kpathsea reads for the trees of TEXMFDBS (as the calling
// process's environment gives it), with their modification times.
inline std::map<std::filesystem::path, std::filesystem::file_time_type> machine_file_databases() {
    quarn::proc::Command c;
    c.program = "kpsewhich";
    c.args = {"--show-path=ls-R"};
    auto r = quarn::proc::run_captured(c);
    std::map<std::filesystem::path, std::filesystem::file_time_type> out;
    if (!r || !r->status.success()) return out;
    std::string path = r->out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    for (std::size_t pos = 0; pos <= path.size();) {
        std::size_t end = path.find(':', pos);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(pos, end - pos);
        if (dir.starts_with("!!")) dir.erase(0, 2);
        std::error_code ec;
        const std::filesystem::path db = std::filesystem::path(dir) / "ls-R";
        if (const auto time = std::filesystem::last_write_time(db, ec); !dir.empty() && !ec) out.emplace(db, time);
        pos = end + 1;
    }
    return out;
}

}  // namespace quarn::test_support
