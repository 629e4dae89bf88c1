#pragma once
// For the Windows files of the platform layer (made in platform/windows.cpp):
// a UTF-8 path in the wide form the file calls take, \\?\ for a long one,
// and a wide name back in UTF-8.

#ifdef _WIN32
#include <string>
#include <string_view>

namespace pak2bmp::platform {

std::wstring windows_path(const std::string& path);
std::string windows_utf8(std::wstring_view wide);

}  // namespace pak2bmp::platform
#endif
