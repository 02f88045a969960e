#include "WinHTTPTransfer.h"

#include <QFileInfo>

using quillet::net::kArchiveOnly;

// ---------------------------------------------------------------------------------------------
// Main-thread side

QByteArray TWinLoginComponent::LoginInfo() const {
    return EncodeLoginInfo(username_.toUtf8(), password_.toUtf8());
}

bool TWinLoginComponent::SetLoginInfo(const QByteArray& Value) {
    QByteArray user, pass;
    if (!DecodeLoginInfo(Value, user, pass))
        return false;
    username_ = QString::fromUtf8(user);
    password_ = QString::fromUtf8(pass);
    return true;
}

TCustomWinHTTP::TCustomWinHTTP(QObject* Owner) : TWinLoginComponent(Owner) {
    quillet::net::InitCurl();
    thread_ = new TCustomWinThread(this);
    thread_->OnException = [this] { RaiseAnyError(); };
    thread_->OnFinish = [this] {
        // Held here: the completion may replace job_ (a retry, a start from a handler).
        if (const std::shared_ptr<TWinHTTPTransfer> job = job_)
            Completion(*job);
    };
    thread_->OnWaitTimeoutExpired = [this](TCustomWinThread*, bool& terminate) {
        if (OnWaitTimeoutExpired)
            OnWaitTimeoutExpired(this, terminate);
        if (terminate && job_) {
            std::lock_guard<std::recursive_mutex> lock(job_->outMutex);
            job_->localFile.reset();
        }
        if (terminate && job_)
            CleanUp(*job_);
    };
}

TCustomWinHTTP::~TCustomWinHTTP() {
    destroying_ = true;
    // Abandons a running worker: it raises nothing more and stops within net::kPollMs.
    delete thread_;
    thread_ = nullptr;
    // An abandoned worker may still hold the transfer; its stream goes with the last owner.
}

bool TCustomWinHTTP::Busy() const {
    return thread_->Busy();
}
TThreadPriority TCustomWinHTTP::ThreadPriority() const {
    return thread_->Priority();
}
void TCustomWinHTTP::SetThreadPriority(TThreadPriority Value) {
    thread_->SetPriority(Value);
}
bool TCustomWinHTTP::WaitThread() const {
    return thread_->WaitThread;
}
void TCustomWinHTTP::SetWaitThread(bool Value) {
    thread_->WaitThread = Value;
}
int TCustomWinHTTP::WaitTimeout() const {
    return thread_->WaitTimeout;
}
void TCustomWinHTTP::SetWaitTimeout(int Value) {
    thread_->WaitTimeout = Value;
}

bool TCustomWinHTTP::StartTransfer(bool Wait) {
    if (startGuard_)
        return false;
    startGuard_ = true;
    transferFlag_ = true;
    lastError_.clear();
    savedFileName_.clear();
    resumed_ = false;

    Launch(std::make_shared<TWinHTTPTransfer>(this, *this), Username(), Password());
    const bool previous = thread_->WaitThread;
    if (Wait)
        thread_->WaitThread = true;
    const bool result = thread_->Start();
    thread_->WaitThread = previous;
    return result;
}

// Makes Job the current transfer and the work of the next worker.
void TCustomWinHTTP::Launch(const std::shared_ptr<TWinHTTPTransfer>& Job, const QString& User,
                            const QString& Pass) {
    Job->username = User;
    Job->password = Pass;
    Job->hasProgress = bool(OnProgress);
    Job->hasHeaderInfo = bool(OnHeaderInfo);
    Job->hasPasswordRequest = bool(OnPasswordRequest);
    Job->hasProxyAuth = bool(OnProxyAuthenticationRequest);
    Job->onBeforeSendRequest = OnBeforeSendRequest;
    Job->onRedirected = OnRedirected;
    Job->onStatus = OnStatus;
    job_ = Job;
    // The worker keeps the transfer alive by itself; it never reaches back into `this`
    // except through calls handed to the main thread.
    thread_->OnExecute = [Job] { Job->Run(); };
}

void TCustomWinHTTP::AbortTransfer(bool DeleteFile, bool Forced) {
    if (!Busy())
        return;
    deleteOnAbort_ = DeleteFile;
    thread_->Stop(Forced);
    if (Forced && job_)
        AbortCleanUp(*job_, true);
}

void TCustomWinHTTP::RaiseAnyError() {
    if (OnAnyError && !destroying_)
        OnAnyError(this);
}

