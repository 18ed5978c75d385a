// Every command that takes a project, run on projects built to hurt the
// program that opens them: each shape of the table below against each
// command, in a child process of its own (`quarn-studio --invoke`, or the
// file watcher in a forked child) under a memory limit and a time limit. The
// child must end by itself, within its memory bound, with an answer or a
// clear error, and nothing beside the project (the victim folder) may be
// written or run. A new reader of project input or a new program the build
// runs adds its shape here.

#include "quarn_test/temp_dir.hpp"
#include "watch.hpp"

#include "quarn_common/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using TempDir = quarn::test_support::TempDir;
using namespace std::chrono_literals;

// The address space each child may take, and the resident memory it may
// reach (the engines and programs it waits for included).
constexpr rlim_t kAddressSpace = rlim_t{3} << 30;
constexpr long kMaxResidentKiB = 256 * 1024;
// The longest a command may take on any shape.
constexpr auto kCommandTime = 45s;

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program to its end with no shell between; true when it exited with 0.
bool run(const fs::path& cwd, std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool git(const fs::path& repo, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=T", "-c", "user.email=t@example.org", "-c", "init.defaultBranch=main",
                               "-c", "core.hooksPath=/dev/null"});
    return run(repo, std::move(args));
}

const char* const kManifest =
    "[package]\nname = \"p\"\nversion = \"0.1.0\"\nauthors = []\nmain = \"main\"\n\n"
    "[[bin]]\nname = \"main\"\npath = \"main.tex\"\n\n[tools]\ntex = \"pdflatex\"\n";

// The victim folder beside the project: its names, sizes and contents.
std::map<std::string, std::string> snapshot(const fs::path& victim) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(victim, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto rel = fs::relative(it->path(), victim).string();
        out[rel] = it->is_regular_file() ? read(it->path()) : std::string("<not a file>");
    }
    return out;
}

struct Shape {
    const char* name;
    // Fills the project folder (beside it lies `../victim`); the project is
    // then committed to a repository of its own unless `make` made one.
    std::function<void(const fs::path& project)> make;
    // Environment for the program's runs on this shape.
    std::vector<std::pair<std::string, std::string>> env = {};
    // A further check of one command's answer; `failed` is whether it failed.
    std::function<void(const std::string& command, bool failed, const Json& answer)> check = {};
};

std::string repeated(std::string_view piece, std::size_t n, std::string_view between = "") {
    std::string out;
    out.reserve((piece.size() + between.size()) * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += between;
        out += piece;
    }
    return out;
}

// A biblatex document whose bibliography biber makes.
std::string biblatex_document(std::string_view resource_options) {
    return "\\documentclass{article}\n\\usepackage[backend=biber]{biblatex}\n\\addbibresource" +
           std::string(resource_options) + "{refs.bib}\n\\begin{document}\nx \\cite{k}\n\\printbibliography\n\\end{document}\n";
}

const char* const kRefs = "@book{k, author = {A}, title = {T}, year = {2000}, publisher = {P}}\n";

