#pragma once

// A look at an index file before the library reads it. The library trusts the
// counts an index states: a damaged or hostile file that claims two billion
// entries, or a cached tree with that many subtrees, has it reserve
// gigabytes and spend seconds before it finds out. The walk here takes a
// time and memory proportional to the file and tells such a file apart.

#include <optional>
#include <string>
#include <string_view>

namespace quarn::git {

// Why the bytes of an index file cannot be what git wrote (in words, for the
// detail of a failure), nothing when they may be. Only the counts and lengths
// the file states are judged: a file without the signature, a version or an
// extension not known here passes, for the library (or git) to refuse in its
// own words.
std::optional<std::string> index_damage(std::string_view bytes);

// The same for the file at `path`, mapped for the walk; a missing file passes
// (a repository without index has an empty one).
std::optional<std::string> index_file_damage(const std::string& path);

}  // namespace quarn::git
