#pragma once

// The payload of every event the application sends to the page, each written
// once: its struct and the `to_json` beside it. `example()` fills every key,
// so that the command table dump can print the keys the page must read.
// Each `to_json` writes its keys in the order the event has always had them
// (the build's events in ascending byte order).

#include "quarn_app/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

// One step of a build's plan.
struct CompileStepPayload {
    std::string engine;
    std::uint64_t index = 0;
    std::string input;
    std::string kind;
};
Json to_json(const CompileStepPayload& p);

// The steps of a build, and whether its engines may run shell commands.
struct CompilePlanPayload {
    bool shell_escape = false;
    std::vector<CompileStepPayload> steps;
    static CompilePlanPayload example();
};
Json to_json(const CompilePlanPayload& p);

struct CompileStepStartPayload {
    std::string engine;
    std::uint64_t index = 0;
    std::string kind;
    static CompileStepStartPayload example() { return {}; }
};
Json to_json(const CompileStepStartPayload& p);

// A line of a program's output (a build's, or tlmgr's during an installation).
struct OutputLinePayload {
    std::string line;
    std::string stream;
    static OutputLinePayload example() { return {}; }
};
Json to_json(const OutputLinePayload& p);

// One problem of a step: its text, and the source file and line the engine
// named, so the page can open the place.
struct StepProblemPayload {
    std::optional<std::string> file;
    std::string kind;  // "MissingFile" or "LatexError"
    std::optional<std::uint64_t> line;
    std::string message;
};
Json to_json(const StepProblemPayload& p);

struct CompileStepDonePayload {
    std::uint64_t duration_ms = 0;
    std::string error;
    bool fatal = false;
    std::uint64_t index = 0;
    std::string kind;
    std::vector<StepProblemPayload> problems;
    bool success = false;
    static CompileStepDonePayload example();
};
Json to_json(const CompileStepDonePayload& p);

struct MissingPackageItemPayload {
    std::string file;
    std::string package;
};

struct CompileMissingPackagesPayload {
    std::vector<MissingPackageItemPayload> items;
    std::vector<std::string> packages;
    static CompileMissingPackagesPayload example();
};
Json to_json(const CompileMissingPackagesPayload& p);

struct CompileDonePayload {
    std::string error;
    std::string pdf_path;
    bool success = false;
    static CompileDonePayload example() { return {}; }
};
Json to_json(const CompileDonePayload& p);

// How far a TinyTeX installation is; its keys depend on the phase, each left
// out without it: {"mirror", "phase": "probing"} when a mirror is chosen,
// {"phase": "installing", "scheme", "total"} when the scheme's packages are
// known, {"index", "phase": "installing", "total"} after each package (its
// name is not sent), {"phase": "finalizing"}.
struct TexInstallProgressPayload {
    std::optional<std::uint64_t> index{};
    std::optional<std::string> mirror{};
    std::string phase{};
    std::optional<std::string> scheme{};
    std::optional<std::uint64_t> total{};
    static TexInstallProgressPayload example() { return {0, std::string(), "installing", std::string(), 0}; }
};
Json to_json(const TexInstallProgressPayload& p);

// The end of a TinyTeX installation: the folder it went to when it
// succeeded, the failure when it did not; each key is left out without it.
struct TexInstallDonePayload {
    std::optional<std::string> error;
    std::optional<std::string> install_dir;
    bool success = false;
    static TexInstallDonePayload example() { return {std::string(), std::string(), false}; }
};
Json to_json(const TexInstallDonePayload& p);

// What an installation of TeX Live packages did (the answer of the streamed
// installation, and its last event).
struct PackageInstallResult {
    std::vector<std::string> installed;
    std::string repository;
    std::string stderr_text;
    std::string stdout_text;
    bool success = false;
    static PackageInstallResult example() { return {}; }
};
Json to_json(const PackageInstallResult& p);

// A record of the log, as the page's log view reads it.
struct LogPayload {
    int level = 0;
    std::string message;
    static LogPayload example() { return {}; }
};
Json to_json(const LogPayload& p);

struct MessagePayload {
    std::string message;
    static MessagePayload example() { return {}; }
};
Json to_json(const MessagePayload& p);

// An event the application sends: its name, and an example of its payload
// with every key (nothing for a payload that is no record).
struct EventSpec {
    std::string_view name;
    Json (*example)() = nullptr;
};

// Every event the application sends (the shell's own events are the host's).
std::span<const EventSpec> event_table();

}  // namespace quarn::app
