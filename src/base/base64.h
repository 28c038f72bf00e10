#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::base {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"). With `padded` the text must be
// whole groups of four with "=" only at the end of the last group; without it "=" is not
// accepted and the last group may be two or three characters. Every other character,
// white space included, is an error. Like the decoders the share-link formats were
// written against, bits left over in the last group need not be zero.
Result<std::string> decodeBase64(std::string_view text, bool padded);

// The forgiving decoding that share links and subscriptions need: surrounding white space,
// line breaks, spaces, the URL-safe alphabet and missing padding are all accepted. When
// neither the padded nor the unpadded reading works, the unpadded reading's error is given.
Result<std::string> decodeBase64Lenient(std::string_view text);

// Standard alphabet, padded.
std::string encodeBase64(std::string_view data);
// URL-safe alphabet ("-" and "_"), without padding.
std::string encodeBase64UrlUnpadded(std::string_view data);

}  // namespace tarnwick::base
