#pragma once

// The user's settings file (~system2.dat in the per-user folder): the one place that fills the
// settings record at start and writes it back, with the windows' places, at close.

#include <QString>

class QWidget;

namespace quillet {

class Dialogs;
struct TBranding;
struct TSettings;

class AppSettings {
public:
    // folder: the per-user folder of this application.
    AppSettings(const QString& folder, Dialogs& dialogs);

    const QString& path() const { return m_path; }
    // Whether the file existed when it was loaded.
    bool existed() const { return m_existed; }

    // The record before the file is read: the documents folder for every folder, the
    // branding's output choice (the class only when it names one; else the record's), the
    // table's constants for the rest.
    static TSettings Defaults(const QString& documentsDir, const TBranding& branding,
                              const TSettings& current);
    // Fills the process-wide record with the defaults, then from the file, and puts the window
    // where it was (on a first run, when the file is created, centred on the primary screen).
    // A file that cannot be read or created is reported once.
    void Load(const QString& documentsDir, const TBranding& branding, QWidget* window);
    // Writes the record, then the window's place and the log window's (when there is one); the
    // writes stop at the first failure, which is reported.
    void Save(const QWidget* window, const QWidget* log);

private:
    QString m_path;
    Dialogs& m_dialogs;
    bool m_existed = false;
};

} // namespace quillet
