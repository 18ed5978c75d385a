// The remembered port is drawn outside the system's ephemeral ports, which a
// client socket or a server on port 0 may hold at the next start.

#include "port.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

using quarn::host::draw_stable_port;

TEST(StablePort, DrawnOutsideTheEphemeralRange) {
    struct Row {
        std::string range;     // as /proc/sys/net/ipv4/ip_local_port_range reads
        unsigned lowest, highest;  // where every draw must land
    };
    const Row rows[] = {
        {"32768\t60999\n", 20000, 32767},  // Linux's default
        {"", 20000, 32767},                // unreadable: the default assumed
        {"not a range", 20000, 32767},
        {"60999 32768", 20000, 32767},     // reversed: not a range
        {"49152 65535\n", 20000, 49151},
        {"1024 20000", 20001, 65535},      // no room below: above it
        {"10000 50000", 50001, 65535},
        {"1024 65535", 20000, 29999},      // everything ephemeral: the documented fallback
    };
    const std::uint32_t draws[] = {0, 1, 4242, 12767, 12768, 29999, 30000, 65535, 1u << 31, 0xffffffffu};
    for (const auto& row : rows) {
        unsigned seen_low = 65536, seen_high = 0;
        for (std::uint32_t r : draws) {
            const unsigned port = draw_stable_port(row.range, r);
            EXPECT_GE(port, row.lowest) << row.range << " " << r;
            EXPECT_LE(port, row.highest) << row.range << " " << r;
            seen_low = std::min(seen_low, port);
            seen_high = std::max(seen_high, port);
        }
        EXPECT_LT(seen_low, seen_high) << row.range << ": the draw does not depend on the random number";
    }
    // The whole room below the range is drawn from, its ends included.
    EXPECT_EQ(draw_stable_port("32768 60999", 0), 20000u);
    EXPECT_EQ(draw_stable_port("32768 60999", 12767), 32767u);
    EXPECT_EQ(draw_stable_port("1024 20000", 45534), 65535u);
}
