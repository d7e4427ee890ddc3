// The runs as the console's statements read them: the twenty run columns of
// QUEUE and of its archive QUEUE_HISTORY joined by UNION ALL into the derived
// table A.
#pragma once

#include <QString>

namespace tly::console {

inline const QString kRunColumns = QStringLiteral(
    "QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, OBJECT_DATA, OBJECT_PARAMETERS, LOG_FILE, "
    "LOG_DATA, SUBMITED, STARTED, FINISHED, STATUS, ABORT_EXECUTION, USE_AGENT, COMPUTER_NAME, "
    "OSUSER, EXPECTED_EXECUTION_TIME, APPLICATION_SUBMITTED, APPLICATION_EXECUTED, "
    "APPLICATION_EXECUTED_PLATFORM");

inline const QString kRuns = QStringLiteral("(select ") + kRunColumns +
                             QStringLiteral(" from QUEUE union all select ") + kRunColumns +
                             QStringLiteral(" from QUEUE_HISTORY) A");

}  // namespace tly::console
