/*
 * Keeps the run journal in step with a conversion run: each listReset records the run's rows as
 * planned outputs and each itemFinished marks one done. Both map the run's input index to the
 * request's item through origin and clean the path first.
 */
#include "ConversionJournal.h"

#include <QDir>

namespace quillet {

TConversionJournal::TConversionJournal(TRunJournal& journal, TConversionRun& run, QList<int> origin,
                                       QObject* parent)
    : QObject(parent), m_journal(journal), m_run(run), m_origin(std::move(origin)) {
    connect(&run, &TConversionRun::listReset, this, &TConversionJournal::Plan);
    connect(&run, &TConversionRun::itemFinished, this, &TConversionJournal::Done);
}

int TConversionJournal::ItemOf(int input) const {
    // A join run has one output, so every input is item 0, including the -1 that itemFinished
    // sends.
    if (m_run.joinRun())
        return 0;
    return input >= 0 && input < m_origin.size() ? m_origin[input] : -1;
}

void TConversionJournal::Plan() {
    QList<QPair<int, QString>> planned;
    for (const TRunRow& r : m_run.rows()) {
        if (m_run.joinRun()) {
            planned.append({0, QDir::cleanPath(r.output)});
            // All rows of a join share one output, so the first row plans it.
            break;
        }
        if (const int item = ItemOf(r.inputIndex); item >= 0)
            planned.append({item, QDir::cleanPath(r.output)});
    }
    // listReset also fires with no rows, at Begin or when nothing was queued, and an empty plan is
    // not recorded.
    if (!planned.isEmpty())
        m_journal.Plan(planned);
}

void TConversionJournal::Done(int input, const QString& output) {
    if (const int item = ItemOf(input); item >= 0)
        m_journal.MarkDone(item, QDir::cleanPath(output));
}

} // namespace quillet
