// The protocol's words are ASCII and match without regard to case whatever
// the user's locale: strcasecmp folds by the locale, and in a Turkish one
// 'i' and 'I' are not the same letter.
#pragma once

#include <cstddef>
#include <cstring>

inline char Ascii_Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `text` begins with the first `length` characters of `word`.
inline bool Ascii_Starts_With_N(const char *text, const char *word, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (Ascii_Upper(text[i]) != Ascii_Upper(word[i]))
            return false;
        if (text[i] == '\0')
            break;
    }
    return true;
}

inline bool Ascii_Starts_With(const char *text, const char *word)
{
    return Ascii_Starts_With_N(text, word, std::strlen(word));
}

inline bool Ascii_Same_Word(const char *a, const char *b)
{
    return Ascii_Starts_With_N(a, b, std::strlen(b) + 1);
}
