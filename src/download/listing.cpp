/*
 * Lists the library shelf by walking the library folder's entries one at a time. A folder is kept
 * only if it holds a meta.json that parses. Its own listing then gives whether a video file is
 * present, a caption kind from its json3 files, and the sum of its entries' sizes. Each json3
 * file's kind is read from the file, or taken from a shared CaptionKinds cache when the cached
 * size and last-write time still match. LibraryListing gathers what it met in its own map, and
 * list_library_with replaces the shared cache with that map after the walk, then sorts the items
 * newest first.
 */
#include "download/listing.h"

#include <algorithm>
#include <fstream>
#include <functional>

#include "download/library.h"
#include "host/files.h"
#include "host/utf8.h"
#include "host/try.h"

namespace fs = std::filesystem;

namespace parlova::download {

std::string_view to_text(CaptionKind kind) {
    switch (kind) {
        case CaptionKind::WordTimed: return "wordTimed";
        case CaptionKind::LineTimed: return "lineTimed";
        case CaptionKind::Missing: break;
    }
    return "missing";
}

namespace {

// Whether the text holds the key, skipping ahead by the key's length where it can.
bool holds(std::string_view text, std::string_view key) {
    return std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(key.begin(), key.end())) !=
           text.end();
}

}  // namespace

// Word offsets are tested first, so a text holding both keys is word-timed. Only the quoted key
// names are searched for, and the JSON is never parsed here.
CaptionKind caption_kind_of(std::string_view text) {
    if (!host::utf8::is_valid(text)) return CaptionKind::Missing;
    if (holds(text, "\"tOffsetMs\"")) return CaptionKind::WordTimed;
    if (holds(text, "\"segs\"")) return CaptionKind::LineTimed;
    return CaptionKind::Missing;
}

Json to_json(const LibraryItem& item) {
    Json j;
    j["id"] = item.meta.id;
    j["title"] = item.meta.title;
    j["channel"] = item.meta.channel;
    j["duration"] = item.meta.duration;
    j["url"] = item.meta.url;
    j["video"] = item.video;
    j["captions"] = to_text(item.captions);
    j["bytes"] = item.bytes;
    return j;
}

LibraryListing::LibraryListing(fs::path library, std::vector<host::DirEntry> entries, CaptionKinds* kinds)
    : library_(std::move(library)), entries_(std::move(entries)), kinds_(kinds) {}

// The cache is consulted under its mutex, and a hit is copied into seen_ so it outlives the
// cache's replacement at the end of the listing. On a miss the file is read. An unreadable or
// oversized file is Missing and is not recorded, so it is read again on the next listing. Without
// a cache nothing is recorded at all.
CaptionKind LibraryListing::caption_kind_at(const fs::path& file, const host::DirEntry& entry) {
    std::string key = file.string();
    if (kinds_) {
        std::lock_guard lock(kinds_->mutex);
        auto it = kinds_->by_path.find(key);
        if (it != kinds_->by_path.end() && it->second.size == entry.size &&
            it->second.last_write_time == entry.last_write_time) {
            seen_.insert_or_assign(std::move(key), it->second);
            return it->second.kind;
        }
    }
    auto captions = host::read_file(file, kMaxCaptionFileBytes);
    if (!captions) return CaptionKind::Missing;
    const CaptionKind kind = caption_kind_of(*captions);
    if (kinds_) seen_.insert_or_assign(std::move(key), CaptionKinds::Seen{entry.size, entry.last_write_time, kind});
    return kind;
}

std::optional<LibraryItem> LibraryListing::next_library_item() {
    while (next_ < entries_.size()) {
        // next_ advances before any check, so a folder that is passed over is never revisited.
        const host::DirEntry& entry = entries_[next_++];
        const fs::path folder = library_ / entry.name;
        auto text = host::read_file(folder / "meta.json", kMaxMetaFileBytes);
        if (!text) continue;
        auto meta = parse_meta(*text);
        if (!meta) continue;
        auto inside = host::list_dir(folder);
        if (!inside) continue;

        LibraryItem item;
        item.meta = std::move(*meta);
        // The folder's own last-write time, not meta.json's, is what orders the shelf.
        item.sort_key = entry.last_write_time;
        const std::string& id = item.meta.id;
        for (const host::DirEntry& e : *inside) {
            std::string_view name = e.name;
            // Only names of the id plus four or five bytes can match: .mp4 adds four, .webm and
            // .mkv add five.
            if (name.size() == id.size() + 4 || name.size() == id.size() + 5) {
                if (name.starts_with(id)) {
                    auto ext = name.substr(id.size());
                    if (ext == ".mp4" || ext == ".webm" || ext == ".mkv") item.video = true;
                }
            }
            // Once a word-timed file is found, later json3 files are not read. Until then, the
            // kind comes from the latest json3 file in listing order.
            if (name.ends_with(".json3") && item.captions != CaptionKind::WordTimed) {
                item.captions = caption_kind_at(folder / e.name, e);
            }
            // Sums the sizes of the folder's direct entries only; nothing below a subfolder is
            // walked.
            item.bytes += e.size;
        }
        return item;
    }
    return std::nullopt;
}

namespace {

// Having no Videos folder is an error. A library folder that cannot be listed, for instance one
// not yet created, gives an empty shelf and leaves the cache untouched.
std::expected<std::vector<LibraryItem>, std::string> list_library_with(CaptionKinds* kinds) {
    const fs::path lib = TRY(library_dir());
    auto entries = host::list_dir(lib);
    std::vector<LibraryItem> items;
    if (!entries) return items;
    LibraryListing listing(lib, std::move(*entries), kinds);
    while (auto item = listing.next_library_item()) items.push_back(std::move(*item));
    if (kinds) {
        std::lock_guard lock(kinds->mutex);
        // The cache is replaced, not merged, so paths not met in this walk drop out. That covers
        // deleted files, files in skipped folders and unreadable files.
        kinds->by_path = std::move(listing.seen());
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const LibraryItem& a, const LibraryItem& b) { return a.sort_key > b.sort_key; });
    return items;
}

}  // namespace

std::expected<std::vector<LibraryItem>, std::string> list_library() { return list_library_with(nullptr); }

std::expected<std::vector<LibraryItem>, std::string> list_library(CaptionKinds& kinds) {
    return list_library_with(&kinds);
}

}  // namespace parlova::download
