#pragma once

// The caller's cancellation flag as long loops see it: polled where a loop
// can stop, and once it has answered true it stays true, so that every level
// of a nested computation stops and the caller, polling once more after it,
// learns that the result is not to be used.

#include <functional>

namespace quarn::tex_model {

class CancelCheck {
public:
    CancelCheck() = default;
    explicit CancelCheck(std::function<bool()> is_cancelled) : is_cancelled_(std::move(is_cancelled)) {}

    bool operator()() const {
        if (!seen_ && is_cancelled_ && is_cancelled_()) seen_ = true;
        return seen_;
    }

private:
    std::function<bool()> is_cancelled_;
    mutable bool seen_ = false;
};

}  // namespace quarn::tex_model
