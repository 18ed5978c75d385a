#pragma once

// Libraries opened on first use instead of with the program: a command that
// never needs them (most runs of one command from a script) does not pay for
// loading them and everything they depend on.

#include <expected>
#include <string>
#include <utility>

namespace quarn {

// A library opened by its soname (never closed), whose functions are bound
// one by one into pointers of their own type.
class SharedLibrary {
public:
    // Opens `soname` (for example "libgit2.so.1.5"); the error tells why it
    // cannot be loaded.
    static std::expected<SharedLibrary, std::string> open(const char* soname);

    // Opens `soname` and lets `bind_all(library)` bind its functions; the
    // error tells why it cannot be loaded or names the first missing function.
    template <class BindAll>
    static std::expected<void, std::string> load(const char* soname, BindAll&& bind_all) {
        auto library = open(soname);
        if (!library) return std::unexpected(std::move(library.error()));
        bind_all(*library);
        if (auto absent = library->missing(); !absent.empty()) return std::unexpected(std::move(absent));
        return {};
    }

    // Points `fn` at the function `name`; a missing one is remembered and
    // named by `missing()`, and `fn` stays null.
    template <class Fn>
    void bind(Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(symbol(name));
        if (!fn && missing_.empty()) missing_ = name;
    }

    // Empty when every bound function was found, otherwise an error naming
    // the library and the first missing function.
    std::string missing() const;

private:
    SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
    void* symbol(const char* name) const;

    void* handle_ = nullptr;
    std::string soname_;
    std::string missing_;
};

}  // namespace quarn
