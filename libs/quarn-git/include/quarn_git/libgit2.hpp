#pragma once

// libgit2 is opened on first use rather than linked: with its TLS, SSH,
// Kerberos and HTTP libraries it is most of what starting the program would
// otherwise load, and most runs (one command from a script, the window before
// a project is opened) read no repository.
//
// Inside quarn::git each libgit2 function this library calls is a pointer of
// the same name to the function in the loaded library, so that calls read as
// libgit2's own. ensure_git_library() sets them; opening or creating a
// repository calls it first, and before it they are null. A call to a libgit2
// function missing from the list below is a link error in the program.

#include <git2.h>
#include <git2/sys/diff.h>

#define QUARN_LIBGIT2_FUNCTIONS(X) \
    X(git_blob_rawcontent) \
    X(git_blob_rawsize) \
    X(git_buf_dispose) \
    X(git_commit_tree) \
    X(git_config_free) \
    X(git_config_get_bool) \
    X(git_config_get_int32) \
    X(git_config_get_string_buf) \
    X(git_config_open_ondisk) \
    X(git_config_parse_bool) \
    X(git_diff_find_similar) \
    X(git_diff_free) \
    X(git_diff_get_delta) \
    X(git_diff_get_perfdata) \
    X(git_diff_index_to_workdir) \
    X(git_diff_num_deltas) \
    X(git_diff_tree_to_index) \
    X(git_error_clear) \
    X(git_error_last) \
    X(git_index_caps) \
    X(git_index_entrycount) \
    X(git_index_free) \
    X(git_index_get_byindex) \
    X(git_index_get_bypath) \
    X(git_index_read) \
    X(git_libgit2_init) \
    X(git_libgit2_opts) \
    X(git_object_free) \
    X(git_object_id) \
    X(git_object_lookup) \
    X(git_object_type) \
    X(git_object_type2string) \
    X(git_odb_free) \
    X(git_odb_object_data) \
    X(git_odb_object_free) \
    X(git_odb_object_size) \
    X(git_odb_object_type) \
    X(git_odb_read) \
    X(git_odb_read_header) \
    X(git_oid_equal) \
    X(git_oid_fromstrn) \
    X(git_oid_tostr) \
    X(git_reference_create) \
    X(git_reference_delete) \
    X(git_reference_free) \
    X(git_reference_iterator_free) \
    X(git_reference_iterator_new) \
    X(git_reference_lookup) \
    X(git_reference_name_to_id) \
    X(git_reference_next_name) \
    X(git_reference_peel) \
    X(git_reference_symbolic_target) \
    X(git_reference_type) \
    X(git_reflog_delete) \
    X(git_remote_free) \
    X(git_remote_list) \
    X(git_remote_lookup) \
    X(git_remote_pushurl) \
    X(git_remote_url) \
    X(git_repository_commondir) \
    X(git_repository_config_snapshot) \
    X(git_repository_free) \
    X(git_repository_head) \
    X(git_repository_index) \
    X(git_repository_init_ext) \
    X(git_repository_odb) \
    X(git_repository_open_ext) \
    X(git_repository_path) \
    X(git_repository_workdir) \
    X(git_strarray_dispose) \
    X(git_tag_free) \
    X(git_tag_lookup) \
    X(git_tag_target_id) \
    X(git_tree_entry_byname) \
    X(git_tree_entry_free) \
    X(git_tree_entry_id) \
    X(git_tree_entry_name) \
    X(git_tree_entry_to_object) \
    X(git_tree_free)

namespace quarn::git {

#define QUARN_LIBGIT2_DECLARE(name) extern decltype(&::name) name;
QUARN_LIBGIT2_FUNCTIONS(QUARN_LIBGIT2_DECLARE)
#undef QUARN_LIBGIT2_DECLARE

}  // namespace quarn::git
