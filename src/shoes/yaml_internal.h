#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

// The YAML writer for the shoes runtime file. It writes block style with two-space
// indentation, mapping keys in sorted order (the order of base::Json), and strings as plain
// scalars wherever a YAML 1.1 or 1.2 reader takes them back as the same string; every other
// string is double-quoted with escapes, so no value can add keys or entries of its own.
namespace tarnwick::shoes {

// The document as YAML text ending in a newline. Fails on a string that is not valid UTF-8
// (YAML cannot hold it) and on a mapping key longer than YAML allows for a simple key; the
// error never quotes the offending text, which may be a secret.
// `expectedSize` only reserves room for the text.
base::Result<std::string> writeShoesYaml(const base::Json& document, std::size_t expectedSize = 0);

// Whether `text` has to be quoted: it is empty, would be read as null, a boolean, a number
// or a date, starts with an indicator character, has blanks at either end, holds ": " or
// " #", ends with ":", or holds a character that a plain scalar cannot carry.
bool yamlNeedsQuotes(std::string_view text);

}  // namespace tarnwick::shoes
