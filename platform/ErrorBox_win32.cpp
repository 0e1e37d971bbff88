// The standard error box on Windows: the system's message box.
#include <windows.h>

#include <string>

#include "platform/ErrorBox.h"
#include "platform/Wide_win32.h"

namespace platform::detail {

// Stop icon, one OK button, owned by the active window of the thread (none at
// start-up), modal to it.
void ShowStandardErrorBox(const std::string& Caption, const std::string& Text) {
    ::MessageBoxW(::GetActiveWindow(), Wide(Text).c_str(), Wide(Caption).c_str(), MB_OK | MB_ICONERROR);
}

std::string ProgramPath() {
    wchar_t Path[MAX_PATH];
    const DWORD N = ::GetModuleFileNameW(nullptr, Path, MAX_PATH);
    if (N == 0 || N >= MAX_PATH) return "rbtest";
    const int Size = ::WideCharToMultiByte(CP_UTF8, 0, Path, static_cast<int>(N), nullptr, 0, nullptr, nullptr);
    std::string S(static_cast<size_t>(Size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Path, static_cast<int>(N), S.data(), Size, nullptr, nullptr);
    return S;
}

}  // namespace platform::detail
