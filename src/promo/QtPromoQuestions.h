#pragma once

#include "Promotion.h"

class QWidget;

namespace quillet {

// The promotion questions as message boxes captioned with the application title.
class QtPromoQuestions : public PromoQuestions {
public:
    explicit QtPromoQuestions(QWidget* owner = nullptr) : owner_(owner) {}
    bool askStart(const QString& text) override;
    bool askStop(const QString& text) override;

private:
    QWidget* owner_;
};

} // namespace quillet
