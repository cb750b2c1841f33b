#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary runs with a Qt application, so coroutines, timers and the thread pool work.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the last test ended (an aborted request, a closed listener) finishes through the
    // event loop: it runs here, so that nothing is left waiting, and reported as a leak, when
    // the process ends.
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return result;
}
