/*
 * Compiles the stores' QObject base, its destructor and moc code once, here.
 */
#include "kit/state/store_base.h"

namespace tunestead {

StoreBase::StoreBase(QObject *parent)
    : QObject(parent)
{
}

StoreBase::~StoreBase() = default;

} // namespace tunestead

#include "moc_store_base.cpp"
