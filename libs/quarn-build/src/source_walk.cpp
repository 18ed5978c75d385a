/*
 * Walks a main source file and the files it brings in, depth first on an explicit stack, and hands
 * each line read to a visitor. The visitor names the files a line brings in, and those are read to
 * their end before the next line of the same file. Bounds on depth, files, bytes and entries leave
 * out a file or end the walk; cut_ keeps the first one met, with the place held in at_file_ and
 * at_line_.
 */
#include "quarn_build/source_walk.hpp"

#include "quarn_build/scan.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <system_error>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

// A path that cannot be resolved, such as one to a missing file, stays as given, so the open that
// follows yields the error.
fs::path canonical_or_same(const fs::path& file) {
    std::error_code ec;
    auto canonical = fs::canonical(file, ec);
    return ec ? file : canonical;
}

// One file being read: its text, where the reading stands, and the files the
// current line brings in that are still to be entered.
struct Frame {
    fs::path file;
    fs::path reached;
    std::string text;
    std::size_t pos = 0;
    std::uint32_t line = 0;
    std::deque<fs::path> inputs;
};

constexpr std::size_t mib(std::size_t bytes) { return bytes >> 20; }

}  // namespace

void SourceWalk::stop(std::string text) {
    // After a depth cut, a later bound still ends the walk, but cut_ goes on naming the depth.
    if (!cut_) cut_ = WalkCut{std::move(text), at_file_, at_line_};
    stopped_ = true;
}

bool SourceWalk::count_entry() {
    // With max_entries 3, three calls return true; the fourth stops the walk and entries_ stays 3.
    if (entries_ >= options_.limits.max_entries) {
        if (!stopped_) stop(fmt::format("条目超过 {} 条，其后的未列出", options_.limits.max_entries));
        return false;
    }
    ++entries_;
    return true;
}

void SourceWalk::run(const fs::path& main, std::set<fs::path>& visited, const Visitor& visit) {
    const WalkLimits& limits = options_.limits;
    std::size_t files = 0;
    std::size_t bytes = 0;
    std::vector<Frame> stack;
    std::vector<fs::path> inputs;

    // Reads `reached` onto the stack unless it was entered before or a bound
    // leaves it out.
    auto enter = [&](const fs::path& reached) {
        fs::path file = canonical_or_same(reached);
        if (visited.contains(file)) return;
        // With max_depth 2, the main file enters at size 0 and its input at 1; an input of that
        // one meets 2 and is left out. It is not marked visited, so a shallower line can still
        // bring it in.
        if (stack.size() >= limits.max_depth) {
            // Only this file is left out; the walk goes on with the next.
            if (!cut_)
                cut_ = WalkCut{fmt::format("\\input 嵌套超过 {} 层，更深的文件未读: {}", limits.max_depth,
                                           path_text(reached)),
                               at_file_, at_line_};
            return;
        }
        if (files >= limits.max_files) {
            stop(fmt::format("读入的文件超过 {} 个，其余未读", limits.max_files));
            return;
        }
        // Marked before the open, so an unreadable file is tried and reported once, and files that
        // input each other do not loop.
        visited.insert(file);
        // A link as the last component is already resolved.
        auto fd = open_for_regular_read(file);
        std::expected<std::string, std::string> text = std::unexpected(std::string());
        if (!fd) {
            text = std::unexpected(std::error_code(fd.error(), std::generic_category()).message());
        } else {
            struct stat st {};
            const bool sized = ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode);
            // A file larger than kMaxSourceBytes does not end the walk here; it goes on to the
            // capped read below.
            if (sized && static_cast<std::uintmax_t>(st.st_size) <= kMaxSourceBytes &&
                bytes + static_cast<std::size_t>(st.st_size) > limits.max_total_bytes) {
                stop(fmt::format("读入的文本超过 {} MiB，其余未读", mib(limits.max_total_bytes)));
                return;
            }
            text = read_regular_fd(fd->get(), std::min(kMaxSourceBytes, limits.max_total_bytes - bytes));
        }
        if (!text) {
            if (options_.on_unreadable) options_.on_unreadable(reached, text.error());
            return;
        }
        if (!is_valid_utf8(*text)) {
            if (options_.skip_invalid_utf8) return;
            *text = lossy_utf8(*text);
        }
        ++files;
        bytes += text->size();
        stack.push_back(Frame{std::move(file), reached, std::move(*text), 0, 0, {}});
    };

    enter(main);
    while (!stack.empty() && !stopped_) {
        Frame& top = stack.back();
        // Tested before the end of the text, so inputs named on a file's last line are still
        // entered.
        if (!top.inputs.empty()) {
            fs::path next = std::move(top.inputs.front());
            top.inputs.pop_front();
            // Lines of a nested file have moved these on; a cut must name the line that brought
            // `next` in.
            at_file_ = top.file;
            at_line_ = top.line;
            enter(next);  // may grow the stack: `top` is not used after it
            continue;
        }
        if (top.pos >= top.text.size()) {
            stack.pop_back();
            continue;
        }
        const std::string_view all(top.text);
        const auto nl = all.find('\n', top.pos);
        std::string_view line = all.substr(top.pos, nl == std::string_view::npos ? std::string_view::npos : nl - top.pos);
        // For "a\r\nb" the first pass gives "a" and pos 3, the second "b" and pos 4, the size. A
        // final newline adds no empty line.
        top.pos = nl == std::string_view::npos ? all.size() : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        ++top.line;
        at_file_ = top.file;
        at_line_ = top.line;
        inputs.clear();
        visit(SourceLine{line, top.file, top.reached, top.line}, inputs);
        for (auto& input : inputs) top.inputs.push_back(std::move(input));
    }
}

}  // namespace quarn::build
