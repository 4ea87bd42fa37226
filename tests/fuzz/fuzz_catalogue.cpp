// libFuzzer target: the catalogue reader, on any bytes as the catalogue resource.
//
// The reader must never read past the bytes it is given (the input is copied into a buffer of
// exactly its size), and its verdict must hold: "empty" only for the 1040 zero bytes the build
// reserves; "filled" only for a catalogue that the writer makes again byte for byte from what was
// read (so nothing in the resource was overlooked), with 1 to 16 sound, distinct names; and a
// catalogue read as malformed or empty has no entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalogue_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> resource(data, data + size);  // its own allocation: ASan sees the end
    Catalogue read;
    std::memset(&read, 0xA5, sizeof read);              // a reader that skips a field is seen
    CatalogueState state = readCatalogue(resource.data(), resource.size(), &read);

    switch (state) {
    case CATALOGUE_EMPTY:
        if (size != CATALOGUE_BYTES || read.count != 0)
            std::abort();
        for (uint8_t byte : resource)
            if (byte != 0)
                std::abort();
        break;
    case CATALOGUE_FILLED: {
        if (size != CATALOGUE_BYTES || read.count == 0 || read.count > CATALOGUE_CAPACITY)
            std::abort();
        for (unsigned i = 0; i < read.count; i++) {
            if (!isCatalogueName(read.entries[i].name))
                std::abort();
            for (unsigned j = 0; j < i; j++)
                if (sameCatalogueName(read.entries[i].name, read.entries[j].name))
                    std::abort();
        }
        uint8_t written[CATALOGUE_BYTES];
        if (!writeCatalogue(&read, written) || std::memcmp(written, resource.data(), CATALOGUE_BYTES) != 0)
            std::abort();
        break;
    }
    case CATALOGUE_MALFORMED:
        if (read.count != 0)
            std::abort();
        break;
    default:
        std::abort();
    }
    return 0;
}
