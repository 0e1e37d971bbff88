#include "testbench/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

#include "platform/Text.h"

namespace testbench {

TSpinEdit::TSpinEdit(int32_t MinValue, int32_t MaxValue, int32_t Value, QWidget* Parent)
    : QAbstractSpinBox(Parent), FMinValue(MinValue), FMaxValue(MaxValue) {
    OnBeep = [] { QApplication::beep(); };
    SetValue(Value);
}

int32_t TSpinEdit::Value() const {
    int32_t V = FMinValue;
    return platform::TryStrToInt(text().toStdString(), V) ? V : FMinValue;
}

void TSpinEdit::SetValue(int32_t NewValue) { SetClamped(NewValue); }

void TSpinEdit::SetClamped(int64_t NewValue) {
    const int64_t V = std::clamp<int64_t>(NewValue, FMinValue, FMaxValue);
    lineEdit()->setText(QString::number(V));
}

void TSpinEdit::stepBy(int Steps) {
    SetClamped(static_cast<int64_t>(Value()) + static_cast<int64_t>(Steps) * FIncrement);
    selectAll();
}

// Everything may stand in the text: typing is filtered by keyPressEvent,
// pasting not at all.
QValidator::State TSpinEdit::validate(QString&, int&) const { return QValidator::Acceptable; }

void TSpinEdit::fixup(QString&) const {}

// The buttons never grey out: at a limit a step writes the limit again.
QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const { return StepUpEnabled | StepDownEnabled; }

void TSpinEdit::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        OnBeep();
        Event->accept();
        return;
    }
    // Shortcuts (Ctrl+V, Ctrl+X, ...) type control characters, which pass.
    const bool Shortcut = (Event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    const QString Typed = Event->text();
    if (!Shortcut && !Typed.isEmpty() && Typed[0].unicode() >= 0x20 && Typed[0].unicode() != 0x7F) {
        const QString Decimal = QString::fromStdString(platform::UserFormatSettings().DecimalSeparator);
        const QChar C = Typed[0];
        const bool Allowed = (C >= QLatin1Char('0') && C <= QLatin1Char('9')) || C == QLatin1Char('+') ||
                             C == QLatin1Char('-') || (!Decimal.isEmpty() && C == Decimal[0]);
        if (!Allowed) {
            OnBeep();
            Event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(Event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* Event) {
    int32_t V = 0;
    if (platform::TryStrToInt(text().toStdString(), V) && (V < FMinValue || V > FMaxValue)) SetClamped(V);
    QAbstractSpinBox::focusOutEvent(Event);
}

}  // namespace testbench
