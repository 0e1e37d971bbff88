#pragma once
// UTF-8 to the UTF-16 that the system's wide calls take (Windows only).

#include <windows.h>

#include <string>

namespace platform {

inline std::wstring Wide(const std::string& S) {
    if (S.empty()) return {};
    const int N = ::MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
    std::wstring W(static_cast<size_t>(N), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), W.data(), N);
    return W;
}

}  // namespace platform
