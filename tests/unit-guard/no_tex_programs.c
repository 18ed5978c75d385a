// Loaded (LD_PRELOAD) into every test labelled `unit`, which runs no TeX
// program: a start of one of the distribution's programs ends the test
// process with a message that names it, whichever way the test got there
// (planning that asks kpsewhich, a tool started by its full path, a PATH of
// the test's own). Stand-ins named like a TeX program that a test writes
// into its own folders are no program of the distribution and start as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* const kTexPrograms[] = {
    "tex",        "etex",       "pdftex",       "xetex",       "luatex",      "luahbtex",    "latex",
    "pdflatex",   "xelatex",    "lualatex",     "dvilualatex", "platex",      "uplatex",     "kpsewhich",
    "kpseaccess", "kpsestat",   "bibtex",       "bibtex8",     "bibtexu",     "biber",       "makeindex",
    "mendex",     "upmendex",   "xindy",        "texindy",     "tlmgr",       "mktexlsr",    "texhash",
    "fmtutil",    "fmtutil-sys", "fmtutil-user", "updmap",     "updmap-sys",  "mktexfmt",    "mktexpk",
    "mktextfm",   "latexmk",    "dvipdfmx",     "xdvipdfmx",   "dvips",       "luaotfload-tool", "mtxrun",
    "texlua",     "mpost",      "makeglossaries", NULL};

static int is_tex_name(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    for (const char* const* p = kTexPrograms; *p; ++p)
        if (strcmp(name, *p) == 0) return 1;
    return 0;
}

// Whether `file` (a path) is a TeX program of an installed distribution:
// named like one, here or where its links lead, and lying in the system's
// folders.
static int is_distribution_program(const char* file) {
    char real[PATH_MAX];
    if (!realpath(file, real)) return 0;
    if (strncmp(real, "/usr/", 5) != 0 && strncmp(real, "/opt/", 5) != 0) return 0;
    return is_tex_name(file) || is_tex_name(real);
}

// The file a bare name stands for on PATH, as the p-variants search.
static int on_path(const char* name, char* out, size_t size) {
    if (strchr(name, '/')) {
        snprintf(out, size, "%s", name);
        return 1;
    }
    const char* path = getenv("PATH");
    if (!path) path = "/usr/bin:/bin";
    while (*path) {
        const char* end = strchr(path, ':');
        const size_t len = end ? (size_t)(end - path) : strlen(path);
        if (len > 0 && (size_t)snprintf(out, size, "%.*s/%s", (int)len, path, name) < size && access(out, X_OK) == 0)
            return 1;
        path += len + (end ? 1 : 0);
        if (!end) break;
    }
    return 0;
}

static void refuse(const char* file, char* const argv[]) {
    fprintf(stderr, "\n*** a `unit` test started the TeX program %s (", file);
    for (int i = 0; argv && argv[i] && i < 8; ++i) fprintf(stderr, "%s%s", i ? " " : "", argv[i]);
    fprintf(stderr, "): tests that run TeX programs belong to the full run (FULL_RUN_TESTS, or a binary without UNIT)\n");
    fflush(stderr);
    abort();
}

static void check(const char* file, int search, char* const argv[]) {
    char found[PATH_MAX];
    if (!file) return;
    if (search ? on_path(file, found, sizeof found) : (snprintf(found, sizeof found, "%s", file), 1))
        if (is_distribution_program(found)) refuse(found, argv);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* attr,
                char* const argv[], char* const envp[]) {
    check(path, 0, argv);
    return NEXT(posix_spawn)(pid, path, fa, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* attr,
                 char* const argv[], char* const envp[]) {
    check(file, 1, argv);
    return NEXT(posix_spawnp)(pid, file, fa, attr, argv, envp);
}

int execve(const char* path, char* const argv[], char* const envp[]) {
    check(path, 0, argv);
    return NEXT(execve)(path, argv, envp);
}

int execv(const char* path, char* const argv[]) {
    check(path, 0, argv);
    return NEXT(execv)(path, argv);
}

int execvp(const char* file, char* const argv[]) {
    check(file, 1, argv);
    return NEXT(execvp)(file, argv);
}

int execvpe(const char* file, char* const argv[], char* const envp[]) {
    check(file, 1, argv);
    return NEXT(execvpe)(file, argv, envp);
}
