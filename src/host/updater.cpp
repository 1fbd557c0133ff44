#include "host/updater.h"

#include <cstdio>
#include <fmt/format.h>
#include <mutex>

#include "app_config.h"
#include "host/http.h"
#include "host/minisign.h"
#include "host/runtime.h"
#include "host/semver.h"
#include "host/try.h"

namespace parlova::host {

namespace {

bool is_https(std::string_view url) { return url.starts_with("https://") && url.size() > 8; }

std::string http_status_error(long status) {
    return fmt::format("the update server answered HTTP {} {}", status, reason_phrase(status));
}

std::string malformed(std::string_view why) { return fmt::format("the update manifest is malformed: {}", why); }

// A tab-separated field "<name>:<text>" of the trusted comment.
std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
    while (true) {
        auto tab = comment.find('\t');
        auto field = comment.substr(0, tab);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file an address names: its path's last part, %-escapes decoded, without query or fragment.
std::string file_name_of(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        auto slash = url.find('/');
        url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
    }
    url = url.substr(url.rfind('/') + 1);
    std::string name;
    for (size_t i = 0; i < url.size(); ++i) {
        int hi = 0, lo = 0;
        if (url[i] == '%' && i + 2 < url.size() &&
            (hi = hex_value(url[i + 1])) >= 0 && (lo = hex_value(url[i + 2])) >= 0) {
            name.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            name.push_back(url[i]);
        }
    }
    return name;
}

// The trusted comment must name the version being installed (when the settings require it) and
// the file chosen for this platform, so a signature made for another release or another
// platform's package is refused even though the signer made it.
std::expected<void, std::string> check_trusted_comment(const minisign::Signature& sig, const Update& update,
                                                       const UpdaterSettings& settings) {
    if (settings.signed_versions_required) {
        auto stated = comment_field(sig.trusted_comment, "version");
        if (!stated)
            return std::unexpected(fmt::format("the update's signature does not state the version it was made for (expected {})", update.version));
        if (*stated != update.version)
            return std::unexpected(fmt::format("the update's signature was made for version {}, not for {}", *stated, update.version));
    }
    const std::string expected = file_name_of(update.url);
    auto file = comment_field(sig.trusted_comment, "file");
    if (!file)
        return std::unexpected(fmt::format("the update's signature does not name the file it was made for (expected {})", expected));
    if (*file != expected)
        return std::unexpected(fmt::format("the update's signature was made for the file {}, not for {}", *file, expected));
    return {};
}

// A private folder for one download, so nothing else can swap the package between check and run;
// removed unless an installer runs from it.
struct DownloadDir {
    detail::DownloadFolder folder;
    bool keep = false;
    ~DownloadDir() {
        if (keep || folder.path.empty()) return;
        // Let go first: on Windows the hold itself keeps the folder from being removed.
        detail::release_download_dir(folder);
        std::error_code ec;
        std::filesystem::remove_all(folder.path, ec);
    }
};

std::string too_large(std::string_view what, std::uint64_t limit) {
    return fmt::format("{} is larger than {} bytes", what, limit);
}

// Streams the package into a new file readable only by this user, never more than the bound.
std::expected<void, std::string> download(const std::string& url, const std::filesystem::path& file,
                                          const UpdaterSettings& settings) {
    auto created = detail::create_package_file(file);
    if (!created) return std::unexpected(fmt::format("cannot store the update: {}", created.error()));
    std::FILE* out = *created;
    bool write_failed = false;
    bool over_limit = false;
    std::uint64_t received = 0;
    long refused_status = 0;
    HttpRequest req;
    req.url = url;
    req.https_only = true;
    req.timeout = settings.download_timeout;
    req.ca_file = settings.ca_file;
    req.on_head = [&](long status) {
        if (status == 200) return true;
        refused_status = status;
        return false;
    };
    req.on_body = [&](std::string_view chunk) {
        received += chunk.size();
        if (received > settings.max_package_bytes) {
            over_limit = true;
            return false;
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size()) return true;
        write_failed = true;
        return false;
    };
    auto res = http_send(req);
    bool closed = std::fclose(out) == 0;
    if (refused_status) return std::unexpected(http_status_error(refused_status));
    if (over_limit) return std::unexpected(too_large("the update", settings.max_package_bytes));
    if (write_failed || !closed) return std::unexpected(std::string("cannot store the update: the disk refused the write"));
    if (!res) return std::unexpected(fmt::format("cannot download the update: {}", res.error().message));
    if (res->status != 200) return std::unexpected(http_status_error(res->status));
    return {};
}

}  // namespace

UpdaterSettings configured_updater_settings() {
    UpdaterSettings s;
    s.endpoint = std::string(config::update_endpoint);
    s.pubkey = std::string(config::update_pubkey);
    s.current_version = std::string(config::version);
    s.signed_versions_required = config::update_signed_versions_required;
    s.install_mode = std::string(config::update_install_mode);
    return s;
}

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings)
    : settings_(std::move(settings)), before_exit_([] { run_before_exit_hooks(); }) {}

