#pragma once

// QtTest data types that several test files of one executable use. A type may be declared only
// once in a file, and a unity build compiles a folder's test files as one.
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

Q_DECLARE_METATYPE(std::function<void()>)
Q_DECLARE_METATYPE(std::optional<QString>)
