#include "update/update.h"

#include <fmt/format.h>

#include "host/log.h"
#include "host/runtime.h"
#include "host/updater.h"
#include "update/state.h"

namespace parlova::update {

std::atomic<bool> INSTALLER_LAUNCHED{false};

namespace {

std::expected<host::Updater, std::string> make_updater() {
    auto builder = host::updater_builder();
    builder.on_before_exit(mark_installer_launched);
    return builder.build();
}

}  // namespace

void check_for_update() {
    auto updater = make_updater();
    if (!updater) {
        log::warn(log::update, fmt::format("update check: {}", updater.error()));
        return;
    }
    auto found = updater->check();
    if (!found) {
        log::warn(log::update, fmt::format("update check: {}", found.error()));
        return;
    }
    if (!*found) {
        log::info(log::update, "update: up to date");
        return;
    }
    const std::string version = (*found)->version;
    log::info(log::update, fmt::format("update: {} available (running {})", version, (*found)->current_version));
    {
        auto& pending = host::state<Pending>();
        std::lock_guard lock(pending.mutex);
        pending.update = std::move(**found);
    }
    host::emit("update", Json(version));
}

void mark_installer_launched() {
    INSTALLER_LAUNCHED.store(true);
    host::run_before_exit_hooks();
}

std::expected<void, std::string> install_update() {
    std::optional<PendingUpdate> update;
    {
        auto& pending = host::state<Pending>();
        std::lock_guard lock(pending.mutex);
        if (!pending.update) return std::unexpected(std::string("no update waiting"));
        update = *pending.update;  // a copy: the update stays offered whatever happens next
    }
    log::info(log::update, fmt::format("update: installing {}", update->version));

    auto updater = make_updater();
    std::expected<void, std::string> installed =
        updater ? updater->download_and_install(*update) : std::unexpected(updater.error());
    if (installed) host::restart();
    if (INSTALLER_LAUNCHED.load()) {
        log::warn(log::update, fmt::format("update: installer didn't start ({}); restarting", installed.error()));
        host::restart();
    }
    return installed;
}

}  // namespace parlova::update
