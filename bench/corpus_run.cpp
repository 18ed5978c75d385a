// The corpus run (`make corpus`): every document of a corpus of real LaTeX
// documents (../shared/corpus, each a source tree, earlier versions of its
// files and a README that says how each one is built) is compared with each
// of its real earlier versions and with generated old versions (many edits
// spread over it), and every answer is built with the document's engine and
// held against the new version by the print oracle: the same pages, words,
// fonts and places, no new error or open group in the log, and every
// generated change shown. One row per document: answers made, answers that
// differ, the first difference with its place, and the time taken.
//
// The documents are read where they are and built in copies under --out; a
// differing answer's folder is kept there (old.tex, new.tex, marked.tex, its
// log and faults.txt), the others are removed.

#include "book_revision.hpp"
#include "corpus_revision.hpp"
#include "print_oracle.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_tex_preprocess/definitions.hpp"
#include "quarn_worddiff/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace quarn;

namespace {

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string, and
// callers treat the two differently. Binary mode keeps the bytes as they are, since edits are
// later found by byte offset.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Document {
    std::string id;
    std::string engine;  // pdflatex, xelatex or lualatex
    std::string main;    // the main file, relative to tree/
};

// The corpus README's build table: "| id | `latexmk -pdf main.tex ...` |".
std::vector<Document> documents_of(const std::string& readme) {
    // A row "| abc | `latexmk -pdf main.tex` |" has bar = 5, so the id is the 3 characters from 2
    // and the command starts at 5 + 4 = 9, just past the backtick. Rows without a backtick after
    // the second bar, such as the table's head, are passed over.
    std::vector<Document> out;
    for (const auto line : worddiff::oracle::lines_of(readme)) {
        if (!line.starts_with("| ")) continue;
        const auto bar = line.find(" | `", 2);
        if (bar == std::string_view::npos) continue;
        const auto id = line.substr(2, bar - 2);
        const auto command = line.substr(bar + 4, line.find('`', bar + 4) - bar - 4);
        if (!command.starts_with("latexmk ")) continue;
        // pdflatex stands unless a flag says otherwise; the two tests below run in turn, so
        // -lualatex wins if both flags are there.
        Document d{std::string(id), "pdflatex", ""};
        if (command.find("-xelatex") != std::string_view::npos) d.engine = "xelatex";
        if (command.find("-lualatex") != std::string_view::npos) d.engine = "lualatex";
        std::istringstream words{std::string(command)};
        for (std::string w; words >> w;) {
            // The first word ending in .tex is taken as the main file, and a row whose command
            // names none is dropped.
            if (w.ends_with(".tex")) {
                d.main = w;
                break;
            }
        }
        if (!d.main.empty()) out.push_back(std::move(d));
    }
    return out;
}

// The document with the files it reads by \input and \include put in, each
// read from `overlay` (an earlier version's files) before `tree`.
class Flattener {
public:
    Flattener(fs::path tree, std::map<std::string, std::string> overlay) : tree_(std::move(tree)), overlay_(std::move(overlay)) {}

    // Gives nullopt when the file is found in neither place, which expand_line uses to try the
    // next name. Text at depth 9 is returned with its own commands unexpanded, so a file that
    // reads itself cannot recurse for ever.
    std::optional<std::string> file(const std::string& name, int depth = 0) {
        auto text = read(name);
        if (!text || depth > 8) return text;
        std::string out;
        for (const auto line : worddiff::oracle::lines_of(*text)) {
            out += expand_line(line, depth);
            out += '\n';
        }
        // The loop ends each line with a newline, so the last one is taken off again when the file
        // itself did not end with one.
        if (!text->ends_with('\n') && !out.empty()) out.pop_back();
        return out;
    }

private:
    // The overlay is keyed by path relative to the revision's folder, with forward slashes, so a
    // name must be in that same form to be found there. A file the revision does not hold comes
    // from the tree.
    std::optional<std::string> read(const std::string& name) {
        if (const auto it = overlay_.find(name); it != overlay_.end()) return it->second;
        if (!fs::is_regular_file(tree_ / name)) return std::nullopt;
        return read_text(tree_ / name);
    }

