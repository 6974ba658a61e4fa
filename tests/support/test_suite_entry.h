#pragma once

// Included before every test source of a shared test executable (as the first header of its
// precompiled header): QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN then define the
// test's entry point as a function of that source, registered under the source's name,
// instead of main(). The body is Qt Test's own.

#include "test_suite.h"

#include <QTest>

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                  \
    static int pictallyTestMain(int argc, char* argv[]) {                                                    \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        __VA_ARGS__                                                                                          \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }                                                                                                        \
    static const pictally::test_suite::Registration pictallyTestRegistration(__FILE__, &pictallyTestMain);
