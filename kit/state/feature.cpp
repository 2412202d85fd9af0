#include "kit/state/feature.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tunestead::detail {

QString readableTypeName(const std::type_info &type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    QString name = status == 0 && demangled ? QString::fromUtf8(demangled.get()) : QString::fromLatin1(type.name());
    // Only the last part of a qualified name, unless it is a template's.
    if (!name.contains(u'<')) {
        const qsizetype colon = name.lastIndexOf(u"::");
        if (colon >= 0)
            name = name.mid(colon + 2);
    }
    return name;
}

} // namespace tunestead::detail
