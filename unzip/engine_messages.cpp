// The engine's message texts 1030 to 1037, compiled in for hosts without a string table.
#include "engine_messages.h"

// Formats for the ids 1030 to 1037, in order (printf conventions: %s, %08lx).
static const char *const ENGINE_MESSAGES[] = {
    "Can't create output file: %s",                            // 1030
    "Can't open input file: %s",                               // 1031
    "unknown compression",                                     // 1032
    "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx)",   // 1033
    "Invalid Zipfile Header",                                  // 1034
    "Insufficient memory",                                     // 1035
    "Error writing to %s.  Possible cause: disk full",         // 1036
    "Error reading %s.  Possible cause: bad disk",             // 1037
};

const char *engineMessageText(int id)
{
    if (id < 1030 || id > 1037)
        return nullptr;
    return ENGINE_MESSAGES[id - 1030];
}
