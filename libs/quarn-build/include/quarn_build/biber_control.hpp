#pragma once

// What biber is never given: the control file (.bcf) that biblatex writes is
// the document's text, and a document can write there whatever it likes.
// biber builds Perl code from parts of it (the package of a data source from
// its type and datatype, a collator from a sorting locale, the replacement
// of a source map step, which it evaluates twice), downloads a data source
// named by an address, and takes its own options from it. So before biber
// starts, the control file is read as biber reads it and refused when it
// holds anything of that kind that biblatex does not write:
//   - a document type declaration or an entity other than XML's own (a
//     declaration can make the parser fetch or read other files);
//   - a data source whose type is not "file", whose datatype is not
//     "bibtex" or "biblatexml", whose encoding is not an encoding's name,
//     which carries other attributes or elements, or whose name is an
//     address ("remote": scheme://...);
//   - a biber option other than those biblatex passes (output and input
//     encoding, debug, mincrossrefs, minxrefs, sortcase, sortupper);
//   - a sorting locale that is not a locale's name;
//   - a source map replacement that would be more than text and group
//     references in Perl's double-quoted string ($1, $2, ...; no other
//     interpolation, no quote), or a source map match with Perl code in it;
//   - anything that is not well-formed XML as far as these checks read it.

#include <optional>
#include <string>
#include <string_view>

namespace quarn::build {

// Why biber must not be run on this control file, in Chinese (what is wrong
// and the value that is), or none when it may.
std::optional<std::string> biber_control_refusal(std::string_view control_file);

}  // namespace quarn::build