// Settles the output file: a complete body gets the output's name (replacing what is there, or
// with OutputFileNumbered the next free numbered name); an incomplete one is kept as
// OutputFileName + ".part" (never over an existing file) when KeepIncompleteFile is set, and
// removed otherwise or when asked to. False with lastError_ when a complete body could not be
// named.
bool TCustomWinHTTP::SettleFile(TWinHTTPTransfer& Job, TFileOutcome Outcome) {
    std::unique_ptr<quillet::TUserFile> file;
    {
        std::lock_guard<std::recursive_mutex> lock(Job.outMutex);
        file = std::move(Job.file);
    }
    if (!file || !file->IsOpen())
        return true;
    QString error;
    switch (Outcome) {
    case TFileOutcome::Complete: {
        if (!(Job.set.OutputFileAttributes.Complete == Job.set.OutputFileAttributes.Incomplete) ||
            !(Job.set.OutputFileAttributes.Complete == kArchiveOnly))
            quillet::net::ApplyFileAttributes(file->Fd(), Job.set.OutputFileAttributes.Complete);
        const auto claimed = file->Commit(
            OutputFileNumbered ? quillet::TClaim::NoReplace : quillet::TClaim::Replace, &error);
        if (!claimed) {
            lastError_ = error;
            return false;
        }
        savedFileName_ = *claimed;
        return true;
    }
    case TFileOutcome::Incomplete:
        if (KeepIncompleteFile) {
            // Under the program's own name the kept file replaces an older one; the visible
            // ".part" name never replaces a file.
            const bool own = !Job.set.IncompleteFileName.isEmpty();
            if (const auto kept = file->Commit(
                    own ? quillet::TClaim::Replace : quillet::TClaim::NoReplace, &error,
                    own ? Job.set.IncompleteFileName : file->Name() + QStringLiteral(".part")))
                savedFileName_ = *kept;
            return true;
        }
        [[fallthrough]];
    case TFileOutcome::Delete:
        file->Discard();
        return true;
    }
    return true;
}

// Drops the transfer's stream (the output file itself is settled by SettleFile).
void TCustomWinHTTP::ReleaseOutput(TWinHTTPTransfer& Job) {
    std::lock_guard<std::recursive_mutex> lock(Job.outMutex);
    Job.output.reset();
    Job.fileOutput = false;
}

void TCustomWinHTTP::CleanUp(TWinHTTPTransfer& Job) {
    ReleaseOutput(Job);
    SettleFile(Job, TFileOutcome::Incomplete);
    transferFlag_ = false;
    startGuard_ = false;
}

void TCustomWinHTTP::AbortCleanUp(TWinHTTPTransfer& Job, bool /*RaiseDirectly*/) {
    Job.localFile.reset();
    if (deleteOnAbort_)
        SettleFile(Job, TFileOutcome::Delete);
    CleanUp(Job);
    // Both the forced case (called here by AbortTransfer) and the cooperative one (handed over
    // by the worker) run on the main thread, so the event is raised directly.
    if (!destroying_ && OnAborted) {
        try {
            OnAborted(this);
        } catch (...) {
        }
    }
}

void TCustomWinHTTP::Completion(TWinHTTPTransfer& Job) {
    // An exception in a handler must not keep the component from cleaning up: each event is
    // raised through this guard, which drops it.
    auto raise = [](auto&& fn) {
        try {
            fn();
        } catch (...) {
        }
    };
    // The output could not be written or named: a failure of both kinds.
    auto raiseOutputFileError = [&] {
        if (OnAnyError)
            raise([&] { OnAnyError(this); });
        if (OnOutputFileError)
            raise([&] { OnOutputFileError(this); });
    };
    Job.localFile.reset();
    QIODevice* stream = nullptr;
    bool fileOutput = false;
    {
        std::lock_guard<std::recursive_mutex> lock(Job.outMutex);
        stream = Job.output.get();
        fileOutput = Job.fileOutput;
    }
    if (stream)
        stream->seek(0);
    transferFlag_ = false;
    lastError_ = Job.errorText;
    resumed_ = Job.resumed;

    if (Job.retry) {
        // An authentication handler asked to try again: the same request goes out anew, with
        // the credentials it supplied, as the continuation of this transfer; what the refusal
        // brought is dropped.
        ReleaseOutput(Job);
        auto next = std::make_shared<TWinHTTPTransfer>(this, Job.set);
        next->credentialsFromHandler = true;
        Launch(next, Job.username, Job.password);
        thread_->Continue();
        return;
    }
    if (!Job.continueFlag) {
        // The body may have arrived before the handler's answer: none of it is kept.
        SettleFile(Job, TFileOutcome::Delete);
        CleanUp(Job);
        if (OnDoneInterrupted)
            raise([&] { OnDoneInterrupted(this); });
        return;
    }
    if (Job.folderError) {
        // The folder cannot take the file (full, read-only, failing): an output-file error,
        // and what was written of it goes.
        SettleFile(Job, TFileOutcome::Delete);
        raiseOutputFileError();
        CleanUp(Job);
        return;
    }
    if (Job.ok) {
        if (!stream) {
            raiseOutputFileError();
            startGuard_ = false;
            return;
        }
        if (fileOutput) {
            // The body is complete: only now does it get the name the caller asked for.
            const bool named = SettleFile(Job, TFileOutcome::Complete);
            CleanUp(Job);
            if (!named) {
                raiseOutputFileError();
                return;
            }
            if (OnDone)
                raise([&] { OnDone(this, Job.contentType, Job.bytesRead, nullptr); });
            return;
        }
        if (OnDone)
            raise([&] { OnDone(this, Job.contentType, Job.bytesRead, stream); });
        CleanUp(Job);
        return;
    }
    const int status = Job.status;
    if (status == 200 || status == 206) {
        if (OnConnLost)
            raise([&] { OnConnLost(this, Job.contentType, Job.dataSize, Job.bytesRead, stream); });
    } else if (status == -1) {
        if (OnHostUnreachable)
            raise([&] { OnHostUnreachable(this); });
    } else {
        if (OnHTTPError)
            raise([&] { OnHTTPError(this, status, stream); });
    }
    if (OnAnyError)
        raise([&] { OnAnyError(this); });
    if (fileOutput && status != 200 && status != 206)
        SettleFile(Job, TFileOutcome::Delete);
    CleanUp(Job);
}
