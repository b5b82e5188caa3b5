// The node's store files are advisory: a missing, unreadable or malformed file reads as empty.
#pragma once

#include <string>

#include "base/io.hpp"
#include "json/src/record.hpp"

namespace quarn {

template <class T>
T load_store_or_empty(const std::string& path) {
    // A FIFO or device in the file's place reads as no file: it must not hold the run.
    auto text = read_regular_text(path);
    if (!text) return {};
    auto store = json::decode<T>(*text);
    if (!store) return {};
    return std::move(store).value();
}

}  // namespace quarn
