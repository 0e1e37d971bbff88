#include "testbench/rbForm_win32.h"

#include <commctrl.h>

#include <stdexcept>

#include "platform/ErrorBox.h"
#include "platform/Wide_win32.h"

namespace testbench {

TrbForm* rbForm = nullptr;

namespace {

// Control ids; a setting's edit has IdFirstSetting plus twice its index in
// form::Settings, its up-down control the edit's id plus one.
enum : int {
    IdStartTest = 100,
    IdClear,
    IdListLog,
    IdFirstSetting = 110,
};

const wchar_t ClassName[] = L"TrbForm";

using platform::Wide;

std::string Narrow(const std::wstring& W) {
    if (W.empty()) return {};
    const int N = ::WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), nullptr, 0, nullptr, nullptr);
    std::string S(static_cast<size_t>(N), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), S.data(), N, nullptr, nullptr);
    return S;
}

// The first character of the user's decimal separator.
wchar_t DecimalSeparator() {
    wchar_t S[8] = L".";
    ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, S, 8);
    return S[0] != 0 ? S[0] : L'.';
}

// A spin edit's edit control: digits, "+", "-", the decimal separator and
// control characters other than Enter pass; any other character, and Enter,
// is refused with a beep. The mouse wheel does not step.
LRESULT CALLBACK SpinEditProc(::HWND W, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR, DWORD_PTR) {
    if (Msg == WM_CHAR) {
        const wchar_t C = static_cast<wchar_t>(WParam);
        const bool Accepted = (C >= L'0' && C <= L'9') || C == L'+' || C == L'-' || C == DecimalSeparator() ||
                              (C < 0x20 && C != L'\r' && C != L'\n');
        if (!Accepted) {
            ::MessageBeep(MB_OK);
            return 0;
        }
    }
    if (Msg == WM_MOUSEWHEEL) return 0;
    // The control's last message: the subclass goes with it.
    if (Msg == WM_NCDESTROY) ::RemoveWindowSubclass(W, SpinEditProc, 1);
    return ::DefSubclassProc(W, Msg, WParam, LParam);
}

// The up-down control beside it: the wheel does not step there either.
LRESULT CALLBACK UpDownProc(::HWND W, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR, DWORD_PTR) {
    if (Msg == WM_MOUSEWHEEL) return 0;
    if (Msg == WM_NCDESTROY) ::RemoveWindowSubclass(W, UpDownProc, 1);
    return ::DefSubclassProc(W, Msg, WParam, LParam);
}

}  // namespace

std::string TSpinEdit::Text() const {
    const int N = ::GetWindowTextLengthW(Edit);
    std::wstring W(static_cast<size_t>(N) + 1, L'\0');
    W.resize(static_cast<size_t>(::GetWindowTextW(Edit, W.data(), N + 1)));
    return Narrow(W);
}

void TSpinEdit::SetText(const std::string& S) const { ::SetWindowTextW(Edit, Wide(S).c_str()); }

TrbForm::TrbForm() {
    const HINSTANCE Instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW Class{};
    if (!::GetClassInfoExW(Instance, ClassName, &Class)) {
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = WindowProc;
        Class.hInstance = Instance;
        Class.hIcon = ::LoadIconW(Instance, L"MAINICON");
        Class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        Class.lpszClassName = ClassName;
        if (!::RegisterClassExW(&Class)) throw std::runtime_error("The window class cannot be registered");
    }

    // A dialog's frame: caption, system menu and close box; not resizable, no
    // minimise or maximise box. Centred on the screen by its whole frame.
    const DWORD Style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD ExStyle = WS_EX_APPWINDOW;
    RECT R{0, 0, form::ClientWidth, form::ClientHeight};
    ::AdjustWindowRectEx(&R, Style, FALSE, ExStyle);
    const int Width = R.right - R.left, Height = R.bottom - R.top;
    const int Left = (::GetSystemMetrics(SM_CXSCREEN) - Width) / 2;
    const int Top = (::GetSystemMetrics(SM_CYSCREEN) - Height) / 2;
    FWindow = ::CreateWindowExW(ExStyle, ClassName, Wide(form::Title).c_str(), Style, Left, Top, Width, Height, nullptr,
                                nullptr, Instance, this);
    if (FWindow == nullptr) throw std::runtime_error("The window cannot be created");

    // Tahoma, 11 pixels high (8 point at 96 dots per inch), for every control.
    FFont = ::CreateFontW(-form::FontPixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                          Wide(form::FontFamily).c_str());
    CreateControls();

    // From here on a thread's post is the system's PostMessage to the window.
    const ::HWND Target = FWindow;
    FHandle->SetForward([Target](const platform::TMessage& M) {
        return ::PostMessageW(Target, M.Msg, M.WParam, M.LParam) != FALSE;
    });
}

