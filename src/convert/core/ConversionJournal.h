#pragma once

// Keeps a conversion run's journal current while the run goes on: the outputs are recorded as
// planned once the run has prepared its files (before the encoder writes any of them), and
// each item as done once its output is complete. The command line and the window both put one
// beside their run.
//
// The run's inputs may be a part of the journal's request (a continued run converts only what
// was left): origin maps each of the run's inputs to its item in the request. A join run's
// one output is the request's item 0. Lives on the run's thread.

#include "ConversionRun.h"
#include "RunJournal.h"

#include <QList>
#include <QObject>

namespace quillet {

class TConversionJournal : public QObject {
    Q_OBJECT
public:
    // origin[i]: the request's item of the run's input i (-1: none).
    TConversionJournal(TRunJournal& journal, TConversionRun& run, QList<int> origin,
                       QObject* parent = nullptr);

private:
    void Plan();
    void Done(int input, const QString& output);
    int ItemOf(int input) const;

    TRunJournal& m_journal;
    TConversionRun& m_run;
    QList<int> m_origin;
};

} // namespace quillet
