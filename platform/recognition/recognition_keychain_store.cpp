/*
 * Builds a new store on every call, so a caller that wants one shared store must keep the returned
 * pointer and pass it on.
 */
#include "platform/recognition/recognition_keychain_store.h"

#include "kit/keychain/libsecret_keychain_store.h"
#include "kit/keychain/memory_keychain_store.h"

namespace tunestead {

RecognitionKeychainStore::Value RecognitionKeychainStore::liveValue()
{
    return std::make_shared<LibsecretKeychainStore>();
}

RecognitionKeychainStore::Value RecognitionKeychainStore::testValue()
{
    return std::make_shared<MemoryKeychainStore>();
}

} // namespace tunestead
