/*
 * Opens a shared library with dlopen, looks up functions in it with dlsym, and words the message
 * for a failed load or a missing function.
 */
#include "quarn_common/shared_library.hpp"

#include <dlfcn.h>

namespace quarn {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
    // RTLD_NOW resolves the library's undefined symbols here, so an unresolved one fails the open.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return std::unexpected(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
    }
    return SharedLibrary(handle, soname);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

std::string SharedLibrary::missing() const {
    if (missing_.empty()) return {};
    return "cannot load " + soname_ + ": the function " + missing_ + " is missing";
}

}  // namespace quarn
