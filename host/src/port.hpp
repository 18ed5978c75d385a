#pragma once

// The port a user's page is served on when no --port is given: drawn once,
// then remembered, so that the page's origin (and its local storage) stays.

#include <cstdint>
#include <string_view>

namespace quarn::host {

// A port drawn with `random` from below the range the system hands out for
// outgoing connections and for listening on port 0 (its ephemeral ports,
// `ephemeral_range` as /proc/sys/net/ipv4/ip_local_port_range reads, "32768
// 60999" when it cannot be read), from 20000 up; above that range when it
// leaves no room below. No such socket, of this program or another, can then
// hold the remembered port when the program starts again. A range that covers
// both leaves 20000 to 29999 (a taken port is then replaced by a free one).
unsigned draw_stable_port(std::string_view ephemeral_range, std::uint32_t random);

}  // namespace quarn::host
