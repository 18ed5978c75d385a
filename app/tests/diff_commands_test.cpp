// The comparison commands through the real dispatcher: options and their check,
// the one-call comparisons' failures, the parser's command, save and export.

#include "quarn_test/temp_dir.hpp"
#include "diff_test_support.hpp"
#include "concurrency.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>
#include <filesystem>

using namespace quarn::app;
using namespace quarn::app::testing;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(QUARN_DIFF_FIXTURES);

std::string fixture(const char* name) { return quarn::test_support::read_file(kFixtures / name).value(); }

using TempDir = quarn::test_support::TempDir;

// Sends the command through the dispatcher and blocks until its answer is in. The future is kept
// in a local because wait_answer works on a named future. Tests that need a channel call invoke
// themselves, with the channel as an extra argument.
CommandResult call(App& app, std::string name, Json args) {
    auto f = invoke(app, std::move(name), std::move(args));
    return wait_answer(f);
}

// ---- options ---------------------------------------------------------------

TEST(DiffOptions, GetDiffConfigAnswersTheDefaultsInOrder) {
    App app;
    auto r = call(app, "get_diff_config", Json::object());
    ASSERT_TRUE(r.has_value());
    // Comparing the dumped text pins the order of the keys as well as their values: sorted keys
    // would put additionsOnly first and fail here.
    EXPECT_EQ(r->dump(),
              R"({"markupType":"underline","subtype":"safe","mathMarkup":3,"additionsOnly":true,)"
              R"("appendSafecmd":[],"excludeSafecmd":[]})");
}

TEST(DiffOptions, MissingKeysTakeTheirDefaults) {
    // An unknown key is passed over, even with a value of another type; it does not refuse the
    // call.
    auto only_markup = read_diff_options(Json{{"markupType", "bold"}, {"unknownKey", 5}});
    ASSERT_TRUE(only_markup.has_value());
    EXPECT_EQ(only_markup->markup_type, "bold");
    EXPECT_FALSE(only_markup->additions_only);  // key missing: false
    EXPECT_EQ(only_markup->math_markup, 3);
    EXPECT_TRUE(DiffOptions::absent_defaults().additions_only);  // no object at all: true
    // to_json writes out additionsOnly as true, so the per-key default of false does not come into
    // play and the round trip gives back an equal object.
    auto full = read_diff_options(to_json(DiffOptions::absent_defaults()));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, DiffOptions::absent_defaults());
}

