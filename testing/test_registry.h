#pragma once

// Every test file includes this, so every QTRY_* in one fails at its bound.
#include "testing/try_bound.h"

#include <QObject>

#include <functional>

namespace tunestead::testing {

using TestFactory = std::function<QObject *()>;

/// Adds a QtTest class to the folder's test executable. Use TUNESTEAD_TEST.
int registerTest(const char *name, TestFactory factory);

} // namespace tunestead::testing

/// Registers a QtTest class defined in a *_test.cpp file (which then ends with its .moc include).
#define TUNESTEAD_TEST(Class)                                                                                          \
    static const int tunestead_registered_##Class =                                                                    \
        ::tunestead::testing::registerTest(#Class, []() -> QObject * { return new Class; });
