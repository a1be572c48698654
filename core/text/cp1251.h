// SPDX-License-Identifier: MIT
// Code page 1251: conversion to and from UTF-8, and the code page's own upper and lower case.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace core::text {

// Decodes code page 1251 bytes into UTF-8. Every byte has a character (0x98 becomes U+0098), so the round trip is
// exact.
std::string cp1251ToUtf8(std::string_view bytes);
// The same, appended to `out`.
void appendCp1251AsUtf8(std::string& out, std::string_view bytes);

// Encodes UTF-8 into code page 1251 as Windows does: a character the code page lacks becomes its best fit
// (A for À, - for a box-drawing line; the minus sign U+2212 becomes "-", the thin and narrow no-break spaces a
// space), or `replacement` when it has none, as malformed UTF-8 does.
std::string utf8ToCp1251(std::string_view utf8, char replacement = '?');

// The byte utf8ToCp1251 writes for each BMP code point from U+0080 on; 0 where it writes the replacement.
const std::array<unsigned char, 0x10000>& cp1251WrittenBytes();

// True when every character of `utf8` exists in code page 1251 (so utf8ToCp1251 loses nothing, not even to a
// best fit).
bool fitsCp1251(std::string_view utf8);

// The code page's case maps: Latin and Cyrillic letters, Ё/ё and the other Slavic letters of the code page.
char cp1251Upper(char byte);
char cp1251Lower(char byte);
std::string cp1251Upper(std::string_view bytes);
std::string cp1251Lower(std::string_view bytes);

// Case maps of UTF-8 text for the letters of code page 1251; other characters stay as they are.
std::string utf8Upper(std::string_view utf8);
std::string utf8Lower(std::string_view utf8);

// Case-insensitive equality of UTF-8 texts by the maps above.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Appends the UTF-8 form of code point `cp` to `out`.
void appendUtf8(std::string& out, char32_t cp);

// Reads one code point from `utf8` at `pos`, advancing `pos`; returns U+FFFD for malformed input (advancing one byte).
char32_t nextCodePoint(std::string_view utf8, std::size_t& pos);

// True when `bytes` is a whole sequence of UTF-8 characters (no stray or overlong lead byte, none cut short).
bool isValidUtf8(std::string_view bytes);

}  // namespace core::text
