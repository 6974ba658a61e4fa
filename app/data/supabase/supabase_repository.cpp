#include "supabase_repository.h"

#include "row_parsing.h"

#include "backend/backend_client.h"

#include <QJsonArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRepository, "pictally.repository")

namespace {

QJsonArray rowsOf(const QJsonValue& reply, const char* table)
{
    if (!reply.isArray()) {
        throw RowError(std::string(table) + ": the reply is not a list of rows");
    }
    return reply.toArray();
}

} // namespace

SupabaseRepository::SupabaseRepository(backend::Client& client)
    : m_client(client)
{
}

QCoro::Task<QString> SupabaseRepository::signIn()
{
    if (const auto user = m_client.auth().user()) {
        co_return user->id;
    }
    const backend::Session session = co_await m_client.auth().signInAnonymously();
    if (session.user.id.isEmpty()) {
        throw RowError("anonymous sign-in answered without a user");
    }
    co_return session.user.id;
}

QCoro::Task<AppData> SupabaseRepository::loadAll()
{
    // One read after another, each awaited: the snapshot is exactly what the user may see.
    SnapshotRows rows;
    rows.groups = rowsOf(co_await m_client.from(u"groups"_qs).select().execute(), "groups");
    rows.members = rowsOf(co_await m_client.from(u"members"_qs).select().execute(), "members");
    rows.requests = rowsOf(co_await m_client.from(u"requests"_qs).select().execute(), "requests");
    rows.responses = rowsOf(co_await m_client.from(u"responses"_qs).select().execute(), "responses");
    auto invitations = m_client.from(u"group_invitations"_qs);
    invitations.select(u"id,member_id,status,sent_at"_qs)
        .neq(u"status"_qs, u"revoked"_qs)
        .order(u"sent_at"_qs, true, true);
    rows.invitations = rowsOf(co_await invitations.execute(), "group_invitations");
    co_return parseSnapshot(rows);
}

QCoro::Task<QHash<QString, PhotoMeta>> SupabaseRepository::loadPhotoMeta()
{
    auto query = m_client.from(u"photo_meta"_qs);
    query.select(u"storage_path,taken_at,lat,lng,place"_qs);
    co_return parsePhotoMeta(rowsOf(co_await query.execute(), "photo_meta"));
}

QCoro::Task<QHash<QString, QString>> SupabaseRepository::signedPhotoUrls(QStringList paths)
{
    QHash<QString, QString> urls;
    if (paths.isEmpty()) {
        co_return urls;
    }
    try {
        const auto signedUrls = co_await m_client.storage().createSignedUrls(QString::fromLatin1(photosBucket),
                                                                             paths, signedUrlSeconds);
        for (const auto& entry : signedUrls) {
            if (entry.error.isEmpty() && !entry.url.isEmpty()) {
                urls.insert(entry.path, entry.url.toString(QUrl::FullyEncoded));
            }
        }
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << "photo addresses not signed:" << error.what();
        urls.clear();
    }
    co_return urls;
}

std::optional<QString> SupabaseRepository::displayName() const
{
    const auto user = m_client.auth().user();
    if (!user) {
        return std::nullopt;
    }
    const QJsonValue name = user->userMetadata.value(QLatin1String("name"));
    return name.isString() && !name.toString().isEmpty() ? std::optional(name.toString()) : std::nullopt;
}

std::optional<QString> SupabaseRepository::currentEmail() const
{
    const auto user = m_client.auth().user();
    return user && !user->email.isEmpty() ? std::optional(user->email) : std::nullopt;
}
