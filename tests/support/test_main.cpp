#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary runs with a Qt application, so coroutines, timers and the thread pool work.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
