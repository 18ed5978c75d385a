/*
 * Reaches the gates and tree lock that belong to an App. TexTreeChange pairs the exclusive lock
 * with a text naming its holder, which tex_tree_holder copies out under a separate mutex, without
 * touching the tree lock.
 */
#include "concurrency.hpp"

#include "quarn_app/app.hpp"

#include <asio/redirect_error.hpp>

#include <cstdio>
#include <cstdlib>

namespace quarn::app {

JobGate& diff_job_semaphore(App& app) { return app.owned<JobGates>().diff; }
JobGate& tex_job_semaphore(App& app) { return app.owned<JobGates>().tex; }
JobGate& git_job_semaphore(App& app) { return app.owned<JobGates>().git; }
JobGate& tinytex_job_gate(App& app) { return app.owned<JobGates>().tinytex; }
std::shared_timed_mutex& tex_tree_lock(App& app) { return app.owned<JobGates>().tex_tree; }

// lock_ is initialised before the body runs, so the text is written only once the trees are held.
TexTreeChange::TexTreeChange(App& app, std::string what) : gates_(app.owned<JobGates>()), lock_(gates_.tex_tree) {
    std::lock_guard holder(gates_.tex_tree_holder_mutex);
    gates_.tex_tree_holder = std::move(what);
}

// The body runs before lock_ is destroyed, so this can't wipe the next holder's text.
TexTreeChange::~TexTreeChange() {
    std::lock_guard holder(gates_.tex_tree_holder_mutex);
    gates_.tex_tree_holder.clear();
}

std::string tex_tree_holder(App& app) {
    auto& gates = app.owned<JobGates>();
    std::lock_guard holder(gates.tex_tree_holder_mutex);
    return gates.tex_tree_holder;
}

asio::awaitable<JobGate::Permit> acquire_job_permit(JobGate& gate) {
    // A withdrawn request (the awaiting task was cancelled) surfaces as an
    // exception that unwinds the task; nothing else can fail here.
    co_return co_await gate.async_acquire(asio::use_awaitable);
}

}  // namespace quarn::app
