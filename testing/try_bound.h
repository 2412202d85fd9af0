#pragma once

// Qt 6.4's QTRY_* macros, when their condition is still false at the timeout, wait twice as long
// again only to report whether a longer timeout would have passed. A failing test whose bounds are
// meant for a busy machine then takes three times each bound (a minute for a 20 s start) before
// it fails. Here the bound is the bound: the macro fails at it, naming what it waited for.
#include <QtTest/qtestcase.h>

#undef QTRY_TIMEOUT_DEBUG_IMPL
#define QTRY_TIMEOUT_DEBUG_IMPL(expr, timeoutValue, step)
