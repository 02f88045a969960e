#include "QtPromoQuestions.h"

#include "Branding.h"

#include <QMessageBox>
#include <QPushButton>

namespace quillet {

bool QtPromoQuestions::askStart(const QString& text) {
    QMessageBox box(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::NoButton,
                    owner_);
    QPushButton* start = box.addButton(QStringLiteral("&Start"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(start);
    box.exec();
    return box.clickedButton() == start;
}

bool QtPromoQuestions::askStop(const QString& text) {
    return QMessageBox::question(owner_, ApplicationTitle(), text,
                                 QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

} // namespace quillet
