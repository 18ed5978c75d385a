#pragma once

// Listing a folder that is held open, for the checks and the clean-up of the
// output folder.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace quarn::build::detail {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A listing of the folder open at `fd`, from its first entry (the descriptor
// stays the caller's); none when it cannot be listed.
inline Dir list_dir(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return nullptr;
    }
    // The copy shares the position of the caller's descriptor: from the start.
    ::rewinddir(d);
    return Dir(d);
}

}  // namespace quarn::build::detail
