#pragma once

#include "kit/keychain/keychain_store.h"

#include <memory>

namespace tunestead {

/// The keychain item store the recognition credentials are read from: the Secret Service in
/// the application, an in-memory store in tests. The composition root may provide the
/// application's one shared store here.
struct RecognitionKeychainStore
{
    using Value = std::shared_ptr<KeychainStore>;
    static constexpr const char *dependencyName = "recognitionKeychain";
    static Value liveValue();
    static Value testValue();
};

} // namespace tunestead
