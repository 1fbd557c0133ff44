#include "download/listing.h"

#include <algorithm>
#include <fstream>

#include "download/library.h"
#include "host/files.h"
#include "host/utf8.h"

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

CaptionKind caption_kind_of(std::string_view text) {
    if (!host::utf8::is_valid(text)) return CaptionKind::Missing;
    if (text.find("\"tOffsetMs\"") != std::string_view::npos) return CaptionKind::WordTimed;
    if (text.find("\"segs\"") != std::string_view::npos) return CaptionKind::LineTimed;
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

LibraryListing::LibraryListing(fs::path library, std::vector<host::DirEntry> entries)
    : library_(std::move(library)), entries_(std::move(entries)) {}

std::optional<LibraryItem> LibraryListing::next_library_item() {
    while (next_ < entries_.size()) {
        const host::DirEntry& entry = entries_[next_++];
        const fs::path folder = library_ / entry.name;
        auto text = host::read_file(folder / "meta.json");
        if (!text) continue;
        auto meta = parse_meta(*text);
        if (!meta) continue;
        auto inside = host::list_dir(folder);
        if (!inside) continue;

        LibraryItem item;
        item.meta = std::move(*meta);
        item.sort_key = entry.last_write_time;
        const std::string& id = item.meta.id;
        for (const host::DirEntry& e : *inside) {
            std::string_view name = e.name;
            if (name.size() == id.size() + 4 || name.size() == id.size() + 5) {
                if (name.starts_with(id)) {
                    auto ext = name.substr(id.size());
                    if (ext == ".mp4" || ext == ".webm" || ext == ".mkv") item.video = true;
                }
            }
            if (name.ends_with(".json3") && item.captions != CaptionKind::WordTimed) {
                auto captions = host::read_file(folder / e.name);
                item.captions = captions ? caption_kind_of(*captions) : CaptionKind::Missing;
            }
            item.bytes += e.size;
        }
        return item;
    }
    return std::nullopt;
}

std::expected<std::vector<LibraryItem>, std::string> list_library() {
    auto lib = library_dir();
    if (!lib) return std::unexpected(lib.error());
    auto entries = host::list_dir(*lib);
    std::vector<LibraryItem> items;
    if (!entries) return items;
    LibraryListing listing(*lib, std::move(*entries));
    while (auto item = listing.next_library_item()) items.push_back(std::move(*item));
    std::stable_sort(items.begin(), items.end(),
                     [](const LibraryItem& a, const LibraryItem& b) { return a.sort_key > b.sort_key; });
    return items;
}

}  // namespace parlova::download
