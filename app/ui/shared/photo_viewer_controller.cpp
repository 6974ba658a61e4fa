#include "photo_viewer_controller.h"

#include "download_flow.h"
#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"
#include "norwegian_dates.h"
#include "thumbnail_cache.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcViewer, "pictally.viewer")

namespace {

void showMessage(const QString& text)
{
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

QVariantMap metaRow(const QString& icon, const QString& label, const QString& value)
{
    return {{QStringLiteral("icon"), icon}, {QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QString placeText(const std::optional<PhotoMeta>& meta)
{
    if (meta && meta->place && !meta->place->isEmpty()) {
        return *meta->place;
    }
    if (meta && meta->lat && meta->lng) {
        return QString::number(*meta->lat, 'f', 4) + QStringLiteral(", ") + QString::number(*meta->lng, 'f', 4);
    }
    return QStringLiteral("Ukjent");
}

} // namespace

QVariantList viewerExtra(const QString& storagePath, const QString& groupName, const QString& groupId)
{
    return {storagePath, groupName, groupId};
}

QString PhotoViewerController::posterSource() const
{
    return isVideo() ? ThumbnailCache::sourceFor(ThumbnailCache::tileKey(*m_photo)) : QString();
}

void PhotoViewerController::reportPlaybackFailure(const QString& error, const QString& codec) const
{
    const QString container = QFileInfo(storagePath()).suffix().toLower();
    qCWarning(lcViewer).noquote() << "the video" << storagePath() << "does not play:" << error << "(container"
                                  << (container.isEmpty() ? u"unknown"_qs : container) << "codec"
                                  << (codec.isEmpty() ? u"unknown"_qs : codec) + u")."_qs
                                  << "A decoder for it is likely missing from the system's media framework"
#ifdef Q_OS_WIN
                                  << "(Windows Media Foundation).";
#else
                                  << "(GStreamer: gstreamer1.0-libav or gstreamer1.0-plugins-bad/-ugly).";
#endif
}

PhotoViewerController::PhotoViewerController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_router(Provided<Router>::instance)
{
    connect(m_state, &AppState::changed, this, &PhotoViewerController::rebuild);
}

void PhotoViewerController::setExtra(const QVariant& extra)
{
    m_extra = extra;
    const QVariantList values = extra.toList();
    m_storagePath = values.value(0).toString();
    m_groupName = values.value(1).toString();
    m_groupId = values.value(2).toString();
    m_photo.reset();
    m_url.clear();
    Q_EMIT extraChanged();
    rebuild();
    signShown();
}

void PhotoViewerController::setDownloadFlow(DownloadFlow* flow)
{
    if (flow != m_downloadFlow) {
        m_downloadFlow = flow;
        Q_EMIT extraChanged();
    }
}

void PhotoViewerController::rebuild()
{
    m_order.clear();
    if (m_state->loaded() && !m_groupId.isEmpty()) {
        try {
            for (const auto& photo : m_state->photosForGroup(m_groupId)) {
                m_order.append(photo.storagePath);
                if (photo.storagePath == m_storagePath) {
                    m_photo = photo;
                }
            }
        } catch (const NotFoundError&) {
            // The group went away; the item stays as last seen.
        }
    }
    if (m_photo && m_url.isEmpty()) {
        m_url = m_state->knownUrl(m_photo->storagePath);
    }
    Q_EMIT changed();
}

void PhotoViewerController::signShown()
{
    // The original on screen, and its neighbours so that the arrow keys find theirs ready.
    const int at = position();
    if (at < 0) {
        return;
    }
    QStringList paths{m_order.at(at)};
    if (at > 0) {
        paths.append(m_order.at(at - 1));
    }
    if (at + 1 < m_order.size()) {
        paths.append(m_order.at(at + 1));
    }
    launch([](QPointer<PhotoViewerController> self, QPointer<AppState> state, QStringList paths) -> QCoro::Task<> {
        if (!state) {
            co_return;
        }
        const auto urls = co_await state->signedUrls(paths);
        // Only the item still on screen takes its address, and only once: a video that
        // plays must not start again.
        if (self && self->m_photo && self->m_url.isEmpty() && self->m_photo->storagePath == self->m_storagePath) {
            self->m_url = urls.value(self->m_storagePath);
            if (!self->m_url.isEmpty()) {
                Q_EMIT self->changed();
            }
        }
    }(this, m_state, paths));
}

int PhotoViewerController::position() const
{
    return int(m_order.indexOf(m_storagePath));
}

bool PhotoViewerController::hasNext() const
{
    const int at = position();
    return at >= 0 && at + 1 < m_order.size();
}

void PhotoViewerController::previous()
{
    step(-1);
}

void PhotoViewerController::next()
{
    step(1);
}

void PhotoViewerController::step(int by)
{
    const int at = position();
    if (at < 0 || at + by < 0 || at + by >= m_order.size()) {
        return;
    }
    setExtra(QVariantList{m_order.at(at + by), m_groupName, m_groupId});
}

bool PhotoViewerController::isOwn() const
{
    if (!m_photo) {
        return false;
    }
    try {
        const auto mine = m_state->myMemberIdIn(m_groupId);
        return mine && *mine == m_photo->memberId;
    } catch (const NotFoundError&) {
        return false;
    }
}

QVariantList PhotoViewerController::menuItems() const
{
    if (!m_photo) {
        return {};
    }
    QVariantList items{QVariantMap{{QStringLiteral("value"), QStringLiteral("icon")},
                                   {QStringLiteral("text"), QStringLiteral("Bruk som gruppeikon")}}};
    if (isOwn()) {
        items.append(QVariantMap{{QStringLiteral("value"), QStringLiteral("delete")},
                                 {QStringLiteral("text"), isVideo() ? QStringLiteral("Slett videoen")
                                                                    : QStringLiteral("Slett bildet")}});
    }
    return items;
}

QString PhotoViewerController::deleteTitle() const
{
    return isVideo() ? QStringLiteral("Slette videoen?") : QStringLiteral("Slette bildet?");
}

QString PhotoViewerController::deleteText() const
{
    return (isVideo() ? QStringLiteral("Videoen") : QStringLiteral("Bildet")) + QStringLiteral(" fjernes fra gruppen for alle.");
}

QVariantList PhotoViewerController::metaRows() const
{
    if (!m_photo) {
        return {};
    }
    std::optional<Member> uploader;
    try {
        uploader = m_state->groupById(m_groupId).memberById(m_photo->memberId);
    } catch (const NotFoundError&) {
    }
    const auto& meta = m_photo->meta;
    const QString taken = meta && meta->takenAt ? formatNb(*meta->takenAt, u"d. MMMM y, HH:mm") : QStringLiteral("Ukjent");
    return {metaRow(QStringLiteral("person_outline"), QStringLiteral("Delt av"),
                    uploader ? uploader->name : QStringLiteral("Ukjent")),
            metaRow(QStringLiteral("schedule"), QStringLiteral("Tatt"), taken),
            metaRow(QStringLiteral("place"), QStringLiteral("Sted"), placeText(meta))};
}

void PhotoViewerController::download()
{
    launch(runDownload());
}

void PhotoViewerController::useAsGroupIcon()
{
    launch(runUseAsGroupIcon());
}

void PhotoViewerController::deletePhoto()
{
    launch(runDelete());
}

QCoro::Task<> PhotoViewerController::runDownload()
{
    if (m_downloading || !m_photo || !m_downloadFlow) {
        co_return;
    }
    QPointer<PhotoViewerController> self(this);
    const GroupPhoto photo = *m_photo;
    m_downloading = true;
    Q_EMIT changed();
    const auto outcome = co_await m_downloadFlow->saveOriginal(photo);
    if (!self) {
        co_return;
    }
    m_downloading = false;
    Q_EMIT changed();
    switch (outcome) {
    case DownloadFlow::SaveOutcome::saved:
        showMessage((photo.isVideo() ? QStringLiteral("Videoen") : QStringLiteral("Bildet")) + QStringLiteral(" er lastet ned"));
        break;
    case DownloadFlow::SaveOutcome::failed:
        showMessage(QStringLiteral("Nedlastingen feilet – prøv igjen"));
        break;
    case DownloadFlow::SaveOutcome::cancelled:
        // The user chose not to save; nothing went wrong and nothing is said.
        break;
    }
}

QCoro::Task<> PhotoViewerController::runUseAsGroupIcon()
{
    if (m_acting || !m_photo) {
        co_return;
    }
    QPointer<PhotoViewerController> self(this);
    QPointer<AppState> state = m_state;
    const GroupPhoto photo = *m_photo;
    m_acting = true;
    Q_EMIT changed();
    try {
        co_await state->setGroupIcon(m_groupId, photo);
    } catch (const std::exception&) {
        if (self) {
            self->m_acting = false;
            Q_EMIT self->changed();
            showMessage(QStringLiteral("Kunne ikke endre gruppeikonet – prøv igjen"));
        }
        throw;
    }
    if (self) {
        m_acting = false;
        Q_EMIT changed();
        showMessage(QStringLiteral("Gruppeikon oppdatert"));
    }
}

QCoro::Task<> PhotoViewerController::runDelete()
{
    if (m_acting || !m_photo) {
        co_return;
    }
    QPointer<PhotoViewerController> self(this);
    QPointer<AppState> state = m_state;
    const GroupPhoto photo = *m_photo;
    m_acting = true;
    Q_EMIT changed();
    try {
        co_await state->deletePhoto(photo);
    } catch (const std::exception&) {
        if (self) {
            self->m_acting = false;
            Q_EMIT self->changed();
            showMessage((photo.isVideo() ? QStringLiteral("Kunne ikke slette videoen") : QStringLiteral("Kunne ikke slette bildet"))
                        + QStringLiteral(" – prøv igjen"));
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    m_acting = false;
    Q_EMIT changed();
    if (m_router) {
        m_router->pop();
    }
}
