#pragma once
// The self-update facility: asks the update server for its latest release, offers it only when it
// is newer than the running version, and downloads, verifies and starts a release's installer.
// The manifest and the package forms are described in docs/update.md. The portable part (manifest,
// download, signature) is in updater.cpp; each OS file supplies the package form and the launch.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/json.h"

namespace parlova::host {

// The updater plug-in's settings; the product's come from the generated configuration.
struct UpdaterSettings {
    std::string endpoint;         // HTTPS address of the release manifest
    std::string pubkey;           // base64 form of a minisign public-key file
    std::string current_version;  // the running version
    bool signed_versions_required = true;  // the signature's trusted comment must name the version
    std::string install_mode = "passive";  // how the Windows installer runs
    std::string target;           // the manifest's platform key; empty: this system's own
    std::chrono::milliseconds check_timeout{30'000};
    std::chrono::milliseconds download_timeout{15 * 60'000};
    // The largest manifest and package taken from the server; anything longer is refused as it
    // arrives ("the update manifest is larger than N bytes", "the update is larger than N bytes").
    // Far above a real release; tests set small ones.
    std::uint64_t max_manifest_bytes = 1u << 20;
    std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
    // Extra certificate authority for the update server (only tests' loopback servers need one).
    std::optional<std::filesystem::path> ca_file;
};

// The product's settings, as the configuration generated into the program holds them.
UpdaterSettings configured_updater_settings();

// A release that the check found newer than the running version: everything needed to install it
// later, so it can be kept and installed again after a failure.
struct Update {
    std::string version;          // the release's version, as the manifest writes it
    std::string current_version;  // the running version at the check
    std::string target;           // the platform key the package was chosen for
    std::string url;              // the package's HTTPS address
    std::string signature;        // base64 form of the package's minisign signature file
    Json manifest;                // the whole manifest as the server sent it
};

class Updater {
public:
    // Fetches the manifest: an Update when it offers a higher version than the running one, none
    // when not, or an error sentence (unreachable server, HTTP status, malformed manifest, no
    // package for this platform).
    std::expected<std::optional<Update>, std::string> check() const;

    // Downloads the package, verifies it against the public key (and, when required, that its
    // signature was made for update.version), runs the on-before-exit hook and starts the installer
    // unattended. Once the installer has started the process ends, so only failures return.
    // Besides the download's and the signature's own errors:
    //   "the update's signature is a legacy minisign signature; updates are accepted only with
    //    prehashed signatures" (refused before anything is downloaded),
    //   "the update is larger than N bytes",
    //   "the update's signature was made for version V, not for W" / "... does not state the
    //    version it was made for (expected W)",
    //   "the update's signature was made for the file F, not for G" / "... does not name the file
    //    it was made for (expected G)", G being the last part of the package's address.
    // The download is removed on every failure.
    std::expected<void, std::string> download_and_install(const Update& update) const;

private:
    friend class UpdaterBuilder;
    UpdaterSettings settings_;
    std::function<void()> before_exit_;
};

class UpdaterBuilder {
public:
    // Starts from the given settings, with a default hook that runs the host's clean-up before exit.
    explicit UpdaterBuilder(UpdaterSettings settings);

    // Replaces the hook run just before the installer is launched.
    UpdaterBuilder& on_before_exit(std::function<void()> hook);

    // Checks the settings (HTTPS endpoint, public key, running version).
    std::expected<Updater, std::string> build() const;

private:
    UpdaterSettings settings_;
    std::function<void()> before_exit_;
};

// Removes what earlier update downloads left in the temporary folder (a kill, a power cut, an
// installer that ended before cleaning up): this user's folders of the download's own name that no
// running download or installer holds. Anything else there is left alone. Run once at start-up.
void remove_update_leftovers();

namespace detail {
// ---- Supplied by each OS file (linux/updater.cpp, windows/updater.cpp) ----

// This system's platform key in the manifest ("linux-x86_64").
std::string updater_target();

// The file name the downloaded package is stored under before it runs.
std::string package_file_name(std::string_view version);

// A new, empty folder that only this user can use, for one download. It stays held while `handle`
// is open (and, once the installer runs, while the installer runs), so that another instance's
// remove_update_leftovers() passes it by.
struct DownloadFolder {
    std::filesystem::path path;
    std::intptr_t handle = -1;
};
std::expected<DownloadFolder, std::string> make_download_dir();

// Lets go of the folder's hold (the folder itself is removed by the caller).
void release_download_dir(DownloadFolder& folder);

// The folders of earlier downloads that no one holds, removed (see remove_update_leftovers).
void remove_unheld_download_dirs();

// Creates the package file (it must not exist yet), writable and readable by this user only and not
// executable; the caller closes it.
std::expected<std::FILE*, std::string> create_package_file(const std::filesystem::path& file);

// Starts the verified package's installer unattended and returns once it runs (or the error). The
// installer takes over the folder's hold.
std::expected<void, std::string> launch_installer(const DownloadFolder& folder,
                                                  const std::filesystem::path& package,
                                                  const UpdaterSettings& settings);

// Ends the process after the installer has taken over.
[[noreturn]] void end_process_for_installer();
}  // namespace detail

}  // namespace parlova::host
