/*
 * Turns typed errors from the manifest, environment and installer libraries into one Chinese
 * sentence or two for the page. Each translator switches on the error's kind to pick the advice,
 * and most answers end with the library's own text after "详情: ". read_project_manifest chains the
 * search and the load, and puts a different prefix before the same translation, so the two stages
 * stay distinguishable.
 */
#include "failure_text.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <utility>

namespace quarn::app::commands {

std::string manifest_failure_text(const manifest::ManifestError& error) {
    using K = manifest::ManifestErrorKind;
    switch (error.kind) {
        case K::NotFound:
            // The message is the grammatical subject here, so it has to be a bare folder path; no
            // detail follows.
            return fmt::format("{} 及其上级文件夹中都没有 quarn.toml。请打开含有 quarn.toml 的工程文件夹（或新建工程）后重试",
                               error.message);
        case K::Io: return manifest::unreadable_in_words(error.message);
        case K::InvalidManifest: return fmt::format("{}详情: {}", manifest::fault_in_words(error.message), error.text());
        // Leaves for the return below, which also answers any kind without a case.
        case K::TomlSerialize: break;
    }
    return fmt::format("quarn.toml 无法写出。详情: {}", error.text());
}

std::expected<manifest::ProjectManifest, std::string> read_project_manifest(const std::filesystem::path& root) {
    auto found = manifest::find_manifest(root);
    if (!found) return std::unexpected("找不到 quarn.toml: " + manifest_failure_text(found.error()));
    // A project made by init_project names no TeX Live year; the build needs
    // one only for the package database and takes the engine's then.
    auto loaded = manifest::load_project_manifest(*found);
    if (!loaded) return std::unexpected("读取 quarn.toml 失败: " + manifest_failure_text(loaded.error()));
    // The error types differ, so the manifest is moved into a new expected instead of returning
    // `loaded` itself.
    return std::move(*loaded);
}

std::string env_failure_text(const env::EnvError& error) {
    using K = env::EnvErrorKind;
    switch (error.kind) {
        case K::TinyTexNotFound:
            return fmt::format("没有找到可用的 TinyTeX。请在「设置 → TeX 工具链」中安装 TinyTeX 后重试。详情: {}", error.text());
        case K::TlmgrFailed:
            return fmt::format("tlmgr 运行失败。请按详情中 tlmgr 的说明处理（常见原因：仓库不可达、包名不存在），必要时在"
                               "「依赖管理」中更换 tlmgr 仓库后重试。详情: {}",
                               error.text());
        case K::Io: break;
    }
    return fmt::format("读写 TeX 环境的文件失败。请确认 Quarn 的主目录可读写后重试。详情: {}", error.text());
}

std::string install_failure_text(const kelvath::install::InstallError& error) {
    using K = kelvath::install::InstallErrorKind;
    // Views string literals only, so it stays valid after the switch; a kind without a case would
    // leave it empty.
    std::string_view meaning;
    switch (error.kind) {
        case K::Download:
        case K::Http:
        case K::MirrorSelection:
            meaning = "下载 TeX Live 的包失败。请检查网络连接后重试（也可以用环境变量 QUARN_MIRROR 指定其他 CTAN 镜像）";
            break;
        case K::ChecksumMismatch:
        case K::Signature:
            meaning = "下载的包没有通过校验，安装已停止，什么也没有解压（镜像可能不完整或被改动）。请稍后重试或换一个镜像";
            break;
        case K::Extraction:
        case K::Io:
            meaning = "TinyTeX 的文件无法写入。请确认 Quarn 主目录可写、磁盘空间足够后重试";
            break;
        case K::TlmgrNotFound:
        case K::TlmgrFailed:
        case K::NotFound:
        case K::Config:
            meaning = "TinyTeX 安装后的配置步骤失败。请删除未完成的安装后重新安装";
            break;
    }
    // The meanings above end without a full stop because with_detail adds "。" before the detail.
    return quarn::with_detail(meaning, error.text());
}

}  // namespace quarn::app::commands
