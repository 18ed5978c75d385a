#pragma once

// What a document defines for itself, in its preamble, its body or the class
// and package files it loads from its own folder, as far as the comparison
// must know it: the short-verbatim characters, the environments that show
// their content verbatim, and the commands that stand for a list's entries
// or begin a list.

#include "quarn_tex_preprocess/protected_blocks.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::tex_preprocess {

struct DocumentDefinitions {
    std::string short_verbs;                        // declared and still in force
    std::vector<std::string> verbatim_environments;  // defined on top of a verbatim environment
    std::vector<std::string> item_commands;          // their definition holds "\item" (names without "\")
    std::vector<std::string> list_commands;          // their definition begins a list
    std::vector<VerbatimCommand> verbatim_commands;  // with an xparse verbatim ("v") argument
};

// The definitions of `texts`, taken in order (class and packages first, then
// the preamble), and of the body; the short-verbatim characters are those the
// texts leave declared (the body's own declarations are followed where they
// stand). Definitions that build on one another (an environment on top of one
// defined before) are followed.
DocumentDefinitions document_definitions(const std::vector<std::string_view>& texts, std::string_view body);

// The files a text loads that could stand beside the document: "x.cls" for
// "\documentclass{x}" and "\LoadClass{x}", "a.sty" and "b.sty" for
// "\usepackage{a,b}" and "\RequirePackage", the file of "\input{f}" ("f.tex"
// when the name has no extension). Comments are skipped; names with a path
// are left out.
std::vector<std::string> loaded_file_names(std::string_view text);

// Reads a file of the document's folder by name; none when it is not there.
using LocalFileReader = std::function<std::optional<std::string>(const std::string& name)>;

// The texts of the files a preamble loads from the document's folder, and of
// the files those load in turn (each once, at most 64), in the order found.
std::vector<std::string> local_definition_texts(std::string_view preamble, const LocalFileReader& read);

}  // namespace quarn::tex_preprocess
