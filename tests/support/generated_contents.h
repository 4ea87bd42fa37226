// Generated file contents, the same for the same seed on every build: text lines that deflate well
// and bytes that do not deflate at all. The end-to-end fixtures and the install benchmark write
// their products with them, and the pack benchmark makes the same payload.
#pragma once

#include <cstdint>
#include <string>

// xorshift32: a small generator whose sequence depends on the seed alone.
inline uint32_t nextGeneratedWord(uint32_t *state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// Words of a setup's vocabulary in lines of about 64 characters.
inline std::string generatedText(uint32_t size, uint32_t seed)
{
    static const char *const words[] = {"archive", "member", "folder", "setup", "deflate", "window", "extract",
                                        "record", "header", "stamp", "Quarno", "install", "shell", "extension",
                                        "copy", "the", "of", "a", "and", "to", "is", "with", "file", "name"};
    uint32_t state = seed ? seed : 1;
    std::string text;
    text.reserve(size + 16);
    size_t lineStart = 0;
    while (text.size() < size) {
        text += words[nextGeneratedWord(&state) % (sizeof words / sizeof words[0])];
        if (text.size() - lineStart > 64) {
            text += "\r\n";
            lineStart = text.size();
        } else {
            text += ' ';
        }
    }
    text.resize(size);
    return text;
}

inline std::string generatedRandomBytes(uint32_t size, uint32_t seed)
{
    uint32_t state = seed ? seed : 1;
    std::string bytes(size, '\0');
    for (uint32_t i = 0; i < size; i += 4) {
        uint32_t r = nextGeneratedWord(&state);
        for (uint32_t k = 0; k < 4 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(r >> (8 * k));
    }
    return bytes;
}