    std::string expand_line(std::string_view line, int depth) {
        std::string out;
        // cursor is the first character of the line not yet copied to out. Text is copied only
        // when a command is replaced, and the tail after the loop, so a command that is passed
        // over stays in the output as written.
        std::size_t cursor = 0;
        const auto comment = fixture::comment_start(line);
        for (std::size_t at = line.find('\\'); at != std::string_view::npos && at < comment; at = line.find('\\', at + 1)) {
            const auto rest = line.substr(at);
            const bool include = rest.starts_with("\\include{");
            if (!include && !rest.starts_with("\\input{")) continue;
            // 9 and 7 are the lengths of "\include{" and "\input{", so open is the first character
            // of the name.
            const auto open = at + (include ? 9 : 7);
            const auto close = line.find('}', open);
            // The closing brace must stand on the same line and before any comment; otherwise the
            // rest of the line is kept as written.
            if (close == std::string_view::npos || close > comment) break;
            auto name = std::string(line.substr(open, close - open));
            while (!name.empty() && name.back() == ' ') name.pop_back();
            // "./chap/one.tex" becomes "chap/one.tex", the form of the overlay's keys; with the
            // prefix left on, an earlier version's file would be missed and the tree's file taken
            // instead.
            if (name.starts_with("./")) name.erase(0, 2);
            // As TeX looks for it: with ".tex" added, then as it is written.
            auto content = fs::path(name).extension() == ".tex" ? file(name, depth + 1) : file(name + ".tex", depth + 1);
            // "chap/one" is tried as chap/one.tex and then as chap/one. A name with another
            // extension, such as "fig.tikz", is tried only as fig.tikz.tex, and if that is missing
            // the command is left for TeX to carry out.
            if (!content && fs::path(name).extension().empty()) content = file(name, depth + 1);
            if (!content) continue;
            // If the newline stayed and nothing followed the command on its line, the output would
            // gain an empty line, which TeX reads as the end of a paragraph.
            if (content->ends_with('\n')) content->pop_back();
            out += line.substr(cursor, at - cursor);
            // \include starts a new page before and after its file, so both breaks are written
            // out. The space after the last \clearpage keeps following letters from joining the
            // command's name.
            out += include ? "\\clearpage\n" + *content + "\n\\clearpage " : *content;
            cursor = close + 1;
            // The search goes on after the closing brace, so text just put in is not scanned again
            // here; file() has already expanded it one level deeper.
            at = close;
        }
        out += line.substr(cursor);
        return out;
    }

    fs::path tree_;
    std::map<std::string, std::string> overlay_;
};

// The files of a folder by their path relative to it.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        // generic_string gives forward slashes, as names in \input have them. A file that cannot
        // be read is left out of the map, so the Flattener falls back to the tree's copy.
        if (auto text = read_text(e.path())) out[fs::relative(e.path(), dir).generic_string()] = std::move(*text);
    }
    return out;
}

// True only if the program could be run and ended with success. run_tools ignores the result,
// because a TeX engine also reports failure for errors in the log after which it still made a PDF.
bool run(const fs::path& dir, const std::string& program, std::vector<std::string> args) {
    proc::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.cwd = dir;
    // Home and the TeX cache lie in the build folder itself, so builds running side by side do not
    // share font caches or settings.
    cmd.env = {{"HOME", dir.string()}, {"TEXMFVAR", (dir / "texmf-var").string()}};
    cmd.time_limit = std::chrono::minutes(5);
    const auto r = proc::run_captured(cmd);
    return r && r->status.success();
}

