#pragma once
// TSpinEdit: a number field with small up and down buttons and the value rules
// the test run relies on.
//
//  * Value reads the text by platform::TryStrToInt; any other text reads as
//    MinValue. Reading never clamps.
//  * SetValue clamps to MinValue..MaxValue and writes plain decimal.
//  * Up/Down keys and buttons: Value +/- Increment, written by SetValue.
//    Nothing else steps: Page Up, Page Down and the mouse wheel are left to
//    the window.
//  * Leaving the control replaces a number outside the limits by the nearer
//    limit; a text that is no number stays as typed.
//  * Typed characters other than digits, "+", "-" and the decimal separator
//    are refused with a beep, and so is Enter; other control characters pass
//    (paste and cut work, unfiltered).

#include <QAbstractSpinBox>
#include <cstdint>
#include <functional>

#include "testbench/SpinEditRules.h"

namespace testbench {

class TSpinEdit : public QAbstractSpinBox {
public:
    TSpinEdit(int32_t MinValue, int32_t MaxValue, int32_t Value, QWidget* Parent);

    int32_t MinValue() const { return FMinValue; }
    int32_t MaxValue() const { return FMaxValue; }
    int32_t Increment() const { return FIncrement; }

    int32_t Value() const;
    void SetValue(int32_t NewValue);

    // What a refused keystroke does; QApplication::beep unless replaced.
    std::function<void()> OnBeep;

    void stepBy(int Steps) override;
    QValidator::State validate(QString& Input, int& Position) const override;
    void fixup(QString& Input) const override;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

private:
    void SetClamped(int64_t NewValue);
    TSpinRules Rules() const { return {FMinValue, FMaxValue}; }

    int32_t FMinValue;
    int32_t FMaxValue;
    int32_t FIncrement = 1;
};

}  // namespace testbench
