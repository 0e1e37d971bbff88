// Renders the test window to a PNG file, after one test run with the default
// settings (4 writers, 1 reader, length 1000, 1,000,000 links per writer):
//
//   QT_QPA_PLATFORM=offscreen build/release/tools/window_png docs/window.png
//
// With --idle it renders the window as it looks at start.
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "testbench/Program.h"
#include "testbench/rbForm.h"

int main(int argc, char** argv) {
    const char* Output = "window.png";
    bool Idle = false;
    for (int I = 1; I < argc; ++I) {
        if (std::strcmp(argv[I], "--idle") == 0)
            Idle = true;
        else
            Output = argv[I];
    }
    int Code = 1;
    testbench::TProgramOptions Options;
    Options.OnWindowCreated = [&](testbench::TrbForm& Form) {
        auto Grab = [&] {
            Form.btnStartTest->setFocus();  // as after a click on it
            QCoreApplication::processEvents();
            Code = Form.grab().save(QString::fromLocal8Bit(Output)) ? 0 : 1;
            if (Code != 0) std::fprintf(stderr, "cannot write %s\n", Output);
            Form.close();
        };
        QTimer::singleShot(0, &Form, [&Form, Idle, Grab] {
            if (Idle) return Grab();
            Form.btnStartTest->setFocus();
            Form.btnStartTest->click();
            // Grab once the run has ended ("Start Test" enabled again).
            auto* Poll = new QTimer(&Form);
            QObject::connect(Poll, &QTimer::timeout, &Form, [&Form, Poll, Grab] {
                if (!Form.btnStartTest->isEnabled()) return;
                Poll->stop();
                Grab();
            });
            Poll->start(20);
        });
    };
    int Argc = 1;
    const int Ran = testbench::RunProgram(Argc, argv, Options);
    return Ran != 0 ? Ran : Code;
}