// One engine run, then the bibliography, index, glossary and nomenclature
// tools the run asks for, as latexmk does it.
void run_tools(const fs::path& dir, const std::string& engine, const std::string& stem) {
    // This run comes first because it writes the .aux, .bcf, .idx and similar files by which the
    // steps below decide which tools to call. The runs that read the tools' results are left to
    // the oracle's print.
    run(dir, engine, {"-interaction=nonstopmode", "-no-shell-escape", stem + ".tex"});
    // biblatex writes a .bcf file when biber is its backend; the .aux file is searched for
    // \bibdata only when there is none, so at most one of the two tools runs.
    if (fs::exists(dir / (stem + ".bcf"))) {
        run(dir, "biber", {stem});
    } else if (read_text(dir / (stem + ".aux")).value_or("").find("\\bibdata") != std::string::npos) {
        run(dir, "bibtex", {stem});
    }
    if (fs::exists(dir / (stem + ".idx"))) run(dir, "makeindex", {stem + ".idx"});
    if (fs::exists(dir / (stem + ".glo")) || fs::exists(dir / (stem + ".acn"))) run(dir, "makeglossaries", {stem});
    if (fs::exists(dir / (stem + ".nlo"))) {
        run(dir, "makeindex", {"-s", "nomencl.ist", "-o", stem + ".nls", stem + ".nlo"});
    }
}

// One comparison of an old version with the document. Name, old text and edits are set before the
// threads start; faults, made and seconds are filled in by check(), on the one thread that took
// this answer.
struct Answer {
    std::string name;  // "rev-<commit>" or "gen-<seed>"
    std::string old_text;
    std::vector<corpus::Edit> edits;  // generated ones only
    std::vector<std::string> faults;
    // Stays false when the word diff gives no answer; faults then holds the reason.
    bool made = false;
    double seconds = 0;
};

struct Row {
    std::string id;
    // An answer that could not be made counts as differing but not as made, so differing can be
    // greater than made.
    std::size_t made = 0, differing = 0;
    std::string first;
    double seconds = 0;
    // Says why a document was given up early, or that the new version's own log already has
    // errors.
    std::string note;
};

