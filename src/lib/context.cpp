#include "lib/context.h"

#include <charconv>
#include <fmt/format.h>
#include <stdexcept>

#include "app_config.h"
#include "host/log.h"

namespace parlova {

namespace {

// "0.1.0" as major, minor and patch; the version is a constant of the build, so a malformed one
// is a build fault and aborts the context.
host::Version parse_version(std::string_view text) {
    host::Version v;
    v.text = std::string(text);
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc() || next == p) throw std::runtime_error(fmt::format("bad version {}", text));
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') throw std::runtime_error(fmt::format("bad version {}", text));
            ++p;
        }
    }
    return v;
}

}  // namespace

host::Context build_context(host::assets::Table assets, host::assets::Table icons) {
    host::Context ctx;
    ctx.config = Json::parse(config::conf_json);
    ctx.assets = assets;

    // The window icon: the largest bundled PNG that Linux desktops show well.
    if (const auto* icon = host::assets::find(icons, "/128x128.png")) {
        if (auto png = host::assets::decompress(*icon)) {
            ctx.icon_png = std::move(*png);
        } else {
            log::warn(log::core, fmt::format("failed to load the default window icon from the "
                                             "application icon resource: {}",
                                             png.error()));
        }
    } else {
        log::warn(log::core, "failed to load the default window icon from the application icon "
                             "resource: no icon stored");
    }

    ctx.package.name = std::string(config::product_name);
    ctx.package.version = parse_version(config::version);
    ctx.package.authors = std::string(config::authors);
    ctx.package.description = std::string(config::description);
    ctx.package.package_name = std::string(config::package_name);

    // The program's one capability: the window "main" gets the event built-ins; every plug-in
    // command stays closed to pages.
    ctx.acl.window = std::string(config::window_label);
    ctx.acl.open = host::event_command_names();
    for (auto p : {host::Plugin::ChildProcess, host::Plugin::Opener, host::Plugin::Updater})
        for (auto& name : host::plugin_command_names(p)) ctx.acl.plugin_commands.push_back(std::move(name));
    return ctx;
}

}  // namespace parlova