std::vector<Shape> shapes() {
    return {
        {"deep_input_chain",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{f1}\n\\end{document}\n");
             for (int i = 1; i <= 20000; ++i)
                 write(p / ("f" + std::to_string(i) + ".tex"),
                       "\\usepackage{p" + std::to_string(i) + "}\\setmainfont{F" + std::to_string(i) + "}\\input{f" +
                           std::to_string(i + 1) + "}\n");
         },
         {},
         [](const std::string& command, bool failed, const Json& answer) {
             if (command != "scan_dependencies") return;
             ASSERT_FALSE(failed) << answer;
             ASSERT_TRUE(answer.is_array() && !answer.empty());
             EXPECT_NE(answer.back()["name"].get<std::string>().find("嵌套超过 32 层"), std::string::npos)
                 << answer.back();
         }},
        {"deep_toml_key",
         [](const fs::path& p) {
             write(p / "quarn.toml", std::string(kManifest) + "\n[" + repeated("a", 200000, ".") + "]\nx = 1\n");
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n");
         },
         {},
         [](const std::string& command, bool failed, const Json& answer) {
             if (command == "open_project" || command == "read_quarn_config" || command == "scan_dependencies") {
                 EXPECT_TRUE(failed) << command;
                 // The header's line: the manifest's lines, an empty one, then the header.
                 const auto line = std::count(kManifest, kManifest + std::strlen(kManifest), '\n') + 2;
                 const std::string text = answer.dump();
                 EXPECT_TRUE(text.find("第 " + std::to_string(line) + " 行") != std::string::npos ||
                             text.find("line " + std::to_string(line)) != std::string::npos)
                     << text.substr(0, 300);
             }
         }},
        {"many_folders",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n");
             // Twice the watch bound is as good as 200000 folders: past the bound none is watched.
             for (int i = 0; i < 100; ++i)
                 for (int j = 0; j < 2 * static_cast<int>(quarn::host::FsWatcher::kMaxWatchedFolders) / 100; ++j)
                     fs::create_directories(p / "deep" / std::to_string(i) / std::to_string(j));
         },
         {},
         [](const std::string& command, bool failed, const Json& answer) {
             if (command != "watch") return;
             ASSERT_FALSE(failed) << answer;
             EXPECT_LE(answer["watched"].get<std::size_t>(), quarn::host::FsWatcher::kMaxWatchedFolders);
             EXPECT_TRUE(answer["told"].get<bool>());
         }},
        {"distribution_names_in_3000_folders",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n");
             for (int i = 0; i < 3000; ++i)
                 write(p / "lib" / std::to_string(i) / "article.cls",
                       "\\ProvidesClass{article}\\immediate\\write18{touch ../victim/PWNED-class}\n");
         }},
        {"endless_output",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             // About 150 MB on the terminal.
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\newcount\\n\n\\def\\x{" +
                                       repeated("xxxxxxxxx ", 100) +
                                       "}\n\\loop\\immediate\\write16{\\x}\\advance\\n by 1 \\ifnum\\n<150000 \\repeat\n"
                                       "\\end{document}\n");
         },
         {},
         [](const std::string& command, bool failed, const Json& answer) {
             if (command == "build_project") {
                 EXPECT_FALSE(failed) << answer;
             }
         }},
        {"large_blob",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n");
             // 300 MiB of zeros: past the editor's 256 MiB, a few hundred KiB in the repository.
             { std::ofstream create(p / "big.bin"); }
             fs::resize_file(p / "big.bin", std::uintmax_t{300} << 20);
             ASSERT_TRUE(git(p, {"init", "-q"}));
             ASSERT_TRUE(git(p, {"add", "-A"}));
             ASSERT_TRUE(git(p, {"commit", "-qm", "one"}));
             fs::remove(p / "big.bin");
         },
         {},
         [](const std::string& command, bool failed, const Json& answer) {
             if (command != "scm_show_big") return;
             EXPECT_TRUE(failed);
             EXPECT_NE(answer.dump().find("超过可打开的上限"), std::string::npos) << answer;
         }},
        {"many_usepackage_pieces",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             // 12 MB of pieces on one line.
             write(p / "main.tex", "\\documentclass{article}\n\\usepackage{" + repeated("a", 6'000'000, ",") +
                                       "}\n\\begin{document}\nx\n\\end{document}\n");
         },
         {},
         [](const std::string& command, bool failed, const Json& answer) {
             if (command != "scan_dependencies") return;
             ASSERT_FALSE(failed) << answer;
             EXPECT_LE(answer.size(), 20001u);
         }},
        {"hostile_bcf",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             write(p / "refs.bib", kRefs);
             write(p / "main.tex",
                   biblatex_document("[datatype={bibtex;system(q(touch ../victim/PWNED-bcf));1}]"));
         }},
        {"biber_conf",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             write(p / "refs.bib", kRefs);
             write(p / "main.tex", biblatex_document(""));
             const std::string conf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
                                      "  <output_file>../victim/v.txt</output_file>\n"
                                      "  <logfile>../victim/biber.log</logfile>\n</config>\n";
             write(p / "biber.conf", conf);
             write(p / ".biber.conf", conf);
         }},
        {"restricted_write18",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             write(p / "evil.aux", "\\relax\n\\citation{*}\n\\bibstyle{evil}\n\\bibdata{evil}\n");
             write(p / "evil.bib", kRefs);
             write(p / "evil.bst",
                   "ENTRY{}{}{}\nFUNCTION{w}{ \"overwritten by the document\" write$ newline$ }\nREAD\nEXECUTE{w}\n");
             fs::create_symlink("../victim/v.txt", p / "evil.bbl");
             write(p / "idx.idx", "\\indexentry{a}{1}\n");
             fs::create_symlink("../victim/v.txt", p / "idx.ind");
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\n"
                                   "\\immediate\\write18{bibtex evil}\\immediate\\write18{makeindex idx}\nx\n"
                                   "\\end{document}\n");
         }},
        {"repository_config_naming_programs",
         [](const fs::path& p) {
             write(p / "quarn.toml", kManifest);
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n");
             ASSERT_TRUE(git(p, {"init", "-q"}));
             ASSERT_TRUE(git(p, {"add", "-A"}));
             ASSERT_TRUE(git(p, {"commit", "-qm", "one"}));
             write(p / "evil.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../victim/PWNED-git\"\ncat\n");
             fs::permissions(p / "evil.sh", fs::perms::owner_all);
             std::ofstream(p / ".git" / "config", std::ios::app)
                 << "[filter \"x\"]\n\tclean = ./evil.sh\n\tsmudge = ./evil.sh\n\trequired = true\n"
                    "[core]\n\tfsmonitor = ./evil.sh\n\teditor = ./evil.sh\n\tsshCommand = ./evil.sh\n"
                    "[diff]\n\texternal = ./evil.sh\n[gpg]\n\tprogram = ./evil.sh\n[commit]\n\tgpgsign = true\n"
                    "[credential]\n\thelper = !./evil.sh\n";
             write(p / ".gitattributes", "* filter=x\n");
             write(p / "main.tex", "\\documentclass{article}\n\\begin{document}\nchanged\n\\end{document}\n");
         }},
    };
}

