/*
 * Sizes two pools from the hardware thread count, with floors of 2 and 16 should that count be 0,
 * and joins both on destruction.
 */
#include "quarn_app/runtime.hpp"

#include <algorithm>
#include <thread>

namespace quarn::app {

Runtime::Runtime()
    : workers_(std::max(2u, std::thread::hardware_concurrency())),
      blocking_(std::max(16u, 4 * std::thread::hardware_concurrency())) {}

Runtime::~Runtime() {
    workers_.join();
    blocking_.join();
}

}  // namespace quarn::app
