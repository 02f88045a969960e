#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace quillet {

// The log window: the run's messages for the user, kept in memory.
class TFormLog : public QWidget {
    Q_OBJECT
public:
    explicit TFormLog(QWidget* parent = nullptr);

    void AppendLog(const QString& line);
    QStringList lines() const;

private:
    QPlainTextEdit* m_memo;
};

} // namespace quillet