TrbForm::~TrbForm() {
    FHandle->Close();  // from here on posts are refused
    // Not the user's close: no WM_QUIT, which would end the next message loop
    // or message box of this thread.
    FDestroying = true;
    if (FWindow != nullptr) ::DestroyWindow(FWindow);
    if (FFont != nullptr) ::DeleteObject(FFont);
    if (rbForm == this) rbForm = nullptr;
}

::HWND TrbForm::MakeLabel(const char* Caption, int Left, int Top) {
    const std::wstring Text = Wide(Caption);
    // Sized to its caption in the window's font.
    SIZE Extent{0, form::LabelHeight};
    if (const HDC DC = ::GetDC(FWindow)) {
        const HGDIOBJ Old = ::SelectObject(DC, FFont);
        ::GetTextExtentPoint32W(DC, Text.c_str(), static_cast<int>(Text.size()), &Extent);
        ::SelectObject(DC, Old);
        ::ReleaseDC(FWindow, DC);
    }
    const ::HWND L = ::CreateWindowExW(0, L"STATIC", Text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, Left,
                                       Top, Extent.cx, form::LabelHeight, FWindow, nullptr, ::GetModuleHandleW(nullptr),
                                       nullptr);
    ::SendMessageW(L, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    return L;
}

void TrbForm::MakeSpinEdit(TSpinEdit& S, int Id, const form::TControl& Setting) {
    const HINSTANCE Instance = ::GetModuleHandleW(nullptr);
    const form::TRect& P = Setting.Place;
    S.Rules = TSpinRules{Setting.MinValue, Setting.MaxValue};
    S.Edit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                               P.Left, P.Top, P.Width, P.Height, FWindow,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), Instance, nullptr);
    ::SendMessageW(S.Edit, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    S.SetValue(Setting.Default());
    // The up-down control takes the right end of the edit's place. Its own
    // position stays in the middle of a range of three, so that neither arrow
    // is ever shown at a limit; every step goes through UDN_DELTAPOS.
    S.UpDown = ::CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                                 WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0, 0, 0, 0,
                                 FWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id + 1)), Instance, nullptr);
    ::SendMessageW(S.UpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(S.Edit), 0);
    // The buddy's border leaves the pair a little narrower than laid out: the
    // edit and the up-down are put side by side over the whole width.
    RECT Arrows;
    ::GetWindowRect(S.UpDown, &Arrows);
    const int ArrowsWidth = Arrows.right - Arrows.left;
    ::SetWindowPos(S.Edit, nullptr, P.Left, P.Top, P.Width - ArrowsWidth, P.Height, SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetWindowPos(S.UpDown, nullptr, P.Left + P.Width - ArrowsWidth, P.Top, ArrowsWidth, P.Height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(S.UpDown, UDM_SETRANGE32, 0, 2);
    ::SendMessageW(S.UpDown, UDM_SETPOS32, 0, 1);
    UDACCEL Steady{0, 1};  // one step at a time, however long a key is held
    ::SendMessageW(S.UpDown, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&Steady));
    // After the up-down's own hook on the edit (its arrow keys), so this one
    // sees every message first.
    ::SetWindowSubclass(S.Edit, SpinEditProc, 1, 0);
    ::SetWindowSubclass(S.UpDown, UpDownProc, 1, 0);
}

