/*
 * Builds an assets::Table in memory for tests. Fixture sorts the given path and content pairs and
 * brotli-compresses each. It stores paths and streams in deques, whose push_back never moves
 * earlier elements, and makes each Entry from the last ones stored.
 */
#pragma once
// A stored-UI table built the way the generator builds it: brotli streams, sorted by path.
#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/assets.h"

namespace parlova::host::assets {

class Fixture {
public:
    explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
        std::sort(files.begin(), files.end());
        for (auto& [path, data] : files) {
            // Room for the worst case plus slack; size goes in as that room and comes back as the
            // bytes written.
            std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
            size_t size = out.size();
            BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                  reinterpret_cast<const uint8_t*>(data.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
            out.resize(size);
            paths_.push_back(path);
            streams_.push_back(out);
            entries_.push_back({paths_.back(), streams_.back(), data.size()});
        }
    }
    Table table() const { return {entries_}; }

private:
    std::deque<std::string> paths_, streams_;
    std::vector<Entry> entries_;
};

}  // namespace parlova::host::assets
