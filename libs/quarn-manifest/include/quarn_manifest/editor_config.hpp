#pragma once

// The editor's model of quarn.toml (`QuarnConfig`): the part of the file the
// project settings show and change, with its TOML reader, its JSON form and a
// writer that keeps every key and table the model does not hold. The build's
// full reading of the file is ProjectManifest (manifest.hpp).
//
// Every function answers a value or one message string; nothing throws.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::manifest::editor {

// JSON as the page exchanges it: members in the order they were written.
using Json = nlohmann::ordered_json;


struct BuildProfile {
    std::optional<std::string> interaction;
    std::optional<bool> keep_intermediates;
    bool operator==(const BuildProfile&) const = default;
};

struct Build {
    std::optional<std::string> output_dir;
    std::optional<std::string> profile;
    std::optional<bool> keep_intermediates;
    std::optional<bool> synctex;
    std::optional<BuildProfile> debug;
    std::optional<BuildProfile> release;
    bool operator==(const Build&) const = default;
};

struct Tools {
    std::optional<std::string> tex;
    std::optional<std::string> bib;
    bool operator==(const Tools&) const = default;
};

struct Bin {
    std::string name;
    std::string path;
    std::optional<std::string> source;
    bool operator==(const Bin&) const = default;
};

struct Package {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::string main;
    std::optional<std::uint32_t> texlive_version;
    bool operator==(const Package&) const = default;
};

struct QuarnConfig {
    Package package;
    std::vector<Bin> bin;
    Tools tools;
    Build build;
    bool operator==(const QuarnConfig&) const = default;
};

// Maps TOML text onto the model. The error is the TOML reader's text (with the
// position of the fault where it is known).
std::expected<QuarnConfig, std::string> parse_quarn_config(std::string_view text);

// Reads and parses a project's quarn.toml: "读取 quarn.toml 失败: …" or
// "解析 quarn.toml 失败: …".
std::expected<QuarnConfig, std::string> load_quarn_config(const std::filesystem::path& config_path);

// The whole text of a new quarn.toml holding exactly the record, in the fixed
// layout. Error: "序列化 quarn.toml 失败: …".
std::expected<std::string, std::string> quarn_config_to_toml(const QuarnConfig& config);

// The text of quarn.toml after saving `config` over a file whose current text is
// `previous`: the record in the fixed layout, followed by every key and table of
// the previous text that the record does not model, at every level, in file
// order. Error: "解析 quarn.toml 失败: …" when `previous` is no TOML document,
// "序列化 quarn.toml 失败: …" when a carried value cannot be written.
std::expected<std::string, std::string> quarn_config_to_toml_keeping(const QuarnConfig& config,
                                                                    std::string_view previous);

// The JSON form: every member always, unset values as null.
Json quarn_config_to_json(const QuarnConfig& config);

// Reads the JSON form; the error is the reader's reason ("missing field
// `package`", "invalid type: …, expected …", "invalid value: …, expected u32").
std::expected<QuarnConfig, std::string> quarn_config_from_json(const Json& value);

// Saves the record as the project's quarn.toml, keeping what the record does not
// model (see quarn_config_to_toml_keeping). The file is replaced atomically.
std::expected<void, std::string> save_quarn_config(const std::filesystem::path& config_path,
                                                   const QuarnConfig& config);

}  // namespace quarn::manifest::editor
