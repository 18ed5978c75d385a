#pragma once
// Shared pieces of the libFuzzer targets: a scratch folder that lives for the
// whole run, splitting an input into parts, and a check that fails loudly.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::fuzz {

// A finding: libFuzzer records the input that got here.
inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first `count - 1` NUL bytes; missing parts are empty.
inline std::vector<std::string_view> split_parts(std::string_view input, std::size_t count) {
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t nul = i + 1 < count ? input.find('\0') : std::string_view::npos;
        parts.push_back(input.substr(0, nul));
        input = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
    }
    return parts;
}

// A folder under /tmp, removed when the run ends.
class Scratch {
public:
    explicit Scratch(std::string_view name) {
        std::string tmpl = "/tmp/" + std::string(name) + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root_ = std::filesystem::canonical(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes `text` to root/relative (folders created); answers the path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
        return path;
    }

private:
    std::filesystem::path root_;
};

}  // namespace quarn::fuzz
