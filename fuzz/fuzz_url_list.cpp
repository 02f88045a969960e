// Pasted text for the link list: split into lines, each checked and listed or refused.
// Properties: every listed row is a link the list accepts, no row is listed twice, and every
// refused line is reported with its reason.

#include "DirectLink.h"
#include "DownloadText.h"
#include "FuzzSupport.h"
#include "UrlList.h"

#include <QStringList>

namespace {

class Rows : public quillet::TUrlRows {
public:
    int Count() const override { return static_cast<int>(rows.size()); }
    QString Caption(int row) const override { return rows.at(row); }
    void Append(const QString& link) override { rows.append(link); }
    void RemoveAt(int row) override { rows.removeAt(row); }
    QStringList rows;
};

class Prompt : public quillet::TUrlPrompt {
public:
    bool OkCancel(const QString& text) override {
        ++asked;
        fuzz::Check(text.contains(QLatin1String(quillet::kNotVideoLinkText)) ||
                        text.contains(QLatin1String(quillet::kAlreadyListedText)),
                    "a refusal names its reason", text);
        return answer;
    }
    int asked = 0;
    bool answer = true;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::Text(data, size);
    Rows rows;
    Prompt prompt;
    prompt.answer = size % 2 == 0; // both answers to a refusal: go on, or stop adding
    const int added = quillet::PasteLinks(rows, prompt, text);
    fuzz::Check(added == rows.Count(), "added rows counted");
    fuzz::Check(added <= quillet::SplitPastedLines(text).size(), "at most one row per line");
    for (int i = 0; i < rows.Count(); ++i) {
        const QString& row = rows.rows.at(i);
        fuzz::Check(quillet::IsVideoLink(row) || quillet::IsDirectLink(row), "listed row is a link",
                    row);
        fuzz::Check(rows.rows.indexOf(row) == i, "no row listed twice", row);
    }
    // Removing rows leaves a valid selection.
    if (rows.Count() > 0) {
        const int selected = quillet::RemoveRows(rows, {0, rows.Count() - 1});
        fuzz::Check(selected >= -1 && selected < rows.Count(), "selection within the list");
    }
    return 0;
}
