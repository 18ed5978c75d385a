/*
 * Turns the application's event payloads into JSON and lists the events by name. Nested records
 * are converted by the overload for their own type, so a plan or a finished step builds its array
 * by converting one element at a time. The table at the end pairs each event name with a function
 * that renders a sample payload; the samples built here put one default element into a list of
 * records, so the keys of nested records show up too.
 */
#include "event_payloads.hpp"

#include "quarn_app/dispatch.hpp"

namespace quarn::app {

Json to_json(const CompileStepPayload& p) {
    Json j = Json::object();
    j["engine"] = p.engine;
    j["index"] = p.index;
    j["input"] = p.input;
    j["kind"] = p.kind;
    return j;
}

// One default step is enough to make the nested step keys appear; an empty list would print as []
// and hide them.
CompilePlanPayload CompilePlanPayload::example() { return {false, {CompileStepPayload{}}}; }

Json to_json(const CompilePlanPayload& p) {
    Json steps = Json::array();
    for (const auto& s : p.steps) steps.push_back(to_json(s));
    Json j = Json::object();
    j["shellEscape"] = p.shell_escape;
    j["steps"] = std::move(steps);
    return j;
}

Json to_json(const CompileStepStartPayload& p) {
    Json j = Json::object();
    j["engine"] = p.engine;
    j["index"] = p.index;
    j["kind"] = p.kind;
    return j;
}

Json to_json(const OutputLinePayload& p) {
    Json j = Json::object();
    j["line"] = p.line;
    j["stream"] = p.stream;
    return j;
}

// A missing file or line is written as null, so both keys are present in each problem; the TinyTeX
// payloads below leave an absent key out instead.
Json to_json(const StepProblemPayload& p) {
    Json j = Json::object();
    j["file"] = p.file ? Json(*p.file) : Json(nullptr);
    j["kind"] = p.kind;
    j["line"] = p.line ? Json(*p.line) : Json(nullptr);
    j["message"] = p.message;
    return j;
}

CompileStepDonePayload CompileStepDonePayload::example() {
    CompileStepDonePayload p;
    p.problems.push_back({});
    return p;
}

Json to_json(const CompileStepDonePayload& p) {
    Json problems = Json::array();
    for (const auto& problem : p.problems) problems.push_back(to_json(problem));
    Json j = Json::object();
    j["duration_ms"] = p.duration_ms;
    j["error"] = p.error;
    j["fatal"] = p.fatal;
    j["index"] = p.index;
    j["kind"] = p.kind;
    j["problems"] = std::move(problems);
    j["success"] = p.success;
    return j;
}

// The items list gets one default entry to show its keys, while packages stays empty, since plain
// strings have no keys to show.
CompileMissingPackagesPayload CompileMissingPackagesPayload::example() { return {{MissingPackageItemPayload{}}, {}}; }

Json to_json(const CompileMissingPackagesPayload& p) {
    Json items = Json::array();
    for (const auto& item : p.items) {
        Json o = Json::object();
        o["file"] = item.file;
        o["package"] = item.package;
        items.push_back(std::move(o));
    }
    Json j = Json::object();
    j["items"] = std::move(items);
    j["packages"] = p.packages;
    return j;
}

Json to_json(const CompileDonePayload& p) {
    Json j = Json::object();
    j["error"] = p.error;
    j["pdfPath"] = p.pdf_path;
    j["success"] = p.success;
    return j;
}

// Each optional is tested for presence, not for its value, so an index of 0 is still sent as
// "index": 0.
Json to_json(const TexInstallProgressPayload& p) {
    Json j = Json::object();
    if (p.index) j["index"] = *p.index;
    if (p.mirror) j["mirror"] = *p.mirror;
    j["phase"] = p.phase;
    if (p.scheme) j["scheme"] = *p.scheme;
    if (p.total) j["total"] = *p.total;
    return j;
}

Json to_json(const TexInstallDonePayload& p) {
    Json j = Json::object();
    if (p.error) j["error"] = *p.error;
    if (p.install_dir) j["installDir"] = *p.install_dir;
    j["success"] = p.success;
    return j;
}

Json to_json(const PackageInstallResult& p) {
    Json j = Json::object();
    j["installed"] = p.installed;
    j["stdout"] = p.stdout_text;
    j["stderr"] = p.stderr_text;
    j["success"] = p.success;
    j["repository"] = p.repository;
    return j;
}

Json to_json(const LogPayload& p) {
    Json j = Json::object();
    j["message"] = p.message;
    j["level"] = p.level;
    return j;
}

Json to_json(const MessagePayload& p) {
    Json j = Json::object();
    j["message"] = p.message;
    return j;
}

// Callers must test the example pointer before calling it: close-requested has none, as its
// payload is a plain null. The array is static, so the span stays valid after the call.
std::span<const EventSpec> event_table() {
    static const EventSpec events[] = {
        {"compile:plan", &example_json<CompilePlanPayload>},
        {"compile:step-start", &example_json<CompileStepStartPayload>},
        {"compile:output", &example_json<OutputLinePayload>},
        {"compile:step-done", &example_json<CompileStepDonePayload>},
        {"compile:missing-packages", &example_json<CompileMissingPackagesPayload>},
        {"compile:done", &example_json<CompileDonePayload>},
        {"dep:install:line", &example_json<OutputLinePayload>},
        {"dep:install:done", &example_json<PackageInstallResult>},
        {"env:install:progress", &example_json<TexInstallProgressPayload>},
        {"env:install:warning", &example_json<MessagePayload>},
        {"env:install:done", &example_json<TexInstallDonePayload>},
        {"close-requested", nullptr},
        {"log://log", &example_json<LogPayload>},
    };
    return events;
}

}  // namespace quarn::app
