#include "app/url_job.h"

namespace zt {

namespace {

// The host seen from the job's thread: the token endpoints are asked there, everything else runs on
// the owner's thread and is waited for. Each call carries copies: it may outlive a cancelled wait.
class TOwnerUrlHost : public TUrlHost {
public:
    TOwnerUrlHost(TJobControl& job, TUrlHost& host) : FJob(job), FHost(&host) {}

    TEntryState CurrentEntryState() override {
        TUrlHost* h = FHost;
        return FJob.Ask<TEntryState>([h] { return h->CurrentEntryState(); }, TEntryState{});
    }
    std::string DecryptIdentityToken(const std::string& hex) override {
        TUrlHost* h = FHost;
        return FJob.Ask<std::string>([h, hex] { return h->DecryptIdentityToken(hex); }, std::string());
    }
    void ApplyLanguage(int language) override {
        TUrlHost* h = FHost;
        // The job's thread does not wait for the language to be applied.
        FJob.OnOwner([h, language] { h->ApplyLanguage(language); });
    }
    void ApplyServer(const std::string& host, int port, bool ssl) override {
        TUrlHost* h = FHost;
        FJob.OnOwner([h, host, port, ssl] { h->ApplyServer(host, port, ssl); });
    }
    void ApplyIdentity(int userId, const std::string& encryptUserId, const std::string& userName) override {
        TUrlHost* h = FHost;
        FJob.OnOwner([h, userId, encryptUserId, userName] { h->ApplyIdentity(userId, encryptUserId, userName); });
    }
    void RememberTrustedServer(const TServerId& server) override {
        TUrlHost* h = FHost;
        FJob.OnOwner([h, server] { h->RememberTrustedServer(server); });
    }
    void RememberSignedTokenServer(const TServerId& server) override {
        TUrlHost* h = FHost;
        FJob.OnOwner([h, server] { h->RememberSignedTokenServer(server); });
    }
    bool WriteHandOff(const TWebCmd& command) override {
        TUrlHost* h = FHost;
        // The job waits for the hand-off to be written; a cancelled job takes it as not written.
        return FJob.Ask<bool>([h, command] { return h->WriteHandOff(command); }, false);
    }
    // The server's answers: here, on the job's thread.
    int SignedTokenOffer(const TServerId& server) override {
        // A cancelled job answers -1 without asking the server.
        return FJob.Cancelled() ? -1 : FHost->SignedTokenOffer(server);
    }
    bool CheckSignedToken(const TServerId& server, const std::string& tokenHex) override {
        // A cancelled job counts as refused, and no request is sent.
        return !FJob.Cancelled() && FHost->CheckSignedToken(server, tokenHex);
    }

private:
    TJobControl& FJob;
    TUrlHost* FHost;
};

// The questions on the owner's thread; a cancelled job counts as No.
class TOwnerUrlQuestions : public TUrlQuestions {
public:
    TOwnerUrlQuestions(TJobControl& job, TUrlQuestions& questions) : FJob(job), FQuestions(&questions) {}
    TServerAnswer AskConnection(const TServerId& from, const TServerId& to, int language) override {
        TUrlQuestions* q = FQuestions;
        // A cancelled wait gives a default-constructed TServerAnswer.
        return FJob.Ask<TServerAnswer>([q, from, to, language] { return q->AskConnection(from, to, language); },
                                       TServerAnswer{});
    }
    bool AskIdentity(const std::string& userName, const TServerId& server) override {
        TUrlQuestions* q = FQuestions;
        return FJob.Ask<bool>([q, userName, server] { return q->AskIdentity(userName, server); }, false);
    }
    void TokenRefused(const TServerId& server) override {
        TUrlQuestions* q = FQuestions;
        // Sent without waiting, so ApplyUrl goes on while the error is shown.
        FJob.OnOwner([q, server] { q->TokenRefused(server); });
    }

private:
    TJobControl& FJob;
    TUrlQuestions* FQuestions;
};

}  // namespace

TUrlJob::TUrlJob(OwnerExecutor& owner, TUrlHost& host, TUrlQuestions& questions)
    : FHost(host), FQuestions(questions), FJob(owner) {
    FJob.Name = "handed-over URL";
}

bool TUrlJob::Start(std::string url, std::function<void(const TUrlResult&)> done) {
    // While a URL is running, a second Start returns false, and its done is never called.
    if (FJob.Running()) return false;
    // The result is shared between the job's lambda and OnEnd, so OnEnd can read what the job
    // thread wrote after that lambda has returned.
    auto result = std::make_shared<TUrlResult>();
    // Each Start replaces OnEnd, so done belongs only to this URL; it is called for a cancelled
    // job too, with the result ApplyUrl returned.
    FJob.OnEnd = [result, done = std::move(done)](const TJobEnd&) {
        if (done) done(*result);
    };
    // The lambda captures this to reach FHost and FQuestions, so the TUrlJob must outlive the
    // running job.
    return FJob.Start([this, url = std::move(url), result](TJobControl& job) {
        TOwnerUrlHost host(job, FHost);
        TOwnerUrlQuestions questions(job, FQuestions);
        *result = ApplyUrl(url, host, questions);
        // A cancelled job ends as JR_Cancelled with an empty message; otherwise it ends with a
        // default TJobEnd.
        return job.Cancelled() ? TJobEnd{JR_Cancelled, std::string()} : TJobEnd{};
    });
}

}  // namespace zt
