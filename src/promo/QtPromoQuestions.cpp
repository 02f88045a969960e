/*
 * Asks the two promotion questions as modal message boxes owned by owner_ and captioned with the
 * application title; each answer is true only when the accepting button was pressed.
 */
#include "QtPromoQuestions.h"

#include "Branding.h"

#include <QMessageBox>
#include <QPushButton>

namespace quillet {

bool QtPromoQuestions::askStart(const QString& text) {
    // The text comes from the promotion server: shown as it is, never as markup.
    QMessageBox box(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::NoButton,
                    owner_);
    box.setTextFormat(Qt::PlainText);
    QPushButton* start = box.addButton(QStringLiteral("&Start"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(start);
    // Only a press on "&Start" compares equal below, so every other way of closing the box answers
    // false.
    box.exec();
    return box.clickedButton() == start;
}

bool QtPromoQuestions::askStop(const QString& text) {
    // Cancel is the default button, so pressing Enter answers false.
    return QMessageBox::question(owner_, ApplicationTitle(), text,
                                 QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

} // namespace quillet
