/*
 * Turns a captured exception into the text a page shows, by throwing it again and letting the
 * first matching catch clause choose the wording.
 */
#include "app/ui/channel_pages/channel_validation_state.h"

#include "app/channels/channel_error.h"
#include "kit/keychain/keychain_error.h"

#include <stdexcept>

namespace tunestead {

QString localizedDescription(const std::exception_ptr &failure)
{
    // std::rethrow_exception must not be given a null pointer, so that case is answered first.
    if (!failure)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(failure);
    } catch (const ChannelError &error) {
        return error.message();
    } catch (const KeychainError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

} // namespace tunestead
