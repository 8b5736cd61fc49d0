#pragma once

#include <cstddef>
#include <string>

namespace vedodu
{

/** Bytes from the framework's own base64 text, "SIZE.CHARACTERS", six bits a
    character, low bits first, as the LV2 keeps its state string; empty for a
    text that is not of that form or gives more than maxBytes. */
inline std::string fromFrameworkBase64 (const std::string& text, std::size_t maxBytes = 1 << 24)
{
    static const std::string table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find ('.');
    if (dot == 0 || dot == std::string::npos || dot > 9)
        return {};

    std::size_t size = 0;
    for (std::size_t i = 0; i < dot; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return {};
        size = size * 10 + (std::size_t) (text[i] - '0');
    }
    if (size > maxBytes)
        return {};

    std::string out (size, '\0');
    std::size_t bit = 0;
    for (std::size_t i = dot + 1; i < text.size(); ++i)
    {
        const auto value = table.find (text[i]);
        if (value == std::string::npos)
            return {};
        for (std::size_t k = 0; k < 6; ++k)
            if ((value >> k & 1) != 0 && (bit + k) / 8 < size)
                out[(bit + k) / 8] = (char) (out[(bit + k) / 8] | (1 << ((bit + k) % 8)));
        bit += 6;
    }
    return out;
}

} // namespace vedodu
