#pragma once

#include <QList>
#include <QString>

namespace quillet {

// One file or link that a run could not finish, with the reason, for the summary pages.
struct TRunFailure {
    QString item; // the file's path or the link (empty when the whole run failed at once)
    QString reason;
};

using TRunFailures = QList<TRunFailure>;

} // namespace quillet