// The controls that take the focus are made in the tab order of the
// description: Tab follows the order of creation. The settings' labels come
// after them.
void TrbForm::CreateControls() {
    const HINSTANCE Instance = ::GetModuleHandleW(nullptr);
    auto Control = [&](DWORD ExStyle, const wchar_t* Class, const char* Caption, DWORD Style, const form::TRect& P,
                       int Id) {
        const ::HWND W = ::CreateWindowExW(ExStyle, Class, Wide(Caption).c_str(), WS_CHILD | WS_VISIBLE | Style, P.Left,
                                           P.Top, P.Width, P.Height, FWindow,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), Instance, nullptr);
        ::SendMessageW(W, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
        return W;
    };
    size_t Setting = 0;
    for (const form::TControl& C : form::Controls) {
        switch (C.Kind) {
            case form::TKind::StartTest:
                btnStartTest = Control(0, L"BUTTON", C.Caption, WS_TABSTOP | BS_PUSHBUTTON, C.Place, IdStartTest);
                break;
            case form::TKind::ClearLog:
                btnClear = Control(0, L"BUTTON", C.Caption, WS_TABSTOP | BS_PUSHBUTTON, C.Place, IdClear);
                break;
            case form::TKind::Log:
                ListLog = Control(WS_EX_CLIENTEDGE, L"LISTBOX", C.Caption,
                                  WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, C.Place, IdListLog);
                ::SendMessageW(ListLog, LB_SETITEMHEIGHT, 0, form::LogLineHeight);
                break;
            case form::TKind::Setting:
                MakeSpinEdit(SpinEdits[Setting], IdFirstSetting + 2 * static_cast<int>(Setting), C);
                ++Setting;
                break;
        }
    }
    for (size_t I = 0; I < form::SettingCount; ++I)
        Labels[I] = MakeLabel(form::Settings[I].Caption, form::Settings[I].LabelLeft, form::Settings[I].LabelTop);

    NameSettingControls(*this);
}

TSpinEdit* TrbForm::SpinEditWith(::HWND TSpinEdit::*Part, ::HWND W) {
    for (TSpinEdit& S : SpinEdits)
        if (W != nullptr && S.*Part == W) return &S;
    return nullptr;
}

void TrbForm::Show() {
    ::ShowWindow(FWindow, SW_SHOW);
    ::UpdateWindow(FWindow);
    ::SetForegroundWindow(FWindow);
}

void TrbForm::Log(const std::string& S) {
    const LRESULT Index = ::SendMessageW(ListLog, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(S).c_str()));
    if (Index == LB_ERR || Index == LB_ERRSPACE) throw std::bad_alloc();
    ::SendMessageW(ListLog, LB_SETCURSEL, static_cast<WPARAM>(Index), 0);  // scrolls it into view
    if (FLogFile != nullptr) {
        std::fputs(S.c_str(), FLogFile);
        std::fputc('\n', FLogFile);
        std::fflush(FLogFile);
    }
}

void TrbForm::ClearLogList() { ::SendMessageW(ListLog, LB_RESETCONTENT, 0, 0); }

int32_t TrbForm::SettingValue(size_t Index) const { return SpinEdits[Index].Value(); }

void TrbForm::EnableStartTest(bool Enabled) { ::EnableWindow(btnStartTest, Enabled ? TRUE : FALSE); }

bool TrbForm::PreTranslate(MSG& M) {
    if (M.message != WM_KEYDOWN || (M.hwnd != FWindow && !::IsChild(FWindow, M.hwnd))) return false;
    if (M.wParam == VK_RETURN) {
        const ::HWND Focus = ::GetFocus();
        const bool Repeat = (M.lParam & (1 << 30)) != 0;
        if (Focus == btnStartTest || Focus == btnClear) {
            if (!Repeat) ::SendMessageW(Focus, BM_CLICK, 0, 0);
            return true;
        }
        if (SpinEditWith(&TSpinEdit::Edit, Focus) != nullptr) {
            ::MessageBeep(MB_OK);
            return true;
        }
        return false;
    }
    if (M.wParam == VK_TAB && ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_MENU) >= 0) {
        const ::HWND Focus = ::GetFocus();
        const ::HWND Next =
            ::GetNextDlgTabItem(FWindow, ::IsChild(FWindow, Focus) ? Focus : nullptr, ::GetKeyState(VK_SHIFT) < 0);
        if (Next != nullptr) {
            if (SpinEditWith(&TSpinEdit::Edit, Next) != nullptr)
                ::SendMessageW(Next, EM_SETSEL, 0, -1);  // entered from the keyboard
            ::SetFocus(Next);
        }
        return true;
    }
    return false;
}

