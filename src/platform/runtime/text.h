#pragma once
// Text inside the system is UTF-16 and carries its length (a zero unit is an ordinary unit).
#include <string>
#include <string_view>

namespace ravmo {

using Text = std::u16string;
using TextView = std::u16string_view;

// The three file encodings. "GBK" means code page 936.
enum class Encoding { Gbk, Utf8, Utf16 };

}  // namespace ravmo
