#pragma once
// HTML's named character references: the 2,125 names of the HTML standard
// that end with ';' (less the five XML itself has), each one or two
// characters.

#include <string_view>

// The characters of `name` (without '&' and ';'), or empty when HTML has no
// such name. Names are case-sensitive.
std::u32string_view HtmlEntity(std::string_view name);