TEST(DiffOptions, IllTypedValuesRefuseTheCall) {
    struct Bad {
        Json options;
        std::string reason;
    };
    // The first two values lie just outside 0 to 255 and count as invalid values, while 2.5 is
    // already the wrong type. In the last case the message names the element 2 inside the list,
    // not the list.
    const std::vector<Bad> cases = {
        {Json{{"mathMarkup", -1}}, "invalid value: integer `-1`, expected u8"},
        {Json{{"mathMarkup", 256}}, "invalid value: integer `256`, expected u8"},
        {Json{{"mathMarkup", 2.5}}, "invalid type: floating point `2.5`, expected u8"},
        {Json{{"markupType", 1}}, "invalid type: integer `1`, expected a string"},
        {Json{{"additionsOnly", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
        {Json{{"appendSafecmd", "x"}}, "invalid type: string \"x\", expected a sequence"},
        {Json{{"excludeSafecmd", Json::array({"a", 2})}}, "invalid type: integer `2`, expected a string"},
    };
    App app;
    app.manage(std::make_shared<DiffStreamState>());
    auto channel = std::make_shared<RecordingChannel>();
    for (const auto& c : cases) {
        for (const char* command : {"diff_compare_text", "diff_compare_text_stream"}) {
            // One argument object serves both commands. The plain comparison is also handed id and
            // onEvent, and its refusal still concerns the options alone.
            Json args{{"id", "t"}, {"oldText", "a"}, {"newText", "b"}, {"options", c.options}, {"onEvent", "ch"}};
            auto f = invoke(app, command, args, channel);
            auto r = wait_answer(f);
            ASSERT_FALSE(r.has_value()) << c.options.dump();
            EXPECT_EQ(r.error(), fmt::format("invalid args `options` for command `{}`: {}", command, c.reason));
        }
    }
    // The options are read before the stream begins, so a refused call does not even send a
    // "started" record.
    EXPECT_TRUE(channel->snapshot().empty());
}

TEST(DiffOptions, CheckAcceptsAnyStyleAndRefusesBadPatterns) {
    DiffOptions o;
    o.markup_type = "fancy";
    o.subtype = "";
    o.math_markup = 7;
    // Unknown style names, an empty subtype and a math level of 7 all pass: well-typed values of
    // these fields are not compared with a list of known ones.
    EXPECT_TRUE(build_diff_settings(o).has_value());

    // The message names the user's entry that failed, never the expression
    // built from the built-in patterns.
    DiffOptions bad_append;
    // One entry may hold several patterns separated by commas. This one splits into `mycmd` and
    // `(oops`, and the message quotes just the trimmed second piece.
    bad_append.append_safecmd = {"mycmd, (oops"};
    auto r1 = build_diff_settings(bad_append);
    ASSERT_FALSE(r1.has_value());
    EXPECT_EQ(r1.error(), "「追加安全命令」中的 `(oops` 不是有效的正则表达式。请改正或删去这一项后重新对比。详情: Invalid "
                          "regex pattern: `(oops`: missing ): (oops");

    DiffOptions bad_exclude;
    // The valid first entry shows that the message picks out the failing one instead of the first
    // in the list.
    bad_exclude.exclude_safecmd = {"ok", "("};
    auto r2 = build_diff_settings(bad_exclude);
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error(), "「排除安全命令」中的 `(` 不是有效的正则表达式。请改正或删去这一项后重新对比。详情: Invalid regex "
                          "pattern: `(`: missing ): (");

    // Both bad: the safe-command list is compiled first, and its expression is
    // the one the engine's message names.
    DiffOptions both;
    // The two entries fail for different reasons, a doubled repetition against an unclosed
    // parenthesis, so the wording of the error tells which list was compiled first.
    both.append_safecmd = {"a**"};
    both.exclude_safecmd = {"("};
    auto r3 = build_diff_settings(both);
    ASSERT_FALSE(r3.has_value());
    EXPECT_NE(r3.error().find("bad repetition operator"), std::string::npos) << r3.error();
    EXPECT_EQ(r3.error().find("missing )"), std::string::npos) << r3.error();
}

TEST(DiffOptions, PatternLists) {
    // The count together with two fixed positions catches an entry that was lost, added or moved.
    // In the literal at index 4 the doubled backslash stands for one, so the pattern is hspace
    // with an optional star.
    EXPECT_EQ(builtin_safe_commands().size(), 220u);
    EXPECT_EQ(builtin_safe_commands()[4], "hspace\\*?");
    EXPECT_EQ(builtin_safe_commands()[211], "[`'^\"~=.]");
    EXPECT_TRUE(compile_pattern_list(builtin_safe_commands()).has_value());
    // An empty list has nothing to join and gets a fixed expression instead. It asks for the end
    // of the text before its start, so no non-empty name matches.
    EXPECT_EQ(compile_pattern_list({}).value(), "$^");
    // The group lets both anchors apply to each alternative: `a` does not match "ab", while `b.*`
    // does match "bc". Without it, `^a|b.*$` would tie the first alternative to the start only and
    // the second to the end only.
    EXPECT_EQ(compile_pattern_list({"a", "b.*"}).value(), "^(?:a|b.*)$");

    std::vector<std::string> list;
    // The function appends to the list it is given, so the four calls build one result. Pieces
    // left empty after trimming are dropped: the blank text adds nothing and "baz,," adds one
    // entry.
    split_pattern_list(" foo , bar", list);
    split_pattern_list("   ", list);
    split_pattern_list("baz,,", list);
    split_pattern_list("\u3000qux\u00a0,\t", list);  // Unicode white space is trimmed too
    EXPECT_EQ(list, (std::vector<std::string>{"foo", "bar", "baz", "qux"}));
}

// ---- one-call comparisons ----------------------------------------------------

TEST(DiffCompare, BadPatternAnswersAtOnceEvenWithEveryPermitTaken) {
    App app;
    // Hold all three comparison permits.
    std::vector<JobGate::Permit> held;
    // Each permit is waited for before the next is asked for, and the vector keeps them all alive,
    // so the gate is fully taken when the command is called.
    for (int i = 0; i < 3; ++i) {
        auto f = start(app, acquire_job_permit(diff_job_semaphore(app)));
        ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
        held.push_back(f.get());
    }
    Json options = Json::object();
    options["appendSafecmd"] = Json::array({"("});
    // The patterns must be checked before a permit is requested. In the other order this call
    // would queue behind the three held permits and get no answer.
    auto r = call(app, "diff_compare_text", Json{{"oldText", "a"}, {"newText", "b"}, {"options", options}});
    held.clear();
    // A bad pattern is not a command error here: the command succeeds and the failure travels in
    // the record as success false. Ill-typed options, by contrast, refuse the call itself.
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->dump().starts_with(R"({"success":false,"output":null,"error":"「追加安全命令」中的 `(` 不是有效的正则表达式。)"))
        << r->dump();
}

TEST(DiffCompare, EngineOutcomesBecomeRecords) {
    App app;
    FakeEngine ok;
    ok.output = "marked";
    auto good = start(app, diff_compare_core(app, "old", "new", std::nullopt, ok.engine()));
    ASSERT_EQ(good.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(to_json(good.get()).dump(), R"({"success":true,"output":"marked","error":null})");

    FakeEngine failing;
    failing.failure = "LaTeX parse error: Could not find \\begin{document}";
    auto bad = start(app, diff_compare_core(app, "old", "new", std::nullopt, failing.engine()));
    ASSERT_EQ(bad.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(to_json(bad.get()).dump(),
              R"({"success":false,"output":null,"error":"LaTeX parse error: Could not find \\begin{document}"})");

    FakeEngine throwing;
    // An exception from the engine is caught and turned into a record like any other failure, with
    // its text behind the "diff task panicked: " prefix.
    throwing.throws = true;
    auto panicked = start(app, diff_compare_core(app, "old", "new", std::nullopt, throwing.engine()));
    ASSERT_EQ(panicked.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(panicked.get().error.value(), "diff task panicked: engine blew up");
    // Success, a reported failure and an exception have each used a permit by now. Had one of
    // these paths kept its permit, fewer than three would be available.
    EXPECT_EQ(diff_job_semaphore(app).available(), 3u);
}

// The word-diff library's failures as the user reads them: what is wrong and
// what to do, the library's words after it.
TEST(DiffCompare, TheEnginesFailuresSayWhatToDo) {
    const std::string parse_lead =
        "文档无法按 LaTeX 解析（例如缺少 \\begin{document} 或 \\end{document}，或有未闭合的环境）。请按详情改正文档后重新"
        "对比。详情: ";
    struct Row {
        std::string old_text;
        std::string words;
    };
    const Row rows[] = {
        {"no document here\n", parse_lead + "LaTeX parse error: Could not find \\begin{document}"},
        {"\\begin{document}\nno end\n", parse_lead + "LaTeX parse error: Could not find \\end{document}"},
    };
    // The real engine is run here, so all three callbacks are given something to call. The first
    // two do nothing, and the third is replaced further down to test cancelling.
    DiffEngineCallbacks callbacks;
    callbacks.stage_started = [](std::string_view) {};
    callbacks.progress = [](std::string_view, std::uint8_t) {};
    callbacks.is_cancelled = [] { return false; };
    for (const auto& row : rows) {
        // The new text is a complete document, so the failure can come only from the old one: the
        // first row has no begin marker, the second has one but lacks the end.
        auto r = word_diff_engine()(row.old_text, "\\begin{document}\nx\n\\end{document}\n", callbacks);
        ASSERT_FALSE(r.has_value()) << row.old_text;
        EXPECT_FALSE(r.error().cancelled);
        EXPECT_EQ(r.error().text, row.words);
    }
    // Both documents below are well formed, so cancellation is the one thing that can end this
    // run. The error's cancelled flag sets it apart from a parse failure.
    callbacks.is_cancelled = [] { return true; };
    auto cancelled = word_diff_engine()("\\begin{document}\na\n\\end{document}\n",
                                        "\\begin{document}\nb\n\\end{document}\n", callbacks);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().cancelled);
    EXPECT_EQ(cancelled.error().text, "对比已取消");
}

TEST(DiffCompare, FourComparisonsAtOnceThreeRunTheFourthWaits) {
    App app;
    FakeEngine engine;
    // Each run stops in this stage until release() is called, which keeps three permits in use for
    // as long as the test needs.
    engine.hold_stage = "splitting";
    std::vector<std::future<DiffCompareResult>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(start(app, diff_compare_core(app, "old", "new", std::nullopt, engine.engine())));
    // Both halves of the condition matter. Three held runs alone could also be seen before the
    // fourth had reached the gate, and the count of entered runs below would then prove nothing.
    ASSERT_TRUE(wait_until([&] { return engine.runs_held() == 3 && diff_job_semaphore(app).waiting() == 1; }));
    EXPECT_EQ(engine.runs_entered(), 3);
    EXPECT_EQ(diff_job_semaphore(app).available(), 0u);
    engine.release();
    for (auto& r : runs) {
        ASSERT_EQ(r.wait_for(kPatience), std::future_status::ready);
        EXPECT_TRUE(r.get().success);
    }
    // The fourth run enters the engine once a permit comes back, and all three permits are free at
    // the end.
    EXPECT_EQ(engine.runs_entered(), 4);
    EXPECT_EQ(diff_job_semaphore(app).available(), 3u);
}

TEST(DiffCompare, FilesThatCannotBeReadFailTheCommand) {
    App app;
    TempDir dir;
    const auto missing_old = (dir.path() / "old.tex").string();
    const auto missing_new = (dir.path() / "new.tex").string();
    // Neither file exists yet. Naming just the old one shows that it is read first and that its
    // failure ends the command.
    auto r = call(app, "diff_compare_files", Json{{"oldPath", missing_old}, {"newPath", missing_new}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("failed to read old file " + missing_old + ": ")) << r.error();
    EXPECT_EQ(r.error().find("new.tex"), std::string::npos);

    ASSERT_TRUE(quarn::write_file_atomic(missing_old, "\\begin{document}\\end{document}"));
    // The byte 0xFF cannot occur in UTF-8, so this file exists and can be opened but is still
    // refused as text. The old file is valid by now, which moves the failure to the new one.
    ASSERT_TRUE(quarn::write_file_atomic(missing_new, std::string("bad \xff byte")));
    r = call(app, "diff_compare_files", Json{{"oldPath", missing_old}, {"newPath", missing_new}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("failed to read new file " + missing_new + ": ")) << r.error();
}

TEST(DiffCompare, OnlyRegularFilesWithinTheSourceBoundAreRead) {
    App app;
    TempDir dir;
    const auto doc = (dir.path() / "doc.tex").string();
    ASSERT_TRUE(quarn::write_file_atomic(doc, "\\begin{document}a\\end{document}"));
    const auto fifo = (dir.path() / "pipe.tex").string();
    // Opening a pipe for reading normally blocks until a writer appears, so the kind of file has
    // to be checked without such an open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto big = dir.path() / "big.tex";
    ASSERT_TRUE(quarn::write_file_atomic(big, ""));
    // Growing the empty file sets its size without writing any content. The result is 67108865
    // bytes, one more than the bound named in the message.
    fs::resize_file(big, (std::size_t{64} << 20) + 1);
    struct Case {
        std::string old_path, new_path, message;
    };
    for (const auto& c : {Case{fifo, doc, "failed to read old file " + fifo + ": not a regular file"},
                          Case{doc, "/dev/zero", "failed to read new file /dev/zero: not a regular file"},
                          Case{doc, big.string(), "failed to read new file " + big.string() +
                                                      ": file is larger than 67108864 bytes"}}) {
        // A pipe without a writer and an endless device answer at once.
        auto r = call(app, "diff_compare_files", Json{{"oldPath", c.old_path}, {"newPath", c.new_path}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.message);
    }
    // A link to a document is followed.
    const auto link = dir.path() / "link.tex";
    // The check for a regular file applies to the link's target, not to the link itself.
    fs::create_symlink(doc, link);
    auto r = call(app, "diff_compare_files", Json{{"oldPath", link.string()}, {"newPath", doc}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["success"], true);
}

TEST(DiffCompare, FilesFollowTheShortVerbatimOfAPackageBesideThem) {
    // The package beside the documents makes "|" a short-verbatim character:
    // a changed "|...|" holding a backslash cannot stand in a command argument.
    const fs::path cuts = QUARN_DIFF_CUTS;
    App app;
    TempDir dir;
    // The package has to lie in the same folder as the two documents, since that is where it is
    // looked for.
    for (const auto* name : {"shortverb_local-old.tex", "shortverb_local-new.tex", "shortverb_local-guide.sty"}) {
        fs::copy_file(cuts / name, dir.path() / name);
    }
    auto r = call(app, "diff_compare_files", Json{{"oldPath", (dir.path() / "shortverb_local-old.tex").string()},
                                                  {"newPath", (dir.path() / "shortverb_local-new.tex").string()}});
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto output = (*r)["output"].get<std::string>();
    // The changed text is coloured by switching the colour on and off around it inside a group, so
    // it does not have to be passed as an argument.
    EXPECT_NE(output.find("\\begingroup\\color{red}|tlmgr update --self --all|\\color{black}\\endgroup{} first"),
              std::string::npos)
        << output;
    // Marking just the added word would have put part of the short verbatim into an argument. Its
    // absence shows that the whole piece was marked as one.
    EXPECT_EQ(output.find("\\textcolor{red}{--self"), std::string::npos) << output;
}

TEST(DiffCompare, ParseDifOutputCommand) {
    App app;
    // The document markers do not show up in the blocks. The red span gives a block of kind
    // "insert" whose segment has the kind "added".
    auto r = call(app, "parse_dif_output", Json{{"difOutput", "\\begin{document}a\\textcolor{red}{b}\\end{document}"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dump(),
              R"([{"kind":"match","text":"a","segments":[{"text":"a","kind":"normal"}]},)"
              R"({"kind":"insert","text":"b","segments":[{"text":"b","kind":"added"}]}])");
    r = call(app, "parse_dif_output", Json{{"difOutput", 5}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid args `difOutput` for command `parse_dif_output`: invalid type: integer `5`, expected a string");
}

// ---- save and export ---------------------------------------------------------

TEST(DiffExport, EachModeMatchesItsGoldenText) {
    App app;
    TempDir dir;
    const std::string marked = fixture("marked.tex");
    struct Mode {
        const char* mode;
        std::string expected;
    };
    // For marked text such as this, additions-only writes the same bytes as full; deletions-only
    // has an expected text of its own.
    for (const Mode& m : {Mode{"full", marked}, Mode{"additions-only", marked},
                          Mode{"deletions-only", fixture("deletions-only.tex")}}) {
        // Each mode writes to its own file, so a mode that wrote nothing could not pass on the
        // text of the one before it.
        const auto target = (dir.path() / (std::string(m.mode) + ".tex")).string();
        auto r = call(app, "export_dif_output",
                      Json{{"path", target}, {"mode", m.mode}, {"diffOutput", marked}, {"oldText", "o"},
                           {"newText", "n"}, {"options", Json::object()}});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(quarn::test_support::read_file(target).value(), m.expected) << m.mode;
    }
}

TEST(DiffExport, RefusalsBeforeAnyWrite) {
    App app;
    TempDir dir;
    const auto target = (dir.path() / "out.tex").string();
    Json args{{"path", target}, {"mode", "everything"}, {"diffOutput", "x"}, {"oldText", "o"}, {"newText", "n"},
              {"options", Json::object()}};
    auto r = call(app, "export_dif_output", args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid args `mode` for command `export_dif_output`: unknown variant `everything`, "
                         "expected one of `full`, `additions-only`, `deletions-only`");
    // The mode is put right first, so that the options are the only remaining reason to refuse.
    // They are checked in full mode too.
    args["mode"] = "full";
    args["options"] = Json{{"mathMarkup", 300}};
    r = call(app, "export_dif_output", args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid args `options` for command `export_dif_output`: invalid value: integer `300`, expected u8");
    // One check covers both refusals, since either of them would have left the file behind had it
    // written first.
    EXPECT_FALSE(fs::exists(target));
}

TEST(DiffSave, WritesTheTextAndReportsFailures) {
    App app;
    TempDir dir;
    const auto target = (dir.path() / "saved.tex").string();
    // The old content is longer than the new, so writing over it without replacing the whole file
    // would leave its tail behind.
    ASSERT_TRUE(quarn::write_file_atomic(target, "an older, longer document"));
    auto r = call(app, "save_dif_output", Json{{"path", target}, {"content", "新的内容\n"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(quarn::test_support::read_file(target).value(), "新的内容\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    const auto nowhere = (dir.path() / "missing" / "saved.tex").string();
    r = call(app, "save_dif_output", Json{{"path", nowhere}, {"content", "x"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "无法写入 " + nowhere +
                             "。请确认所选的文件夹存在且可写，或另选位置后重试。原因: No such file or directory");
    // A missing folder is reported to the user and not created on the way.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

    // A NUL byte would have the system write "victim" instead.
    const std::string cut = (dir.path() / "victim").string() + std::string(1, '\0') + ".dif";
    for (const char* name : {"save_dif_output", "export_dif_output"}) {
        r = call(app, name,
                 Json{{"path", cut}, {"content", "x"}, {"mode", "full"}, {"diffOutput", "x"}, {"oldText", ""},
                      {"newText", ""}, {"options", Json::object()}});
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), std::string("invalid args `path` for command `") + name +
                                 "`: invalid value: string \"" + (dir.path() / "victim").string() +
                                 "\\u0000.dif\", expected a path without a NUL byte");
        // The file looked for is the one named by the part before the NUL, where a system call
        // would stop reading the path.
        EXPECT_FALSE(fs::exists(dir.path() / "victim")) << name;
    }
}

}  // namespace
