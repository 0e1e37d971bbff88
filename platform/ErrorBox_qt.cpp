// The standard error box on Qt Widgets.
#include <QCoreApplication>
#include <QMessageBox>

#include "platform/ErrorBox.h"

namespace platform::detail {

void ShowStandardErrorBox(const std::string& Caption, const std::string& Text) {
    QMessageBox Box(QMessageBox::Critical, QString::fromStdString(Caption), QString::fromStdString(Text),
                    QMessageBox::Ok);
    // Runs its own event loop and returns only once the box is closed.
    Box.exec();
}

// Qt knows the file's path only while an application object exists; before that a fixed name
// stands in.
std::string ProgramPath() {
    return QCoreApplication::instance() != nullptr ? QCoreApplication::applicationFilePath().toStdString()
                                                   : std::string("rbtest");
}

}  // namespace platform::detail
