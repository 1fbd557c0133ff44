// meta.json's reader on any text: a record or none, never a crash; and a record it read writes back
// as text that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "download/meta.h"

using namespace parlova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto meta = download::parse_meta(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!meta) return 0;
    auto again = download::parse_meta(download::meta_text(*meta));
    if (!again) std::abort();
    if (again->id != meta->id || again->title != meta->title || again->channel != meta->channel ||
        again->url != meta->url || again->duration != meta->duration)
        std::abort();
    return 0;
}
