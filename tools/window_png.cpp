// Renders the test window, as it looks at start, to a PNG file:
//
//   QT_QPA_PLATFORM=offscreen build/release/tools/window_png docs/window.png
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "testbench/Program.h"
#include "testbench/rbForm.h"

int main(int argc, char** argv) {
    const char* Output = argc > 1 ? argv[1] : "window.png";
    int Code = 1;
    testbench::TProgramOptions Options;
    Options.OnWindowCreated = [&](testbench::TrbForm& Form) {
        QTimer::singleShot(0, &Form, [&] {
            Code = Form.grab().save(QString::fromLocal8Bit(Output)) ? 0 : 1;
            if (Code != 0) std::fprintf(stderr, "cannot write %s\n", Output);
            Form.close();
        });
    };
    int Argc = 1;
    const int Ran = testbench::RunProgram(Argc, argv, Options);
    return Ran != 0 ? Ran : Code;
}