UpdaterBuilder& UpdaterBuilder::on_before_exit(std::function<void()> hook) {
    before_exit_ = std::move(hook);
    return *this;
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
    if (!is_https(settings_.endpoint))
        return std::unexpected(fmt::format("the update endpoint \"{}\" is not an HTTPS address", settings_.endpoint));
    if (auto key = minisign::parse_public_key(settings_.pubkey); !key) return std::unexpected(key.error());
    if (auto v = parse_semver(settings_.current_version); !v)
        return std::unexpected(fmt::format("the running version {}", v.error()));
    Updater u;
    u.settings_ = settings_;
    if (u.settings_.target.empty()) u.settings_.target = detail::updater_target();
    u.before_exit_ = before_exit_;
    return u;
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
    HttpRequest req;
    req.url = settings_.endpoint;
    req.https_only = true;
    req.timeout = settings_.check_timeout;
    req.ca_file = settings_.ca_file;
    req.headers.emplace_back("Accept", "application/json");
    // The body is kept only up to the bound; a longer one ends the transfer.
    std::string body;
    bool over_limit = false;
    req.on_body = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > settings_.max_manifest_bytes) {
            over_limit = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto res = http_send(req);
    if (over_limit) return std::unexpected(too_large("the update manifest", settings_.max_manifest_bytes));
    if (!res) return std::unexpected(fmt::format("cannot reach the update server: {}", res.error().message));
    if (res->status != 200) return std::unexpected(http_status_error(res->status));

    Json manifest = json_depth_within(body) ? Json::parse(body, nullptr, false) : Json(Json::value_t::discarded);
    if (manifest.is_discarded()) return std::unexpected(malformed("it is not JSON"));
    if (!manifest.is_object()) return std::unexpected(malformed("it is not a JSON object"));
    auto version_it = manifest.find("version");
    if (version_it == manifest.end() || !version_it->is_string())
        return std::unexpected(malformed("it has no \"version\" text"));
    std::string version = version_it->get<std::string>();
    auto remote = parse_semver(version);
    if (!remote) return std::unexpected(malformed(remote.error()));
    auto running = parse_semver(settings_.current_version);
    if (!running) return std::unexpected(fmt::format("the running version {}", running.error()));
    if (compare_precedence(*remote, *running) <= 0) return std::optional<Update>{};

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return std::unexpected(malformed("it has no \"platforms\" object"));
    auto entry = platforms->find(settings_.target);
    if (entry == platforms->end())
        return std::unexpected(fmt::format("the update server offers version {} but no package for {}",
                                           version, settings_.target));
    if (!entry->is_object()) return std::unexpected(malformed(fmt::format("the entry for {} is not an object", settings_.target)));
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || !is_https(url->get<std::string>()))
        return std::unexpected(malformed(fmt::format("the entry for {} has no HTTPS \"url\"", settings_.target)));
    if (signature == entry->end() || !signature->is_string())
        return std::unexpected(malformed(fmt::format("the entry for {} has no \"signature\" text", settings_.target)));

    Update u;
    u.version = version;
    u.current_version = settings_.current_version;
    u.target = settings_.target;
    u.url = url->get<std::string>();
    u.signature = signature->get<std::string>();
    u.manifest = std::move(manifest);
    return std::optional<Update>(std::move(u));
}

std::expected<void, std::string> Updater::download_and_install(const Update& update) const {
    const auto key = TRY(minisign::parse_public_key(settings_.pubkey));
    const auto sig = TRY(minisign::parse_signature(update.signature));
    if (!is_https(update.url))
        return std::unexpected(fmt::format("the update's address \"{}\" is not an HTTPS address", update.url));
    // A legacy signature covers the whole file, which would have to be held in memory to check it.
    if (!sig.prehashed)
        return std::unexpected(std::string(
            "the update's signature is a legacy minisign signature; updates are accepted only with prehashed signatures"));

    DownloadDir dir{TRY(detail::make_download_dir())};
    auto package = dir.folder.path / detail::package_file_name(update.version);
    TRY(download(update.url, package, settings_));

    // Nothing of the download runs before both signatures and the trusted comment check out.
    TRY(minisign::verify_file(key, sig, package));
    TRY(check_trusted_comment(sig, update, settings_));

    if (before_exit_) before_exit_();
    auto launched = detail::launch_installer(dir.folder, package, settings_);
    if (!launched) return std::unexpected(fmt::format("cannot start the update's installer: {}", launched.error()));
    dir.keep = true;  // the installer runs from it now, and holds it
    detail::end_process_for_installer();
}

void remove_update_leftovers() { detail::remove_unheld_download_dirs(); }

}  // namespace parlova::host
