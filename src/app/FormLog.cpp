#include "FormLog.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

namespace quillet {

TFormLog::TFormLog(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName("FormLog");
    setWindowTitle("Log");
    resize(455, 182);
    setMinimumSize(265, 125);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName("MemoLog");
    m_memo->setReadOnly(true);
    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_memo);
}

void TFormLog::AppendLog(const QString& line) { m_memo->appendPlainText(line); }

QStringList TFormLog::lines() const {
    QStringList out;
    if (m_memo->document()->isEmpty())
        return out;
    for (QTextBlock b = m_memo->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

} // namespace quillet
