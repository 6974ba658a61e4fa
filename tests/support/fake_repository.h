#pragma once

#include "data/repositories.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <functional>
#include <stdexcept>

// A repository that answers from fields the test sets, always after a turn of the event
// loop (as the network would), and records what it was asked. Answers are explicit copies:
// g++ 12 moves a member named in co_return out of the object.
class FakeRepository : public Repository {
public:
    QString userId = QStringLiteral("user-1");
    AppData snapshot;
    QHash<QString, PhotoMeta> meta;
    QHash<QString, QString> urls;

    // Set one of these to make the matching call fail.
    bool failSignIn = false;
    bool failLoadAll = false;
    bool failLoadPhotoMeta = false;

    std::optional<QString> name;
    std::optional<QString> email;

    QList<QStringList> signedBatches;
    int loadAllCalls = 0;

    QCoro::Task<QString> signIn() override
    {
        co_await turn();
        failIf(failSignIn, "sign-in refused");
        co_return QString(userId);
    }

    QCoro::Task<AppData> loadAll() override
    {
        co_await turn();
        ++loadAllCalls;
        failIf(failLoadAll, "network unreachable");
        co_return AppData(snapshot);
    }

    QCoro::Task<QHash<QString, PhotoMeta>> loadPhotoMeta() override
    {
        co_await turn();
        failIf(failLoadPhotoMeta, "metadata refused");
        co_return QHash<QString, PhotoMeta>(meta);
    }

    QCoro::Task<QHash<QString, QString>> signedPhotoUrls(QStringList paths) override
    {
        co_await turn();
        signedBatches.append(paths);
        QHash<QString, QString> signedUrls;
        for (const auto& path : paths) {
            if (urls.contains(path)) {
                signedUrls.insert(path, urls.value(path));
            }
        }
        co_return signedUrls;
    }

    std::optional<QString> displayName() const override { return name; }
    std::optional<QString> currentEmail() const override { return email; }

private:
    static QCoro::Task<> turn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

    static void failIf(bool fail, const char* message)
    {
        if (fail) {
            throw std::runtime_error(message);
        }
    }
};
