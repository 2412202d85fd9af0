#include "testing/temporary_data_folder.h"

namespace tunestead::testing {

TemporaryDataFolder::TemporaryDataFolder()
    : m_previous(qgetenv("TUNESTEAD_DATA_DIR"))
    , m_hadPrevious(qEnvironmentVariableIsSet("TUNESTEAD_DATA_DIR"))
{
    qputenv("TUNESTEAD_DATA_DIR", m_dir.path().toUtf8());
}

TemporaryDataFolder::~TemporaryDataFolder()
{
    if (m_hadPrevious)
        qputenv("TUNESTEAD_DATA_DIR", m_previous);
    else
        qunsetenv("TUNESTEAD_DATA_DIR");
}

} // namespace tunestead::testing