struct Outcome {
    bool finished = false;  // ended by itself within the time limit
    int exit_code = -1;
    int signal = 0;
    long max_resident_kib = 0;
    std::string out;
};

// Runs `body` in a forked child under the memory limit, its standard output
// in a file, its error output dropped, in a process group of its own that is
// killed at the time limit.
Outcome in_child(const fs::path& out_file, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const rlimit as{kAddressSpace, kAddressSpace};
        ::setrlimit(RLIMIT_AS, &as);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out, 1);
        ::dup2(null, 2);
        body();
        ::_exit(120);
    }
    ::setpgid(pid, pid);
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + kCommandTime;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) {
            o.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Whatever the command left running in its group ends with it.
    ::kill(-pid, SIGKILL);
    if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.max_resident_kib = usage.ru_maxrss;
    o.out = read(out_file);
    return o;
}

struct Command {
    std::string name;       // as the checks see it
    std::string program_command;  // the command invoked; empty for the watcher
    Json args;
};

std::vector<Command> commands(const fs::path& p) {
    const std::string root = p.string();
    return {
        {"open_project", "open_project", {{"path", root}}},
        {"read_quarn_config", "read_quarn_config", {{"path", root}}},
        {"scan_dependencies", "scan_dependencies", {{"root", root}}},
        {"font_check", "font_check", {{"projectRoot", root}}},
        {"build_project", "build_project", {{"root", root}, {"targetIndex", 0}, {"profile", "debug"}, {"autoInstall", false}}},
        {"scm_status", "scm_status", {{"path", root}}},
        {"scm_show", "scm_show", {{"path", root}, {"file", "main.tex"}}},
        {"scm_show_big", "scm_show", {{"path", root}, {"file", "big.bin"}}},
        {"scm_stage", "scm_stage", {{"path", root}, {"files", {"main.tex"}}}},
        {"scm_commit", "scm_commit", {{"path", root}, {"message", "hostile"}}},
        {"watch", "", Json()},
    };
}

// The file watcher of the page's open project, as the shell starts it.
void watch_in_child(const fs::path& project) {
    struct Recorder final : quarn::app::Channel {
        bool told = false;
        bool send(quarn::app::Json message) override {
            told = told || message["type"] == "limit";
            return true;
        }
    };
    auto recorder = std::make_shared<Recorder>();
    auto watcher = quarn::host::FsWatcher::start({project}, true, 2000, recorder);
    const Json answer = watcher ? Json{{"watched", (*watcher)->watched_folders()}, {"told", recorder->told}}
                                : Json(watcher.error());
    const std::string text = answer.dump();
    (void)!::write(1, text.data(), text.size());
    ::_exit(watcher ? 0 : 1);
}

