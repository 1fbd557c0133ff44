// The portable half of the child-process facility: the Child handle reads the queue the system's
// file fills (src/host/linux/child_process.cpp, src/host/windows/child_process.cpp).
#include "host/child_process.h"

#ifdef _WIN32
#include "host/windows/child_impl.h"
#else
#include "host/linux/child_impl.h"
#endif

namespace parlova::host {

Child::Child(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

int Child::pid() const { return impl_->pid; }
std::optional<ChildEvent> Child::next() { return impl_->next(); }
std::optional<ChildEvent> Child::next_for(std::chrono::milliseconds wait) { return impl_->next_for(wait); }
bool Child::finished() const { return impl_->finished(); }

}  // namespace parlova::host
