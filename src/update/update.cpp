/*
 * Runs the self-update check and install against the facility settings held in Pending. Each path
 * builds its own updater through make_updater, which wires the facility's before-exit callback to
 * mark_installer_launched. That callback sets the atomic flag, which is how install_update learns
 * that the host has already cleaned up for exit. The check stores a found release under the mutex
 * and emits "update"; the install copies it out under the same mutex.
 */
#include "update/update.h"

#include <fmt/format.h>

#include "host/log.h"
#include "host/runtime.h"
#include "host/updater.h"

namespace parlova::update {

namespace {

std::expected<host::Updater, std::string> make_updater(Pending& pending) {
    host::UpdaterBuilder builder(pending.settings);
    builder.on_before_exit([&pending] { mark_installer_launched(pending); });
    return builder.build();
}

}  // namespace

void check_for_update(Pending& pending) {
    // What an earlier run's download left behind goes first, whatever the check finds.
    host::remove_update_leftovers();
    auto updater = make_updater(pending);
    if (!updater) {
        log::warn(log::update, fmt::format("update check: {}", updater.error()));
        return;
    }
    auto found = updater->check();
    if (!found) {
        log::warn(log::update, fmt::format("update check: {}", found.error()));
        return;
    }
    // Three outcomes reach this point: an error from the facility, an empty optional meaning no
    // newer release, or a release.
    if (!*found) {
        log::info(log::update, "update: up to date");
        return;
    }
    // The version is copied out before the release is moved into Pending, since the event sent
    // afterwards still needs it.
    const std::string version = (*found)->version;
    log::info(log::update, fmt::format("update: {} available (running {})", version, (*found)->current_version));
    {
        std::lock_guard lock(pending.mutex);
        pending.update = std::move(**found);
    }
    host::emit("update", Json(version));
}

void mark_installer_launched(Pending& pending) {
    pending.installer_launched.store(true);
    host::run_before_exit_hooks();
}

std::expected<void, std::string> install_update(Pending& pending) {
    std::optional<PendingUpdate> update;
    {
        std::lock_guard lock(pending.mutex);
        if (!pending.update) return std::unexpected(std::string("no update waiting"));
        update = *pending.update;  // a copy: the update stays offered whatever happens next
    }
    log::info(log::update, fmt::format("update: installing {}", update->version));

    auto updater = make_updater(pending);
    std::expected<void, std::string> installed =
        updater ? updater->download_and_install(*update) : std::unexpected(updater.error());
    // A failure after the hook still ends in a restart: the host has already cleaned up for exit,
    // so handing the error back would leave a program that cannot go on.
    if (installed) host::restart();
    if (pending.installer_launched.load()) {
        log::warn(log::update, fmt::format("update: installer didn't start ({}); restarting", installed.error()));
        host::restart();
    }
    return installed;
}

}  // namespace parlova::update
