#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "desktop/shell_text.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::desktop::win32 {

// Copies as much of `text` as the fixed, zero-terminated field holds, never half a
// surrogate pair.
template <std::size_t N>
void copyToField(WCHAR (&field)[N], std::string_view text) {
  std::wstring converted = platform::win32::wide(text);
  std::u16string_view units(reinterpret_cast<const char16_t*>(converted.data()), converted.size());
  std::size_t keep = fittingUnits(units, N);
  std::copy_n(converted.data(), keep, field);
  field[keep] = L'\0';
}

}  // namespace tarnwick::desktop::win32
