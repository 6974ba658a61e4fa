#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QSettings;

// The theme mode the user chose, kept in the preference store under "theme_mode".
// Created and loaded at start-up; the root view watches `mode`.
class ThemeController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)

public:
    enum class Mode { system, light, dark };
    Q_ENUM(Mode)

    // `store` is not owned and must outlive the controller.
    explicit ThemeController(QSettings* store, QObject* parent = nullptr);

    // Reads the stored mode; anything but an exact mode name gives `system`. When that changes
    // the mode, emits modeLoaded() and then modeChanged().
    void load();
    // Switches at once and notifies; the write afterwards may fail without consequence.
    Q_INVOKABLE void setMode(ThemeController::Mode mode);

    [[nodiscard]] Mode mode() const { return m_mode; }

Q_SIGNALS:
    void modeChanged();
    // The mode came from the store rather than from a choice: what shows it adopts it at
    // once, without a transition, so the first frame already has the stored theme.
    void modeLoaded();

private:
    QSettings* m_store;
    Mode m_mode = Mode::system;
};
