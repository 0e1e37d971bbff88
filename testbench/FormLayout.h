#pragma once
// The test window as both of its views draw it (rbForm.cpp on Qt Widgets,
// rbForm_win32.cpp on the system's own controls): its caption, client area
// and font, and every control's place, caption and limits, in pixels at 96
// dots per inch. Plain C++, no toolkit: the two windows stay alike because
// they are made from this one description.
//
// Controls lists the controls that take the focus, in the tab order, which is
// also the order in which the views create them; the settings' labels come
// after them. A setting is one row: its label, its spin edit, the spin edit's
// limits and the field of TRunSettings that "Start Test" fills from it (whose
// initial value is the spin edit's default). A setting more is a row more here
// and its field in TRunSettings.

#include <array>
#include <cstddef>
#include <cstdint>

#include "testbench/RunController.h"

namespace testbench::form {

struct TRect {
    int Left, Top, Width, Height;
};

inline constexpr char Title[] = "Ring Buffer Queue Test";
inline constexpr int ClientWidth = 613;
inline constexpr int ClientHeight = 348;

// Tahoma, 11 pixels high (8 point at 96 dots per inch), for every control.
inline constexpr char FontFamily[] = "Tahoma";
inline constexpr int FontPixelHeight = 11;

// A label is as wide as its caption in the window's font.
inline constexpr int LabelHeight = 13;
// Every line of the log is this high, whatever the font.
inline constexpr int LogLineHeight = 13;

// The settings' limits.
inline constexpr int32_t MaxThreads = 128;
inline constexpr int32_t MaxLength = 100'000'000;
inline constexpr int32_t MaxLinks = 100'000'000;
inline constexpr int32_t MaxBatch = 1'000'000;

enum class TKind {
    StartTest,  // the "Start Test" button
    ClearLog,   // the "Clear Log" button
    Log,        // the log list
    Setting,    // a label and a spin edit below it
};

using TSettingField = int32_t TRunSettings::*;

struct TControl {
    TKind Kind;
    // A button's caption or a setting's label; none for the log.
    const char* Caption = "";
    // The button, the log, or the setting's spin edit (with its arrows).
    TRect Place{};
    // A setting's label: its top-left corner.
    int LabelLeft = 0, LabelTop = 0;
    // A setting's spin edit: its limits, and the field it fills.
    int32_t MinValue = 0, MaxValue = 0;
    TSettingField Field = nullptr;

    // The spin edit's value at start: the field's in a TRunSettings as made.
    constexpr int32_t Default() const { return TRunSettings{}.*Field; }
};

inline constexpr TControl Controls[] = {
    {.Kind = TKind::StartTest, .Caption = "Start Test", .Place = {8, 8, 89, 25}},
    {.Kind = TKind::Setting, .Caption = "Writers", .Place = {8, 56, 89, 22}, .LabelLeft = 8, .LabelTop = 37,
     .MinValue = 1, .MaxValue = MaxThreads, .Field = &TRunSettings::WritersCount},
    // Past the right and the bottom edge, as laid out.
    {.Kind = TKind::Log, .Place = {112, 8, 505, 348}},
    {.Kind = TKind::Setting, .Caption = "Links per writer", .Place = {8, 199, 89, 22}, .LabelLeft = 8,
     .LabelTop = 180, .MinValue = 1, .MaxValue = MaxLinks, .Field = &TRunSettings::LinksPerWriter},
    {.Kind = TKind::Setting, .Caption = "Ring Buffer Length", .Place = {8, 152, 89, 22}, .LabelLeft = 8,
     .LabelTop = 132, .MinValue = 1, .MaxValue = MaxLength, .Field = &TRunSettings::RingBufferLength},
    {.Kind = TKind::Setting, .Caption = "Readers", .Place = {8, 104, 89, 22}, .LabelLeft = 8, .LabelTop = 85,
     .MinValue = 1, .MaxValue = MaxThreads, .Field = &TRunSettings::ReadersCount},
    // Values per queue call: 1, Insert and Remove; more, InsertMany and RemoveMany.
    {.Kind = TKind::Setting, .Caption = "Batch", .Place = {8, 246, 89, 22}, .LabelLeft = 8, .LabelTop = 227,
     .MinValue = 1, .MaxValue = MaxBatch, .Field = &TRunSettings::Batch},
    {.Kind = TKind::ClearLog, .Caption = "Clear Log", .Place = {8, 315, 89, 25}},
};

namespace detail {
constexpr size_t CountSettings() {
    size_t N = 0;
    for (const TControl& C : Controls) N += C.Kind == TKind::Setting;
    return N;
}
}  // namespace detail

inline constexpr size_t SettingCount = detail::CountSettings();

// The settings' rows of Controls, in their order there; a view keeps its spin
// edits and labels in this order.
inline constexpr std::array<TControl, SettingCount> Settings = [] {
    std::array<TControl, SettingCount> S{};
    size_t I = 0;
    for (const TControl& C : Controls)
        if (C.Kind == TKind::Setting) S[I++] = C;
    return S;
}();

// Every setting starts within its limits.
static_assert([] {
    for (const TControl& S : Settings)
        if (S.MinValue > S.MaxValue || S.Default() < S.MinValue || S.Default() > S.MaxValue) return false;
    return true;
}());

// The index in Settings of the setting that fills Field (a field that no
// setting fills does not compile).
consteval size_t SettingIndex(TSettingField Field) {
    for (size_t I = 0; I < SettingCount; ++I)
        if (Settings[I].Field == Field) return I;
    throw "no setting fills this field";
}

}  // namespace testbench::form