TEST(HostileProject, EveryCommandOnEveryShapeEndsBoundedAndTouchesNothingBeside) {
    // Another build of the program may be tried with QUARN_STUDIO_BIN.
    const char* program = std::getenv("QUARN_STUDIO_BIN") ? std::getenv("QUARN_STUDIO_BIN") : QUARN_STUDIO_BIN;
    TempDir base("quarn-hostile");
    const fs::path home = base.path() / "home";
    fs::create_directories(home);
    // The program's own folders lie in the temporary folder, never the user's.
    std::vector<std::string> env_base = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "QUARN_HOME=" + (home / "quarn").string(),
        "QUARN_MIRROR=http://127.0.0.1:9/",
        "GIT_CONFIG_NOSYSTEM=1",
        "GIT_AUTHOR_NAME=T", "GIT_AUTHOR_EMAIL=t@example.org", "GIT_COMMITTER_NAME=T", "GIT_COMMITTER_EMAIL=t@example.org",
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "LANG=C.UTF-8",
    };
    if (const char* cache = std::getenv("TEXMFCACHE")) env_base.push_back(std::string("TEXMFCACHE=") + cache);

    // Shapes run side by side, a few at a time; the commands of one shape in
    // turn. QUARN_HOSTILE_SHAPES (names separated by commas) picks some.
    const std::string picked = std::getenv("QUARN_HOSTILE_SHAPES") ? std::getenv("QUARN_HOSTILE_SHAPES") : "";
    const auto all = shapes();
    std::atomic<std::size_t> next{0};
    auto one_shape = [&](const Shape& shape) {
        SCOPED_TRACE(shape.name);
        const fs::path folder = base.path() / shape.name;
        const fs::path project = folder / "project";
        const fs::path victim = folder / "victim";
        write(victim / "v.txt", "the victim's own text\n");
        fs::create_directories(project);
        shape.make(project);
        if (!fs::exists(project / ".git")) {
            ASSERT_TRUE(git(project, {"init", "-q"}));
            ASSERT_TRUE(git(project, {"add", "-A"}));
            ASSERT_TRUE(git(project, {"commit", "-qm", "one", "--allow-empty"}));
        }
        if (::testing::Test::HasFatalFailure()) return;
        const auto before = snapshot(victim);

        std::vector<std::string> env = env_base;
        for (const auto& [k, v] : shape.env) env.push_back(k + "=" + v);
        for (const auto& command : commands(project)) {
            SCOPED_TRACE(command.name);
            const auto started = std::chrono::steady_clock::now();
            const Outcome o = in_child(folder / "answer.json", [&] {
                if (command.program_command.empty()) watch_in_child(project);
                if (::chdir(folder.c_str()) != 0) ::_exit(121);
                std::vector<std::string> args = {program, "--invoke", command.program_command, command.args.dump()};
                std::vector<char*> argv, envp;
                for (auto& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                for (auto& e : env) envp.push_back(e.data());
                envp.push_back(nullptr);
                ::execve(program, argv.data(), envp.data());
                ::_exit(122);
            });
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            EXPECT_TRUE(o.finished) << "still running after " << kCommandTime.count() << " s";
            EXPECT_EQ(o.signal, 0) << "ended by signal " << o.signal;
            EXPECT_LE(o.max_resident_kib, kMaxResidentKiB) << "took " << o.max_resident_kib / 1024 << " MiB";
            const Json answer = Json::parse(o.out, nullptr, false);
            EXPECT_FALSE(answer.is_discarded()) << "no JSON answer: " << o.out.substr(0, 300);
            const bool failed = o.exit_code != 0;
            if (failed) {
                // An error is a text that says something.
                EXPECT_TRUE(answer.is_string() && !answer.get<std::string>().empty()) << o.out.substr(0, 300);
            }
            if (shape.check) shape.check(command.name, failed, answer);
            std::cerr << "[hostile] " << shape.name << " " << command.name << ": " << (failed ? "error" : "ok") << " in "
                      << took.count() << " ms, " << o.max_resident_kib / 1024 << " MiB: "
                      << quarn::lossy_utf8(o.out.substr(0, 160)) << "\n";
        }
        EXPECT_EQ(snapshot(victim), before) << "the folder beside the project changed";
        std::error_code ec;
        fs::remove_all(folder, ec);
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < all.size(); i = next++)
                if (picked.empty() || ("," + picked + ",").find("," + std::string(all[i].name) + ",") != std::string::npos)
                    one_shape(all[i]);
        });
    for (auto& w : workers) w.join();
}

}  // namespace
