#include "testbench/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QLineEdit>
#include <algorithm>

#include "platform/Text.h"

namespace testbench {

TSpinEdit::TSpinEdit(int32_t MinValue, int32_t MaxValue, int32_t Value, QWidget* Parent)
    : QAbstractSpinBox(Parent), FMinValue(MinValue), FMaxValue(MaxValue) {
    OnBeep = [] { QApplication::beep(); };
    SetValue(Value);
}

int32_t TSpinEdit::Value() const { return Rules().ValueOf(text().toStdString()); }

void TSpinEdit::SetValue(int32_t NewValue) { SetClamped(NewValue); }

void TSpinEdit::SetClamped(int64_t NewValue) { lineEdit()->setText(QString::fromStdString(Rules().TextOf(NewValue))); }

void TSpinEdit::stepBy(int Steps) {
    lineEdit()->setText(QString::fromStdString(Rules().Stepped(text().toStdString(), Steps, FIncrement)));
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
    // Only Up and Down step; Page Up and Page Down go to the window.
    if (Event->key() == Qt::Key_PageUp || Event->key() == Qt::Key_PageDown) {
        Event->ignore();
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

// The wheel does not step the value; it goes to the window.
void TSpinEdit::wheelEvent(QWheelEvent* Event) { Event->ignore(); }

void TSpinEdit::focusOutEvent(QFocusEvent* Event) {
    if (const auto Limit = Rules().OnLeave(text().toStdString())) lineEdit()->setText(QString::fromStdString(*Limit));
    QAbstractSpinBox::focusOutEvent(Event);
}

}  // namespace testbench
