#include "profile_controller.h"

#include <QSettings>

namespace {

const QString firstNameKey = QStringLiteral("profile_first_name");
const QString suggestionFolderKey = QStringLiteral("suggestion_folder");
const QString downloadFolderKey = QStringLiteral("download_folder");
const QString desktopNotificationsKey = QStringLiteral("desktop_notifications");

} // namespace

ProfileController::ProfileController(QSettings* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
}

void ProfileController::load()
{
    m_firstName.reset();
    if (m_store->status() != QSettings::NoError) {
        return;
    }
    const QString stored = m_store->value(firstNameKey).toString().trimmed();
    if (!stored.isEmpty()) {
        m_firstName = stored;
    }
}

void ProfileController::remember(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == m_firstName) {
        return;
    }
    m_firstName = trimmed;
    Q_EMIT firstNameChanged();
    m_store->setValue(firstNameKey, trimmed);
}

QString ProfileController::suggestionFolder() const
{
    return m_store->value(suggestionFolderKey).toString();
}

void ProfileController::rememberSuggestionFolder(const QString& folder)
{
    m_store->setValue(suggestionFolderKey, folder);
}

QString ProfileController::downloadFolder() const
{
    return m_store->value(downloadFolderKey).toString();
}

void ProfileController::rememberDownloadFolder(const QString& folder)
{
    m_store->setValue(downloadFolderKey, folder);
}

bool ProfileController::desktopNotifications() const
{
    return m_store->value(desktopNotificationsKey, true).toBool();
}

void ProfileController::setDesktopNotifications(bool on)
{
    if (on == desktopNotifications()) {
        return;
    }
    m_store->setValue(desktopNotificationsKey, on);
    Q_EMIT desktopNotificationsChanged();
}
