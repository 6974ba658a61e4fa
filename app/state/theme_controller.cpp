#include "theme_controller.h"

#include <QMetaEnum>
#include <QSettings>

namespace {

const QString themeModeKey = QStringLiteral("theme_mode");

} // namespace

ThemeController::ThemeController(QSettings* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
}

void ThemeController::load()
{
    Mode loaded = Mode::system;
    if (m_store->status() == QSettings::NoError) {
        const QByteArray stored = m_store->value(themeModeKey).toString().toLatin1();
        bool known = false;
        const int value = QMetaEnum::fromType<Mode>().keyToValue(stored.constData(), &known);
        if (known && !stored.isEmpty()) {
            loaded = static_cast<Mode>(value);
        }
    }
    if (loaded == m_mode) {
        return;
    }
    m_mode = loaded;
    Q_EMIT modeLoaded();
    Q_EMIT modeChanged();
}

void ThemeController::setMode(Mode mode)
{
    if (mode == m_mode) {
        return;
    }
    m_mode = mode;
    Q_EMIT modeChanged();
    m_store->setValue(themeModeKey, QString::fromLatin1(QMetaEnum::fromType<Mode>().valueToKey(int(mode))));
}
