#pragma once

#include <expected>
#include <string>

namespace quarn::host {

// Hands a URL or a path to the desktop's default handler (xdg-open): started
// directly (no shell), standard input from /dev/null, not waited for.
std::expected<void, std::string> open_with_desktop(const std::string& target);

}  // namespace quarn::host
