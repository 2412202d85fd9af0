/*
 * Ties an environment override to a temporary folder's lifetime.
 */
#include "testing/temporary_data_folder.h"

namespace tunestead::testing {

// Needs m_dir built first: its path is read here.
TemporaryDataFolder::TemporaryDataFolder()
    : m_variable("TUNESTEAD_DATA_DIR", m_dir.path().toUtf8())
{
}

} // namespace tunestead::testing
