# Sourced by the shell tests that drive the program end to end: a throwaway
# folder $tmp (kept when KEEP is set, its path printed on stderr) holds the
# home, data, state, cache and tool-home folders, so a run never touches the
# user's own; the update mirror points at a closed port and no developer
# override of the templates or sources leaks in. `failed` records a failure
# in $fail, which the script ends with.
tmp=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT; echo "$tmp" >&2
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_CACHE_HOME="$tmp/cache" \
  QUARN_HOME="$tmp/quarn" QUARN_MIRROR="http://127.0.0.1:9/"
unset QUARN_REPO_TEMPLATES QUARN_DEV_SOURCE_DIR
mkdir -p "$HOME"
fail=0
failed() { echo "FAIL $*"; fail=1; }
