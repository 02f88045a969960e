#pragma once
// The promotion download library's HTTP client: gets an address as a list of text lines.
// The transfer runs on the HTTP request component's worker thread; the answer arrives on the
// window thread as linesReady or failed, exactly one of them per Get.

#include <QObject>
#include <QStringList>
#include <memory>
#include <mutex>

class TWinHTTP;

namespace quillet {

class THttpClient : public QObject {
    Q_OBJECT
public:
    explicit THttpClient(QObject* parent = nullptr);
    ~THttpClient() override;

    // A body larger than this is refused (a promotion data file is a few lines).
    qint64 MaxBodySize = 64 * 1024;
    // Extra certificate authorities for https (tests); empty: the system's.
    QString CaInfo;

    // Where the last answer came from: the address of the last Get, or the last address a
    // redirect led to. Valid from linesReady on.
    QString FinalAddress() const;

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
    // Where the answer comes from. Redirects are noted on the request's worker thread, which
    // may outlive this client, so the note is shared and has its own lock.
    struct TAddressNote {
        std::mutex lock;
        QString address;
    };
    std::shared_ptr<TAddressNote> note_ = std::make_shared<TAddressNote>();
};

} // namespace quillet
