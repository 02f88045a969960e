#pragma once
// The promotion download library's HTTP client: gets an address as a list of text lines.
// The transfer runs on the HTTP request component's worker thread; the answer arrives on the
// window thread as linesReady or failed, exactly one of them per Get.

#include <QObject>
#include <QStringList>

class TWinHTTP;

namespace quillet {

class THttpClient : public QObject {
    Q_OBJECT
public:
    explicit THttpClient(QObject* parent = nullptr);
    ~THttpClient() override;

    // A body larger than this is refused (a promotion data file is a few lines).
    qint64 MaxBodySize = 64 * 1024;

    // Starts fetching an http or https address. False, doing nothing, while a Get is
    // running or for any other kind of address.
    bool Get(const QString& address);
    // Ends a running Get: no answer follows. The window may process its messages afterwards.
    void Close();
    bool Busy() const { return busy_; }

signals:
    void linesReady(const QStringList& lines);
    void failed(const QString& reason);

private:
    void answer(bool ok, const QStringList& lines, const QString& reason);

    TWinHTTP* http_;
    bool busy_ = false;
};

} // namespace quillet
