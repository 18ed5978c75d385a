#include "concurrency.hpp"

#include <asio/redirect_error.hpp>

#include <cstdio>
#include <cstdlib>

namespace quarn::app {

JobGate& diff_job_semaphore() {
    static JobGate gate(3);
    return gate;
}

JobGate& tex_job_semaphore() {
    static JobGate gate(1);
    return gate;
}

JobGate& git_job_semaphore() {
    static JobGate gate(1);
    return gate;
}

asio::awaitable<JobGate::Permit> acquire_job_permit(JobGate& gate) {
    // A withdrawn request (the awaiting task was cancelled) surfaces as an
    // exception that unwinds the task; nothing else can fail here.
    co_return co_await gate.async_acquire(asio::use_awaitable);
}

}  // namespace quarn::app
