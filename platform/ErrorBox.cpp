#include "platform/ErrorBox.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "platform/Text.h"

namespace platform {

namespace {
TErrorBox& InstalledBox() {
    static TErrorBox Box;
    return Box;
}
}  // namespace

void SetErrorBox(TErrorBox Box) { InstalledBox() = std::move(Box); }

void ShowErrorBox(const std::string& Caption, const std::string& Text) {
    if (InstalledBox()) {
        InstalledBox()(Caption, Text);
        return;
    }
    QMessageBox Box(QMessageBox::Critical, QString::fromStdString(Caption), QString::fromStdString(Text),
                    QMessageBox::Ok);
    Box.exec();
}

void ShowException(std::exception_ptr Error) {
    const std::string Path = QCoreApplication::instance() != nullptr
                                 ? QCoreApplication::applicationFilePath().toStdString()
                                 : std::string("rbtest");
    ShowErrorBox(ApplicationTitle(Path), ErrorBoxText(ExceptionMessage(Error)));
}

}  // namespace platform