LRESULT CALLBACK TrbForm::WindowProc(::HWND W, UINT Msg, WPARAM WParam, LPARAM LParam) {
    if (Msg == WM_NCCREATE) {
        auto* Form = static_cast<TrbForm*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
        ::SetWindowLongPtrW(W, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Form));
        Form->FWindow = W;
    }
    auto* Form = reinterpret_cast<TrbForm*>(::GetWindowLongPtrW(W, GWLP_USERDATA));
    if (Form == nullptr) return ::DefWindowProcW(W, Msg, WParam, LParam);
    return Form->OnMessage(Msg, WParam, LParam);
}

LRESULT TrbForm::OnMessage(UINT Msg, WPARAM WParam, LPARAM LParam) {
    const ::HWND Self = FWindow;
    switch (Msg) {
        case WM_WRITER_DONE:
        case WM_READER_DONE:
            platform::CallHandler([&] {
                FController.Dispatch(platform::TMessage{Msg, static_cast<uintptr_t>(WParam), static_cast<intptr_t>(LParam)});
            });
            return 0;
        case WM_COMMAND: {
            const int Id = LOWORD(WParam), Code = HIWORD(WParam);
            if (Code == BN_CLICKED && Id == IdStartTest) {
                platform::CallHandler([this] { btnStartTestClick(); });
                return 0;
            }
            if (Code == BN_CLICKED && Id == IdClear) {
                platform::CallHandler([this] { btnClearClick(); });
                return 0;
            }
            if (Code == EN_KILLFOCUS) {
                // Leaving a spin edit: a number outside the limits becomes the nearer limit.
                if (const TSpinEdit* S = SpinEditWith(&TSpinEdit::Edit, reinterpret_cast<::HWND>(LParam)))
                    if (const auto Limit = S->Rules.OnLeave(S->Text())) S->SetText(*Limit);
                return 0;
            }
            break;
        }
        case WM_NOTIFY: {
            const auto* Header = reinterpret_cast<const NMHDR*>(LParam);
            if (Header->code == UDN_DELTAPOS) {
                // Up and Down step the edit's value by the increment, clamped.
                const auto* Step = reinterpret_cast<const NMUPDOWN*>(LParam);
                if (const TSpinEdit* S = SpinEditWith(&TSpinEdit::UpDown, Header->hwndFrom))
                    S->SetText(S->Rules.Stepped(S->Text(), Step->iDelta, 1));
                return 1;  // the up-down's own position stays
            }
            break;
        }
        case WM_ACTIVATE:
            if (LOWORD(WParam) == WA_INACTIVE) {
                const ::HWND Focus = ::GetFocus();
                if (::IsChild(FWindow, Focus)) FLastFocus = Focus;
            }
            break;
        case WM_SETFOCUS:
            // The control that had the focus gets it back; at first "Start Test".
            if (btnStartTest != nullptr)
                ::SetFocus(FLastFocus != nullptr && ::IsWindowEnabled(FLastFocus) ? FLastFocus : btnStartTest);
            return 0;
        case WM_DESTROY:
            FHandle->Close();  // posts from here on are refused; their records stay their threads'
            // Closed by the user (the close box, Alt+F4): the program's
            // message loop ends.
            if (!FDestroying) ::PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            FWindow = nullptr;
            break;
        default:
            break;
    }
    return ::DefWindowProcW(Self, Msg, WParam, LParam);
}

}  // namespace testbench
