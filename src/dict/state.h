#pragma once
// `Dict`: the open dictionary pack, when there is one, whether its download runs, and where the
// download comes from.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace parlova::dict {

class Pack;  // an open read-only connection with its prepared statements (dict/pack.h)

// Where the pack download comes from. The product always uses `product()`, the pack server's
// address with the system's certificate authorities; tests point it at their own loopback server
// and test authority.
struct PackSource {
    std::string url;
    std::optional<std::filesystem::path> ca_file;
    // A download whose body grows past this is refused: far above a real pack (under 100 MB), so
    // only a server gone wrong reaches it.
    std::uint64_t max_bytes = std::uint64_t{1} << 30;

    static PackSource product();
};

struct Dict {
    std::mutex mutex;
    std::shared_ptr<Pack> pack;  // guarded by `mutex`
    // True while a pack download runs; set only by `init_pack` (an exchange, so one download at a
    // time however many callers race) and cleared by `fetch_pack` whatever its outcome.
    std::atomic<bool> fetching{false};
    PackSource source = PackSource::product();
    // How long one word's look-up, and one whole `ielts_of` batch, may run on the pack before it
    // ends with nothing more found: a damaged or hostile file never holds the lock for long.
    std::chrono::milliseconds lookup_budget{2000};
    std::chrono::milliseconds batch_budget{10000};
};

}  // namespace parlova::dict
