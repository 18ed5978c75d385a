#pragma once

// Turning an unpacked TeX Live tree into a working installation: a filtered
// local package database, the merge of stray top-level folders into
// texmf-dist, a local texmf.cnf, a language.dat reduced to the languages
// whose patterns are present, the filename database and the formats, a check
// that the pdfLaTeX format exists, and tlmgr's options.

#include "kelvath_install/output.hpp"
#include "kelvath_install/types.hpp"

#include "quarn_common/process.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvath::install {

// install_dir/bin/<platform>
std::filesystem::path program_folder(const std::filesystem::path& install_dir);

// Writes tlpkg/texlive.tlpdb with the records of `packages` and every record
// whose name starts with "00texlive.", in name order, each record's raw text
// followed by an empty line; replaced atomically.
std::expected<void, InstallError> write_filtered_tlpdb(const std::filesystem::path& install_dir,
                                                       const TlpdbRecords& records,
                                                       const std::vector<std::string>& packages,
                                                       const Output& out = default_output());

// The folders tex, bibtex, fonts, dvips, makeindex, mft and scripts at the top
// of the installation are merged into texmf-dist and removed. Links are never
// followed: a link at the top is passed over, a link inside is moved as a link.
std::expected<void, InstallError> merge_top_level_dirs(const std::filesystem::path& install_dir,
                                                       const Output& out = default_output());

// The same, then the folders of `more` in their order (see
// relocated_top_folders).
std::expected<void, InstallError> merge_top_level_dirs(const std::filesystem::path& install_dir,
                                                       const std::vector<std::string>& more, const Output& out);

// Relocated packages keep their texmf-dist files at the top of their archives
// ("RELOC/web2c/texmf.cnf" is stored as "web2c/texmf.cnf"). The top folders
// that the records of `packages` name that way, sorted, leaving out those
// merge_top_level_dirs always merges and the folders of the installation's
// own top level (bin, tlpkg, texmf-*).
std::vector<std::string> relocated_top_folders(const TlpdbRecords& records, const std::vector<std::string>& packages);

// Merges `source` into `destination`: folders into folders entry by entry,
// anything else replaces what stands at the destination by a rename.
std::expected<void, InstallError> merge_dir_recursive(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination);

// Writes texmf.cnf with TEXDIR = the canonical install folder.
std::expected<void, InstallError> write_texmf_cnf(const std::filesystem::path& install_dir,
                                                  const Output& out = default_output());

// Writes texmf-var/tex/generic/config/language.dat from texmf-dist's, without
// the languages (and their "=" synonyms) whose pattern file is missing.
std::expected<void, InstallError> filter_language_dat(const std::filesystem::path& install_dir,
                                                      const Output& out = default_output());

// The tool's path in `folder`, or NotFound "{tool} not found in {folder}".
std::expected<std::filesystem::path, InstallError> find_bin_tool(const std::filesystem::path& folder,
                                                                 std::string_view tool);

// The child's PATH: the program folder, ":", this process's PATH.
void prepend_bin_to_path(quarn::proc::Command& command, const std::filesystem::path& install_dir);

// TlmgrFailed unless texmf-var/web2c/pdftex/pdflatex.fmt is a file.
std::expected<void, InstallError> check_key_format(const std::filesystem::path& install_dir);

// mktexlsr, then fmtutil-sys --all --no-strict, then the format check.
std::expected<void, InstallError> run_postinstall(const std::filesystem::path& install_dir,
                                                  const Output& out = default_output());

// tlmgr option repository URL.
std::expected<void, InstallError> tlmgr_option_repository(const std::filesystem::path& install_dir,
                                                          std::string_view repository,
                                                          const Output& out = default_output());

// tlmgr option sys_bin / sys_man / sys_info, set to the user's ~/.local/bin,
// $XDG_DATA_HOME/man and $XDG_DATA_HOME/info, so that a later "tlmgr path add"
// links the programs there and never into /usr/local. The first failure ends it.
std::expected<void, InstallError> tlmgr_option_user_dirs(const std::filesystem::path& install_dir,
                                                         const Output& out = default_output());

// How a child ended, in the usual wording: "exit code: 1", "signal: 9 (SIGKILL)".
std::string exit_status_text(const quarn::proc::ExitStatus& status);

}  // namespace kelvath::install
