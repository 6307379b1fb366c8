// The program's string table, addressed by number.
#include <cstring>

#include "ResourceDllAbi.h"

// The size is the literal's sizeof less one, so it counts the text only; the literal's own NUL
// stays right after it, as the lookup's users expect.
#define STR(id, text) {McResourceKind::STRING, id, reinterpret_cast<const unsigned char*>(text), sizeof(text) - 1}

// Declared extern so ResourceDll.cpp reaches it by name; the END entry must stay last, because
// lookup scans until it.
extern const McResource g_stringTable[] = {
    STR(101, "About Compressor..."),
    STR(102, "Making the grid smaller discards the tiles outside the new size. Resize anyway?"),
    STR(103, "Resize tile grid"),
    STR(104, "Compressing line %u of %u"),
    STR(105, "RAW"),
    STR(106, "RAW"),
    STR(107, "Meters"),
    STR(108, "Degrees"),
    STR(109, "Feet"),
    STR(110, "Other units"),
    STR(111, "Meters"),
    STR(112, "Y falls downward (north up)"),
    STR(113, "Y grows downward"),
    STR(114, "Y falls"),
    STR(115, "Loading tile %s"),
    STR(116, "Reading tile %s"),
    STR(117, "Examining tile %s"),
    STR(118, "Compressor settings 1"),
    STR(119, "Encoding the last lines into the file..."),
    {McResourceKind::END, 0u, nullptr, 0u},
};
