#pragma once

// "Failed to Add Files": the files the probe could not open, with a link to the supported
// file types.

#include <QDialog>
#include <QStringList>

class QTreeWidget;
class QPushButton;

namespace quillet {

class Dialogs;

class TFormFailedAddFile : public QDialog {
    Q_OBJECT
public:
    // moreInfoLink: what "More Information..." opens (the branding's support link); dialogs
    // says so when no application opens it.
    TFormFailedAddFile(const QStringList& failed, const QString& moreInfoLink,
                       QWidget* parent = nullptr, Dialogs* dialogs = nullptr);

    // Centred over the owner: each coordinate is the owner's plus half the difference of the
    // two sizes.
    void placeOver(const QWidget* owner);

    QTreeWidget* listViewFiles() const { return m_list; }
    QPushButton* buttonMoreInfo() const { return m_moreInfo; }

    static constexpr QSize kClientSize{425, 290};
    static constexpr const char* kText =
        "Failed to add the following files. The converter might not support the file type or "
        "might not support the codec that was used to compress the file. Click \"More "
        "Information\" to view a list of supported file types and releavant codecs.";

private:
    QTreeWidget* m_list = nullptr;
    QPushButton* m_moreInfo = nullptr;
    QString m_link;
    Dialogs* m_dialogs = nullptr;
};

} // namespace quillet