// The stretch with up to 30 bytes on each side, on one line: 100 to 105 in a long text gives bytes
// 70 up to 135. The test on from keeps the unsigned subtraction from wrapping near the start.
std::string snippet(std::string_view text, std::size_t from, std::size_t to) {
    const auto a = from < 30 ? 0 : from - 30;
    auto s = std::string(text.substr(a, std::min<std::size_t>(to + 30, text.size()) - a));
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// The generated changes of the new version that the answer shows nowhere.
std::vector<std::string> unshown(const Answer& a, std::string_view new_text, std::string_view answer) {
    std::vector<std::string> out;
    // Real earlier versions carry no list of edits, so for them only the oracle's comparison of
    // the printed pages counts.
    if (a.edits.empty()) return out;
    // Stripped once, as each edit is looked up in the same unmarked text.
    const auto u = fixture::strip_marks(answer);
    for (const auto& e : a.edits) {
        const auto mid = new_text.substr(e.new_from, e.new_to - e.new_from);
        if (mid.find_first_not_of(" \t\n") == std::string_view::npos) continue;  // nothing of it is in the new version
        if (worddiff::oracle::change_shows(answer, u, a.old_text, new_text, {e.old_from, e.old_to}, {e.new_from, e.new_to})) continue;
        out.push_back(fmt::format("{}: {} at line {}: new «{}», old «{}»", worddiff::oracle::kChangeShowsNowhere, e.kind,
                                  e.line, snippet(new_text, e.new_from, e.new_to),
                                  snippet(a.old_text, e.old_from, e.old_to)));
    }
    return out;
}

struct Options {
    fs::path corpus;
    fs::path out;
    std::size_t jobs = 4;
    std::size_t generated = 20;
    std::size_t edits = 0;  // per generated version; 0: by the document's length
    // Empty means every document of the README's table.
    std::set<std::string> only;
    std::set<std::string> without;  // groups of generated edits left out
};

// Runs one document. run_all() builds the new version once as the measure, collects all old
// versions, and only then starts the threads; from there on the shared members are only read, and
// each thread changes just the Answer it took.
class DocumentRun {
public:
    DocumentRun(const Options& o, Document d) : o_(o), d_(std::move(d)) {}

    Row go() {
        const auto started = std::chrono::steady_clock::now();
        auto row = run_all();
        row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return row;
    }

private:
    Row run_all() {
        Row row{d_.id, 0, 0, "", 0, ""};
        const auto tree = o_.corpus / d_.id / "tree";
        work_ = o_.out / d_.id;
        fs::remove_all(work_);
        fs::create_directories(work_ / "base");
        // Every build works in this copy or in a copy of it, so the engines write their files
        // outside the corpus tree.
        fs::copy(tree, work_ / "base", fs::copy_options::recursive);
        auto new_text = Flattener(tree, {}).file(d_.main);
        if (!new_text) {
            row.note = "the main file cannot be read";
            return row;
        }
        new_text_ = std::move(*new_text);
        // The flattened text goes to the top of the copied tree, where relative paths to pictures,
        // classes and packages still lead to their files.
        write_text(work_ / "base" / "new.tex", new_text_);
        run_tools(work_ / "base", d_.engine, "new");
        // Measured once and held against every answer, so it must be complete before the first
        // check().
        want_ = worddiff::oracle::print(d_.engine, work_ / "base", "new.tex");
        if (!want_.pdf) {
            row.note = "the new version gives no PDF";
            return row;
        }
        // Errors of the document itself do not end the run; they are noted so that the row can be
        // read with them in mind.
        if (!want_.errors.empty()) row.note = fmt::format("the new version's log has {} errors", want_.errors.size());
        const auto begin = new_text_.find("\\begin{document}");
        // Without \begin{document} the whole text is searched for definitions.
        const auto preamble = new_text_.substr(0, begin == std::string::npos ? new_text_.size() : begin);
        local_ = worddiff::LocalDefinitions{
            tex_preprocess::local_definition_texts(preamble, [&](const std::string& name) { return read_text(tree / name); }),
            {}};
        // Both sides get the same definitions, taken from the new version's preamble and the tree,
        // for earlier versions as well.
        local_.new_side = local_.old_side;

        // Real earlier versions, oldest last as the README lists them.
        if (fs::is_directory(o_.corpus / d_.id / "revisions")) {
            for (const auto& e : fs::directory_iterator(o_.corpus / d_.id / "revisions")) {
                if (!e.is_directory()) continue;
                // The revision's files are laid over the tree, so its folder may hold just some of
                // the document's files.
                auto old = Flattener(tree, files_under(e.path())).file(d_.main);
                if (!old || *old == new_text_) continue;  // no change that reaches the document
                answers_.push_back(Answer{"rev-" + e.path().filename().string(), std::move(*old), {}, {}});
            }
        }
        // A directory is listed in no fixed order; sorting makes the report and the choice of the
        // first difference the same from run to run. The generated versions are added after this
        // and so come last.
        std::sort(answers_.begin(), answers_.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        const auto lines = static_cast<std::size_t>(std::count(new_text_.begin(), new_text_.end(), '\n'));
        // One edit for 60 lines, held between 12 and 40: 1200 lines give 20, 300 lines give 12
        // instead of 5, and 6000 give 40 instead of 100.
        const auto edits = o_.edits ? o_.edits : std::clamp<std::size_t>(lines / 60, 12, 40);
        for (std::uint32_t seed = 1; seed <= o_.generated; ++seed) {
            // The seeds are fixed, so the same document gets the same seeds in each run: gen-03 is
            // made with 3 * 7919 = 23757. The edits' offsets refer to new_text_, which must not
            // change after this.
            auto rev = corpus::revise_document(new_text_, local_.new_side, seed * 7919u, edits, o_.without);
            if (rev.edits.empty()) continue;
            answers_.push_back(Answer{fmt::format("gen-{:02}", seed), std::move(rev.old_text), std::move(rev.edits), {}});
        }

        std::atomic<std::size_t> next{0};
        std::vector<std::thread> pool;
        for (std::size_t j = 0; j < o_.jobs; ++j) {
            pool.emplace_back([&] {
                // The atomic counter hands each index to one thread only, so the answers need no
                // lock. answers_ must not grow or be reordered while the threads run, as check()
                // holds a reference into it.
                for (std::size_t i = next++; i < answers_.size(); i = next++) check(answers_[i]);
            });
        }
        // All threads must have ended before the faults are read below.
        for (auto& t : pool) t.join();

        for (const auto& a : answers_) {
            row.made += a.made ? 1 : 0;
            if (a.faults.empty()) continue;
            ++row.differing;
            // The first in the order of answers_, not the first to finish.
            if (row.first.empty()) row.first = a.name + ": " + a.faults.front();
        }
        write_report(row);
        return row;
    }

    void check(Answer& a) {
        const auto started = std::chrono::steady_clock::now();
        const auto answer = worddiff::run_word_diff(true, false, a.old_text, new_text_, {}, local_);
        const auto dir = work_ / a.name;
        // The folder must be gone before the copy below, which would otherwise meet files already
        // there.
        fs::remove_all(dir);
        if (!answer) {
            a.faults.push_back("no answer: " + answer.error().text());
        } else {
            a.made = true;
            // The copy brings new.tex and what its build left behind. The answer is built under
            // the name marked, so its .aux and index files are apart from those of new.
            fs::copy(work_ / "base", dir, fs::copy_options::recursive);
            write_text(dir / "marked.tex", *answer);
            // Built exactly as the new version was: the tools, then the oracle's runs.
            run_tools(dir, d_.engine, "marked");
            a.faults = worddiff::oracle::differences(want_, worddiff::oracle::print(d_.engine, dir, "marked.tex"));
            // These come after the oracle's differences, so a difference in print is the one shown
            // first in the console and the table.
            for (auto& f : unshown(a, new_text_, *answer)) a.faults.push_back(std::move(f));
        }
        a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        {
            // Held for the output alone, so that lines of different threads do not mix; the builds
            // run outside it.
            const std::lock_guard lock(print_mutex_);
            std::cout << fmt::format("  {} {}: {} ({:.0f} s)\n", d_.id, a.name,
                                     a.faults.empty() ? "prints the new version" : a.faults.front(), a.seconds)
                      << std::flush;
        }
        if (a.faults.empty()) {
            fs::remove_all(dir);
            return;
        }
        // What a reader needs to see the fault again: both versions, the
        // answer (already there) and the faults; the rest of the copy stays
        // so that it builds.
        fs::create_directories(dir);
        write_text(dir / "old.tex", a.old_text);
        // A made answer has new.tex from the copy of base; when there was no answer, the folder
        // was only just created and needs it written.
        if (!fs::exists(dir / "new.tex")) write_text(dir / "new.tex", new_text_);
        std::string text = worddiff::oracle::describe(a.faults);
        write_text(dir / "faults.txt", text);
        std::string edits;
        for (const auto& e : a.edits) {
            // The offsets new_from and new_to count in the new text, old_from and old_to in this
            // answer's old text; mixing the two would cut out unrelated words.
            edits += fmt::format("line {}: {}: new «{}», old «{}»\n", e.line, e.kind,
                                 new_text_.substr(e.new_from, e.new_to - e.new_from),
                                 std::string_view(a.old_text).substr(e.old_from, e.old_to - e.old_from));
        }
        if (!edits.empty()) write_text(dir / "edits.txt", edits);
    }

    // Called after the threads have been joined. It lists passing answers too, although their
    // folders have been removed by then.
    void write_report(const Row& row) {
        std::string text = fmt::format("# {} ({}, {})\n\n{} answers made, {} differ.\n\n", d_.id, d_.engine, d_.main,
                                       row.made, row.differing);
        for (const auto& a : answers_) {
            text += fmt::format("## {} ({} edits): {}\n", a.name, a.edits.size(), a.faults.empty() ? "passes" : "differs");
            text += worddiff::oracle::describe(a.faults) + "\n";
        }
        write_text(work_ / "report.md", text);
    }

    // A reference: the options must outlive the run and stay unchanged while its threads read
    // them.
    const Options& o_;
    Document d_;
    fs::path work_;
    std::string new_text_;
    worddiff::oracle::Printed want_;
    worddiff::LocalDefinitions local_;
    std::vector<Answer> answers_;
    std::mutex print_mutex_;
};

std::string cell(std::string s, std::size_t width) {
    // A bar would end the table cell and a newline the row.
    std::replace(s.begin(), s.end(), '|', '/');
    std::replace(s.begin(), s.end(), '\n', ' ');
    if (s.size() > width) {
        // The cut counts bytes and may fall inside a UTF-8 character. The loop takes off trailing
        // continuation bytes and the next line the lead byte: of a three-byte character cut after
        // two, both go. A whole multi-byte character at the very end goes as well.
        s.resize(width);
        while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();  // whole characters
        if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
        s += "…";
    }
    return s;
}

}  // namespace

// `--answer OLD NEW [ENGINE]`: the answer for two files; with an engine, the
// oracle's verdict on it instead (built in a folder of its own, with the
// files beside NEW that are no .tex files), for a reproducer cut from a
// differing answer.
int answer_for(int argc, char** argv) {
    // main() has made sure that both arguments are there. The exit status is 2 for an unreadable
    // file, 1 for no answer, a new version that does not build or a fault, and 0 otherwise.
    const auto old_text = read_text(argv[2]);
    const auto new_text = read_text(argv[3]);
    if (!old_text || !new_text) {
        std::cerr << "cannot read " << argv[2] << " or " << argv[3] << "\n";
        return 2;
    }
    // The class and package files beside the new version count as its own.
    const auto beside = fs::absolute(argv[3]).parent_path();
    const auto begin = new_text->find("\\begin{document}");
    auto local = tex_preprocess::local_definition_texts(
        std::string_view(*new_text).substr(0, begin == std::string::npos ? new_text->size() : begin),
        [&](const std::string& name) { return read_text(beside / name); });
    // As in the corpus run, one set of definitions serves both sides.
    const auto answer = worddiff::run_word_diff(true, false, *old_text, *new_text, {}, {local, local});
    if (!answer) {
        std::cerr << "no answer: " << answer.error().text() << "\n";
        return 1;
    }
    if (argc < 5) {
        std::cout << *answer;
        return 0;
    }
    // mkdtemp writes the folder's name over the X's, so this must be a writable array and not a
    // string literal.
    char dir_template[] = "/tmp/quarn-corpus-answer-XXXXXX";
    const fs::path dir = ::mkdtemp(dir_template);
    for (const auto& e : fs::directory_iterator(beside)) {
        // Only files directly beside the new version are copied, not those in subfolders, so a
        // reproducer must keep its pictures and styles there.
        if (e.is_regular_file() && e.path().extension() != ".tex") fs::copy_file(e.path(), dir / e.path().filename());
    }
    const auto verdict = worddiff::oracle::check_answer(argv[4], dir, *new_text, *answer);
    fs::remove_all(dir);
    // Without a build of the new version there is nothing to hold the answer against, so this is
    // told before any faults.
    if (!verdict.new_builds) {
        std::cout << "the new version does not build by itself\n";
        return 1;
    }
    std::cout << (verdict.faults.empty() ? "prints the new version\n" : worddiff::oracle::describe(verdict.faults));
    return verdict.faults.empty() ? 0 : 1;
}

int main(int argc, char** argv) {
    // Taken before the options are read. With fewer than two files after it, --answer falls
    // through to the loop and ends in the usage text.
    if (argc >= 4 && std::string_view(argv[1]) == "--answer") return answer_for(argc, argv);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not read it as an option; an option at the end
        // of the line stops the program with status 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--corpus") {
            o.corpus = value();
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--jobs") {
            // Held between 1 and 4; a value that is no number reads as 0 and so gives one thread.
            o.jobs = std::clamp<std::size_t>(std::strtoul(value().c_str(), nullptr, 10), 1, 4);
        } else if (a == "--generated") {
            // 0 leaves out the generated versions, so that only the real earlier ones are
            // compared.
            o.generated = std::strtoul(value().c_str(), nullptr, 10);
        } else if (a == "--edits") {
            o.edits = std::strtoul(value().c_str(), nullptr, 10);
        } else if (a == "--only") {
            o.only.insert(value());
        } else if (a == "--without") {
            o.without.insert(value());
        } else {
            std::cerr << "usage: quarn_corpus_run --corpus DIR --out DIR [--jobs N] [--generated N] [--edits N] [--only ID]... [--without EDITS]...\n"
                         "       quarn_corpus_run --answer OLD NEW [ENGINE]\n";
            return 2;
        }
    }
    const auto readme = read_text(o.corpus / "README.md");
    // A missing corpus counts as success, so the target can run on a machine that does not have
    // it.
    if (o.corpus.empty() || !readme) {
        std::cout << "corpus run: no corpus at " << o.corpus << " (its README.md is missing); nothing to compare\n";
        return 0;
    }
    if (o.out.empty()) o.out = fs::temp_directory_path() / "quarn-corpus";
    fs::create_directories(o.out);
    // canonical needs an existing path, so the folder is created first. It resolves links and
    // "..", so that the test below compares real places.
    o.out = fs::canonical(o.out);
    o.corpus = fs::canonical(o.corpus);
    // The added slash keeps a neighbour such as /data/corpus-out from counting as inside
    // /data/corpus.
    if (o.out.string().starts_with(o.corpus.string() + "/")) {
        std::cerr << "corpus run: the output folder lies inside the corpus, which is never written\n";
        return 2;
    }

    std::vector<Row> rows;
    const auto started = std::chrono::steady_clock::now();
    for (auto& d : documents_of(*readme)) {
        if (!o.only.empty() && !o.only.contains(d.id)) continue;
        if (!fs::is_directory(o.corpus / d.id / "tree")) {
            std::cout << d.id << ": no tree/ in the corpus, skipped\n";
            continue;
        }
        std::cout << d.id << " (" << d.engine << ", " << d.main << ")\n" << std::flush;
        // Documents run one after another; only the answers within one document share the threads.
        // The run's texts are freed at the end of this statement, and just the row is kept.
        rows.push_back(DocumentRun(o, d).go());
        const auto& r = rows.back();
        std::cout << fmt::format("{}: {} answers made, {} differ, {:.0f} s{}\n", r.id, r.made, r.differing, r.seconds,
                                 r.note.empty() ? "" : " (" + r.note + ")")
                  << std::flush;
    }
    const auto total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::string table = "| document | answers made | differing | first difference | time |\n|---|---|---|---|---|\n";
    std::size_t made = 0, differing = 0;
    for (const auto& r : rows) {
        made += r.made;
        differing += r.differing;
        // The first difference quotes document text, so it goes through cell(), which keeps it to
        // one table cell of about 300 bytes.
        table += fmt::format("| {} | {} | {} | {} | {:.0f} s |\n", r.id + (r.note.empty() ? "" : " (" + r.note + ")"),
                             r.made, r.differing, r.first.empty() ? "—" : cell(r.first, 300), r.seconds);
    }
    table += fmt::format("| all | {} | {} | | {:.0f} s |\n", made, differing, total);
    std::cout << "\n" << table;
    write_text(o.out / "table.md", table);
    std::cout << "\nEach document's report and the folders of differing answers: " << o.out.string() << "\n";
    // The status tells a calling make whether any answer differed.
    return differing == 0 ? 0 : 1;
}
